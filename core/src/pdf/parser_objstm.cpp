// Object streams: unpacking the objects that /Type /ObjStm streams hold into
// the object table, as the newest cross-reference entries direct.
#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/parser_state.h"

namespace quira {

namespace {

bool is_object_stream(const PdfObject& object) {
  const PdfObject* type = object.get("Type");
  return type && type->is_name("ObjStm");
}

// The header's numbers: whitespace-separated pieces that are unsigned
// decimal numbers (an optional leading "+"); other pieces are dropped.
std::vector<std::uint64_t> header_numbers(ByteView header, std::uint64_t wanted) {
  std::vector<std::uint64_t> numbers;
  std::size_t i = 0;
  const std::size_t n = header.size();
  auto is_space = [](std::uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  while (i < n && numbers.size() < wanted) {
    while (i < n && is_space(header[i])) ++i;
    const std::size_t start = i;
    while (i < n && !is_space(header[i])) ++i;
    std::size_t p = start;
    if (p < i && header[p] == '+') ++p;
    if (p == i) continue;
    std::uint64_t value = 0;
    bool ok = true;
    for (; p < i && ok; ++p) {
      if (!parser::is_digit(header[p])) {
        ok = false;
      } else {
        const unsigned digit = header[p] - '0';
        if (value > (UINT64_MAX - digit) / 10) ok = false;
        value = value * 10 + digit;
      }
    }
    if (ok) numbers.push_back(value);
  }
  return numbers;
}

// A stream that compressed entries name and whose /N and /First are
// usable holds objects whatever its /Type says, as other readers take it.
bool named_object_stream(const PdfObject& object, std::uint64_t number, std::set<std::uint64_t>& mislabelled) {
  if (is_object_stream(object)) return true;
  if (!object.is_stream()) return false;
  const auto count = object.get_i64("N"), first = object.get_i64("First");
  if (!count || *count <= 0 || !first || *first < 0) return false;
  mislabelled.insert(number);
  return true;
}

}  // namespace

// Such a stream was left to decode later, as any other stream is.
void Parser::decode_mislabelled(ObjectTable& objects, std::uint64_t number) {
  auto it = objects.find(ObjectId{number, 0});
  Stream* stream = it == objects.end() ? nullptr : it->second.stream_if();
  if (!stream) return;
  warn(fmt::format("object {} holds compressed objects but is not typed /ObjStm; unpacked all the same", number));
  if (stream->dict.contains("Filter") && decodes_at_load(stream->dict)) decode_at_load(*stream);
}

void Parser::extract_object_streams(const parser::XrefList& entries, ObjectTable& objects) {
  // An encrypted file's object streams are still enciphered at load.
  if (state_->streams_as_found) return;

  // A. Where the newest entries place each object, and which numbers the
  // newest section deletes (never to be revived from an old object stream).
  std::unordered_map<std::uint64_t, std::uint64_t> stream_of;
  std::unordered_set<std::uint64_t> deleted;
  std::set<std::uint64_t> streams;
  std::set<std::uint64_t> mislabelled;
  for (std::size_t index : parser::newest_entry_indices(entries)) {
    const auto& [id, entry] = entries[index];
    if (!entry.in_use) {
      deleted.insert(id.id);
      continue;
    }
    if (!entry.compressed) continue;
    auto it = objects.find(ObjectId{entry.offset, 0});
    if (it != objects.end() && named_object_stream(it->second, entry.offset, mislabelled)) {
      streams.insert(entry.offset);
      stream_of[id.id] = entry.offset;
    }
  }
  for (std::uint64_t number : mislabelled) decode_mislabelled(objects, number);
  // B. Every object stream in the table, whatever the cross-reference says.
  for (const auto& [id, object] : objects)
    if (is_object_stream(object)) streams.insert(id.id);

  // C. Unpacking.
  for (std::uint64_t number : streams) {
    auto it = objects.find(ObjectId{number, 0});
    if (it == objects.end()) continue;
    const Stream* stream = it->second.stream_if();
    if (!stream || stream->dict.contains("Filter")) continue;
    auto count = it->second.get_i64("N");
    auto first = it->second.get_i64("First");
    if (!count || *count <= 0 || !first || *first < 0 || stream->data.empty()) continue;
    // The stream may be replaced in the table by what it holds; the shared
    // bytes stay alive through this handle.
    const StreamData bytes = stream->data;
    const ByteView all = bytes.view();
    const auto first_offset = static_cast<std::uint64_t>(*first);
    const auto wanted = static_cast<std::uint64_t>(*count);
    const ByteView header = all.first(std::min<std::uint64_t>(first_offset, all.size()));
    const std::vector<std::uint64_t> numbers =
        header_numbers(header, wanted > UINT64_MAX / 2 ? UINT64_MAX : wanted * 2);
    if (numbers.size() / 2 < wanted) continue;
    if (all.size() <= first_offset) continue;
    const ByteView body = all.subspan(static_cast<std::size_t>(first_offset));

    // An object's bytes end where the next object (by offset) begins, so
    // headers out of order still find their bytes; each offset is read once.
    std::vector<std::uint64_t> starts;
    for (std::size_t k = 0; k + 1 < numbers.size(); k += 2)
      if (numbers[k + 1] < body.size()) starts.push_back(numbers[k + 1]);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<bool> read(starts.size(), false);

    for (std::size_t k = 0; k + 1 < numbers.size(); k += 2) {
      const std::uint64_t object_number = numbers[k];
      const std::uint64_t offset = numbers[k + 1];
      if (offset >= body.size() || object_number > parser::kMaxObjectNumber) continue;
      const std::size_t slot = std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin();
      if (read[slot]) continue;
      if (deleted.count(object_number)) continue;
      const ObjectId id{object_number, 0};
      auto placed = stream_of.find(object_number);
      const bool replace = placed != stream_of.end() && placed->second == number;
      if (!replace && objects.count(id)) continue;
      read[slot] = true;
      const std::uint64_t end = slot + 1 < starts.size() ? starts[slot + 1] : body.size();
      const PendingMember member{id, bytes, static_cast<std::size_t>(first_offset + offset),
                                 static_cast<std::size_t>(end - offset)};
      if (state_->defer_decoding) {
        objects.insert_or_assign(id, PdfObject::null());
        state_->pending.push_back(member);
      } else if (auto object = read_member(member)) {
        objects.insert_or_assign(id, std::move(*object));
      }
    }
  }
}

std::optional<PdfObject> Parser::read_member(const PendingMember& member) {
  Parser sub(member.bytes.view().subspan(member.offset, member.length), state_);
  try {
    return sub.parse_object_limited(0);
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

void Parser::read_pending_now(std::optional<ObjectId> id, ObjectTable& objects) {
  if (!id) return;
  auto& pending = state_->pending;
  auto latest = std::find_if(pending.rbegin(), pending.rend(), [&](const PendingMember& m) { return m.id == *id; });
  if (latest == pending.rend()) return;
  const PendingMember member = std::move(*latest);
  std::erase_if(pending, [&](const PendingMember& m) { return m.id == *id; });
  // A member that does not parse is left out, as a full read leaves it.
  if (auto object = read_member(member))
    objects.insert_or_assign(*id, std::move(*object));
  else
    objects.erase(*id);
}

PendingMembers Parser::take_pending(const ObjectTable& objects) {
  PendingMembers pending = std::move(state_->pending);
  state_->pending.clear();
  std::stable_sort(pending.begin(), pending.end(),
                   [](const PendingMember& a, const PendingMember& b) { return a.id < b.id; });
  // The last entry of each id, and only while its entry is still the null
  // one left for it: both lists are by id, so they are walked side by side.
  PendingMembers kept;
  kept.reserve(pending.size());
  auto entry = objects.begin();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (i + 1 < pending.size() && pending[i + 1].id == pending[i].id) continue;
    while (entry != objects.end() && entry->first < pending[i].id) ++entry;
    if (entry != objects.end() && entry->first == pending[i].id && entry->second.is_null())
      kept.push_back(std::move(pending[i]));
  }
  return kept;
}

}  // namespace quira
