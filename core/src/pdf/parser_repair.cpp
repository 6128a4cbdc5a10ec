// Repair: rebuilding the cross-reference of a damaged file from what its
// bytes hold, and the object scan that fills in objects the table lacks.
#include <algorithm>

#include <fmt/format.h>

#include "pdf/diag.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/parser_state.h"

namespace quira {

namespace {

bool is_space_or_tab(std::uint8_t c) { return c == ' ' || c == '\t'; }
bool is_line_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::uint64_t> digits_value(const std::uint8_t* bytes, std::size_t from, std::size_t to) {
  std::uint64_t value = 0;
  for (std::size_t i = from; i < to; ++i) {
    const unsigned digit = bytes[i] - '0';
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Whole-file keyword offsets, newest (last) first.
std::vector<std::size_t> keyword_offsets(ByteView data, std::string_view keyword) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; (at = parser::find_bytes(data, at, keyword)) != std::string_view::npos;
       at += keyword.size())
    out.push_back(at);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<std::pair<ObjectId, std::size_t>> Parser::extract_obj_id_before(const std::uint8_t* bytes,
                                                                               std::size_t length,
                                                                               std::size_t match) {
  if (match > length) return std::nullopt;
  std::size_t p = match;
  while (p > 0 && is_space_or_tab(bytes[p - 1])) --p;
  const std::size_t gen_end = p;
  while (p > 0 && parser::is_digit(bytes[p - 1])) --p;
  if (p == gen_end) return std::nullopt;
  auto generation = digits_value(bytes, p, gen_end);
  if (!generation || *generation > 65535) return std::nullopt;
  while (p > 0 && is_space_or_tab(bytes[p - 1])) --p;
  const std::size_t number_end = p;
  while (p > 0 && parser::is_digit(bytes[p - 1])) --p;
  if (p == number_end) return std::nullopt;
  auto number = digits_value(bytes, p, number_end);
  if (!number) return std::nullopt;
  if (p > 0 && !is_line_space(bytes[p - 1])) return std::nullopt;
  return std::make_pair(ObjectId{*number, static_cast<std::uint16_t>(*generation)}, p);
}

const std::vector<parser::ObjectHeader>& Parser::object_headers() {
  if (!state_->headers) {
    std::vector<parser::ObjectHeader> headers;
    const std::size_t cap = state_->limits.max_xref_entries;
    for (std::size_t at = 0; (at = parser::find_bytes(data, at, " obj")) != std::string_view::npos; at += 4) {
      auto found = extract_obj_id_before(data.data(), data.size(), at);
      if (!found || found->first.id > parser::kMaxObjectNumber) continue;
      if (headers.size() >= cap) break;
      headers.push_back({found->first, found->second});
    }
    state_->headers = std::move(headers);
  }
  return *state_->headers;
}

std::optional<Dictionary> Parser::last_trailer() {
  for (std::size_t at : keyword_offsets(data, "trailer")) {
    pos = at + 7;
    try {
      skip_whitespace_and_comments();
      PdfObject object = parse_object_limited(0);
      if (object.is_dict()) return std::move(object.as_dict());
    } catch (const PdfError&) {
    }
  }
  return std::nullopt;
}

parser::XrefSection Parser::repair_xref(bool& scan_always) {
  scan_always = false;
  // Objects written after the section a repair settles on belong to later
  // revisions whose cross-reference is lost; listing them last lets them win.
  auto add_later_objects = [this](parser::XrefSection& section, std::size_t section_offset) {
    for (const auto& header : object_headers()) {
      if (header.offset <= section_offset) continue;
      if (section.entries.size() >= state_->limits.max_xref_entries) break;
      section.entries.push_back({header.id, parser::XrefEntry{header.offset, header.id.gen, true, false}});
    }
  };

  // 1. Classic tables, the newest (last in the file) first: its /Prev chain
  // brings the older revisions along.
  for (std::size_t at : keyword_offsets(data, "xref")) {
    if (at > 0 && !is_line_space(data[at - 1])) continue;
    parser::VisitedOffsets visited{at};
    pos = at;
    try {
      parser::XrefSection section = parse_traditional_xref(visited);
      add_later_objects(section, at);
      scan_always = true;
      return section;
    } catch (const PdfError&) {
    }
  }

  // 2, 3. Every object header, and the last trailer of the file.
  const auto& headers = object_headers();
  if (auto trailer = last_trailer()) {
    if (headers.empty()) throw PdfError::invalid_structure("No objects found during repair");
    parser::XrefSection section;
    section.entries.reserve(headers.size());
    for (const auto& header : headers)
      section.entries.push_back({header.id, parser::XrefEntry{header.offset, header.id.gen, true, false}});
    section.trailer = std::move(*trailer);
    return section;
  }

  // 4. No trailer: the newest cross-reference stream that reads.
  std::optional<Dictionary> stream_dict;
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    const std::size_t at = it->offset;
    bool is_xref_stream = false;
    {
      struct Probe {
        parser::ReadState& state;
        bool saved;
        ~Probe() { state.probe = saved; }
      } probe{*state_, state_->probe};
      state_->probe = true;
      pos = at;
      try {
        skip_whitespace_and_comments();
        auto [id, object] = parse_indirect_object();
        const PdfObject* type = object.is_stream() ? object.get("Type") : nullptr;
        is_xref_stream = type && type->is_name("XRef");
        if (is_xref_stream && !stream_dict) stream_dict = object.as_stream().dict;
      } catch (const PdfError&) {
      }
    }
    if (!is_xref_stream) continue;
    parser::VisitedOffsets visited{at};
    pos = at;
    try {
      parser::XrefSection section = parse_xref_stream(visited);
      add_later_objects(section, at);
      scan_always = true;
      return section;
    } catch (const PdfError&) {
    }
  }
  // Neither a trailer nor a cross-reference stream that reads, but objects:
  // a file cut short or with damaged compressed data. The newest stream's
  // dictionary still names the catalog, and without one the document
  // searches the objects for it.
  if (headers.empty()) throw PdfError::invalid_structure("Could not find trailer dictionary during repair");
  parser::XrefSection section;
  section.entries.reserve(headers.size());
  for (const auto& header : headers)
    section.entries.push_back({header.id, parser::XrefEntry{header.offset, header.id.gen, true, false}});
  if (stream_dict) {
    for (const char* key : {"Filter", "DecodeParms", "Length", "W", "Index", "Prev", "Type"}) stream_dict->remove(key);
    section.trailer = std::move(*stream_dict);
  }
  return section;
}

void Parser::scan_objects(ObjectTable& objects) {
  // The last header of each id in the file, ids ascending.
  std::vector<parser::ObjectHeader> latest = object_headers();
  std::stable_sort(latest.begin(), latest.end(),
                   [](const parser::ObjectHeader& a, const parser::ObjectHeader& b) { return a.id < b.id; });
  for (auto it = latest.rbegin(); it != latest.rend(); ++it) state_->offsets.try_emplace(it->id.id, it->offset);
  for (std::size_t i = 0; i < latest.size(); ++i) {
    if (i + 1 < latest.size() && latest[i + 1].id == latest[i].id) continue;
    const auto& header = latest[i];
    if (objects.count(header.id)) continue;
    pos = header.offset;
    try {
      skip_whitespace_and_comments();
      auto [read_id, object] = parse_indirect_object();
      ObjectId key = read_id.id == header.id.id ? ObjectId{read_id.id, header.id.gen} : read_id;
      if (key.id <= parser::kMaxObjectNumber) objects.emplace(key, std::move(object));
    } catch (const PdfError&) {
    }
  }
}

}  // namespace quira
