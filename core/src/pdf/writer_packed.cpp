// The packed rewrite: every object that may be goes into a compressed
// object stream, streams and objects of a later generation stand alone, and
// a compressed cross-reference stream indexes both. Under a kept protection
// an object stream is enciphered as a whole, its members not one by one.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "pdf/document.h"
#include "pdf/encryption.h"
#include "pdf/writer.h"

namespace quira {

namespace {

// Members per object stream (enough for deflate to see many alike), and
// the bytes after which a stream is closed early: a reader inflates a
// whole stream to reach one member.
constexpr std::size_t kMembersPerStream = 300;
constexpr std::size_t kStreamBytes = 1 << 20;

// Object streams and cross-reference streams came with PDF 1.5.
std::string at_least_1_5(const std::string& version) {
  double value = 0;
  const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), value);
  const bool readable = ec == std::errc{} && end == version.data() + version.size();
  return readable && value >= 1.5 ? version : "1.5";
}

// Object streams hold neither streams nor objects of a later generation
// (their entries have no generation field).
bool packable(ObjectId id, const PdfObject& object) { return id.gen == 0 && id.id != 0 && !object.is_stream(); }

// Numbers for the objects the writer adds: the lowest that no object uses,
// so that they stay within what readers index (8,388,607) whatever stray
// number a file holds.
class FreeNumbers {
 public:
  explicit FreeNumbers(const ObjectTable& objects)
      : objects_(objects), next_used_(objects.begin()), highest_(objects.empty() ? 0 : objects.rbegin()->first.id) {}

  std::uint64_t take() {
    for (;; ++candidate_) {
      while (next_used_ != objects_.end() && next_used_->first.id < candidate_) ++next_used_;
      if (next_used_ == objects_.end() || next_used_->first.id != candidate_) break;
    }
    highest_ = std::max(highest_, candidate_);
    return candidate_++;
  }
  // The table's /Size: one past every number written.
  std::uint64_t size() const { return highest_ + 1; }

 private:
  const ObjectTable& objects_;
  ObjectTable::const_iterator next_used_;
  std::uint64_t highest_;
  std::uint64_t candidate_ = 1;
};

// One object stream being filled: its members' "number offset" pairs and
// their bodies.
struct ObjectStream {
  std::uint64_t number = 0;
  std::string pairs;
  Bytes bodies;
  std::uint16_t members = 0;

  bool full() const { return members >= kMembersPerStream || bodies.size() >= kStreamBytes; }
};

}  // namespace

Bytes Writer::write_packed() const {
  Sink sink;
  write_packed_into(sink);
  return std::move(sink.out);
}

void Writer::write_packed_to(const Emit& emit) const {
  Sink sink;
  sink.emit = &emit;
  write_packed_into(sink);
  sink.hand_on();
}

void Writer::write_packed_into(Sink& sink) const {
  const Protection* protection = output_ == Output::Enciphered ? document_.protection().get() : nullptr;
  // Objects still held enciphered carry strings enciphered under their own
  // numbers, which a member of an object stream is not deciphered with.
  if ((protection && !protection->deciphered) || (!protection && document_.trailer.contains("Encrypt")))
    return write_into(sink);
  const ObjectTable& objects = document_.objects_to_write();

  Bytes& out = sink.out;
  writer::write_file_header(out, at_least_1_5(document_.version));
  writer::XrefEntries entries;
  FreeNumbers numbers(objects);

  auto put = [&](ObjectId id, const PdfObject& object) {
    entries[id.id] = writer::XrefEntry{true, id.gen, sink.position()};
    writer::write_buf(out, fmt::format("{} {} obj\n", id.id, id.gen));
    write_object(protection ? encryption::encrypt_object(protection->state, id.id, id.gen, object) : object, out);
    writer::write_buf(out, "\nendobj\n");
    sink.object_done();
  };
  ObjectStream packing;
  auto close_stream = [&] {
    if (packing.members == 0) return;
    Bytes data(packing.pairs.begin(), packing.pairs.end());
    const std::size_t first = data.size();
    data.insert(data.end(), packing.bodies.begin(), packing.bodies.end());
    // Without a filter, its Flate form known: written deflated at the best
    // level (packing is for size), and enciphered after.
    std::optional<Bytes> deflated = writer::best_flate_if_smaller(data);
    Stream stream{Dictionary{{"Type", PdfObject::name("ObjStm")},
                             {"N", PdfObject::integer(packing.members)},
                             {"First", PdfObject::integer(static_cast<std::int64_t>(first))}},
                  deflated ? StreamData(std::move(data), std::move(*deflated)) : StreamData(std::move(data))};
    put({packing.number, 0}, PdfObject(PdfObject::Value(std::move(stream))));
    packing = ObjectStream{};
  };

  for (const auto& [id, object] : objects) {
    if (writer::is_stale_file_structure(object)) continue;
    if (protection && id == protection->dict_id) continue;
    if (!packable(id, object)) {
      put(id, object);
      continue;
    }
    if (packing.members == 0) packing.number = numbers.take();
    entries[id.id] = writer::XrefEntry{true, 0, 0, true, packing.number, packing.members};
    packing.pairs += fmt::format("{} {} ", id.id, packing.bodies.size());
    write_object(object, packing.bodies);
    packing.bodies.push_back('\n');
    ++packing.members;
    if (packing.full()) close_stream();
  }
  close_stream();

  Dictionary trailer = writer::classic_trailer(document_.trailer);
  if (protection) {
    // Never in an object stream: a reader needs it to open any.
    const ObjectId encrypt_id{numbers.take(), 0};
    entries[encrypt_id.id] = writer::XrefEntry{true, 0, sink.position()};
    writer::write_buf(out, fmt::format("{} 0 obj\n", encrypt_id.id));
    write_object(PdfObject::dict(protection->dict), out);
    writer::write_buf(out, "\nendobj\n");
    trailer.set("Encrypt", PdfObject::reference(encrypt_id));
    if (!protection->file_ids.is_null()) trailer.set("ID", protection->file_ids.clone());
  }
  // Object 0 heads the free list. The gaps removed objects leave are listed
  // free, which costs less than /Index runs spelling out every gap, while
  // there are no more of them than objects; beyond that (a stray huge
  // number) numbers no object uses are simply not listed.
  entries.try_emplace(0, writer::XrefEntry{false, 65535, 0});
  const std::uint64_t xref_number = numbers.take();
  if (numbers.size() <= 2 * (entries.size() + 1))
    for (std::uint64_t number = 1; number < numbers.size(); ++number)
      if (number != xref_number) entries.try_emplace(number, writer::XrefEntry{false, 0, 0});
  const std::uint64_t start = sink.position();
  writer::write_xref_stream(out, xref_number, std::move(entries), std::move(trailer),
                            static_cast<std::int64_t>(std::min<std::uint64_t>(numbers.size(), INT64_MAX)), true);
  writer::write_buf(out, fmt::format("startxref\n{}\n%%EOF\n", start));
}

}  // namespace quira
