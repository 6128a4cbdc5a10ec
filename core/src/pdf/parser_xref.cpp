// The file structure: header, the cross-reference chain (classic tables,
// cross-reference streams, hybrid files, /Prev links), loading the objects it
// lists, and the whole read with its fall-backs.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "pdf/diag.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/parser_state.h"
#include "pdf/text_string.h"

namespace quira {

namespace {

constexpr std::string_view kParserLogTarget = "quira_core::parser";
// The whole "%PDF-" marker must lie within this many bytes from the start of the file.
constexpr std::size_t kHeaderWindow = 4096;
// The size of the file's tail that find_startxref searches.
constexpr std::size_t kStartxrefWindow = 65536;
// parse_first_page_only looks for a table within this many bytes from the start, beginning at
// kFirstPageXrefFrom.
constexpr std::size_t kFirstPageWindow = 262144;
constexpr std::size_t kFirstPageXrefFrom = 20;

// The number first + index, unless it overflows or passes the object limit.
std::optional<std::uint64_t> entry_number(std::uint64_t first, std::uint64_t index) {
  // Subtracting from the maximum avoids overflow in first + index. With first at the maximum,
  // index 0 passes and index 1 gives nothing. A negative /Index start, cast to a huge unsigned
  // number, is dropped here too.
  if (first > parser::kMaxObjectNumber || index > parser::kMaxObjectNumber - first) return std::nullopt;
  return first + index;
}

// The bytes 01 02 give 258, and width 0 gives 0. The width must be at most 8, or the high bytes
// are shifted out.
std::uint64_t read_big_endian(const std::uint8_t* p, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | p[i];
  return value;
}

// Nothing for a missing or non-numeric value. NaN and negatives become 0, 3.7 becomes 3, and large
// values stop at the maximum, since casting a double outside the target's range is undefined.
std::optional<std::uint32_t> clamp_u32(const PdfObject* value) {
  auto number = value ? value->number_if() : std::nullopt;
  if (!number) return std::nullopt;
  double d = *number;
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(d);
}

}  // namespace

namespace parser {

// Sorting pairs of number and index puts the latest entry last in the run of its number. Entries
// for objects 5, 3, 5 sort to (3,1), (5,0), (5,2) and give the indices 1 and 2. This is why
// sections must be listed oldest first.
std::vector<std::size_t> newest_entry_indices(const XrefList& entries) {
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].first.id <= kMaxObjectNumber) order.emplace_back(entries[i].first.id, i);
  std::sort(order.begin(), order.end());
  std::vector<std::size_t> out;
  out.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || order[i + 1].first != order[i].first) out.push_back(order[i].second);
  return out;
}

}  // namespace parser

// With a limit of 2, the first two messages are shown, the third is replaced by the closing note
// and later ones are only counted.
void Parser::warn(const std::string& message) {
  auto& count = state_->warnings;
  if (count < state_->limits.max_warnings)
    diag::warn(kParserLogTarget, message);
  else if (count == state_->limits.max_warnings)
    diag::warn(kParserLogTarget, "further warnings about this file are not shown");
  ++count;
}

// Returns the text between "%PDF-" and the line end, and leaves pos at that line end, where
// first_object_id goes on reading.
std::string Parser::parse_header() {
  pos = 0;
  const std::size_t n = data.size();
  if (n < 5) throw PdfError::invalid_header();
  // Bytes before the marker are tolerated as long as it lies within the window.
  std::size_t hit = parser::find_bytes(data.first(std::min(n, kHeaderWindow)), 0, "%PDF-");
  if (hit == std::string_view::npos) throw PdfError::invalid_header();
  std::size_t end = hit + 5;
  while (end < n && data[end] != '\r' && data[end] != '\n') ++end;
  pos = end;
  return utf8_lossy(as_chars(data.subspan(hit + 5, end - hit - 5)));
}

// Gives the number after the last "startxref" in the tail, because an incremental update appends
// its own. Nothing is returned when the keyword or its digits are missing or the number does not
// fit 64 bits.
std::optional<std::uint64_t> Parser::find_startxref() const {
  static constexpr std::string_view keyword = "startxref";
  const std::size_t n = data.size();
  if (n < keyword.size()) return std::nullopt;
  const std::size_t window = n > kStartxrefWindow ? n - kStartxrefWindow : 0;
  std::size_t hit = as_chars(data.subspan(window)).rfind(keyword);
  if (hit == std::string_view::npos) return std::nullopt;
  std::size_t p = window + hit + keyword.size();
  while (p < n && (data[p] == '\t' || data[p] == '\n' || data[p] == '\r' || data[p] == ' ')) ++p;
  if (p >= n || !parser::is_digit(data[p])) return std::nullopt;
  std::uint64_t value = 0;
  for (; p < n && parser::is_digit(data[p]); ++p) {
    const unsigned digit = data[p] - '0';
    // Tested before multiplying: value * 10 + digit fits exactly when value is at most (max -
    // digit) / 10.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The offset is checked as a 64-bit number before it is narrowed. Whatever does not start with
// "xref" is tried as a cross-reference stream, which throws if it is none.
Parser::RawSection Parser::read_raw_section(std::uint64_t offset) {
  if (offset >= data.size()) throw PdfError::xref_corrupted();
  pos = static_cast<std::size_t>(offset);
  skip_whitespace_and_comments();
  if (parser::bytes_at(data, pos, "xref")) return read_raw_table();
  return read_raw_xref_stream();
}

// Reads one classic table and its trailer without following links; that is left to follow_links.
// pos must be at the "xref" keyword.
Parser::RawSection Parser::read_raw_table() {
  check_work();
  RawSection section;
  section.is_table = true;
  {
    // The destructor charges the bytes passed over even when a malformed row throws. The block
    // closes before the trailer is read, so this charge covers the rows alone.
    struct Charge {
      Parser& parser;
      std::size_t from;
      ~Charge() { parser.charge_work(from); }
    } charge{*this, pos};
    const std::size_t n = data.size();
    const std::size_t cap = state_->limits.max_xref_entries;
    expect_keyword("xref");
    skip_whitespace_and_comments();
    for (;;) {
      skip_whitespace_and_comments();
      // The one way out of the loop short of an exception.
      if (parser::bytes_at(data, pos, "trailer")) break;
      const std::uint64_t first = parse_u64();
      skip_whitespace_bytes();
      const std::uint64_t count = parse_u64();
      skip_whitespace_and_comments();
      // The count comes from the file and may be huge, but a row consumes at least its type byte,
      // so the end-of-data check below bounds the loop. A subsection headed "10 3" numbers its
      // rows 10, 11 and 12.
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t offset = parse_u64();
        skip_whitespace_bytes();
        const auto generation = static_cast<std::uint16_t>(parse_u64());
        skip_whitespace_bytes();
        if (pos >= n) throw PdfError::xref_corrupted();
        // Any letter other than n marks the entry as free.
        const bool in_use = data[pos++] == 'n';
        skip_whitespace_and_comments();
        auto number = entry_number(first, i);
        // Rows over the cap or with an unusable number are still parsed, so the cursor arrives at
        // the trailer.
        if (number && section.entries.size() < cap)
          section.entries.push_back({ObjectId{*number, generation}, parser::XrefEntry{offset, generation, in_use, false}});
      }
    }
  }
  expect_keyword("trailer");
  skip_whitespace_and_comments();
  PdfObject trailer = parse_object_limited(0);
  if (!trailer.is_dict()) throw PdfError::invalid_structure("Trailer must be a dictionary");
  section.trailer = std::move(trailer.as_dict());
  return section;
}

// Reads one cross-reference stream, whose dictionary also serves as the trailer. The object's own
// number and generation are parsed to move past them and are not kept.
Parser::RawSection Parser::read_raw_xref_stream() {
  skip_whitespace_and_comments();
  parse_u64();
  skip_whitespace_bytes();
  parse_u64();
  skip_whitespace_bytes();
  expect_keyword("obj");
  skip_whitespace_and_comments();

  PdfObject object;
  {
    // Puts the modes back even if parsing throws; left set, they would change how later streams
    // are read.
    struct Mode {
      parser::ReadState& state;
      bool force, probe;
      ~Mode() {
        state.force_decode = force;
        state.probe = probe;
      }
    } mode{*state_, state_->force_decode, state_->probe};
    // Makes this stream decode at once even in an encrypted file or with deferral on. The probe
    // mode must be off as well, since it would leave the rows empty.
    state_->force_decode = true;
    state_->probe = false;
    object = parse_object_limited(0);
  }
  Stream* stream = object.stream_if();
  if (!stream) throw PdfError::invalid_structure("Expected xref stream");

  Bytes decoded;
  ByteView rows = stream->data.view();
  // A stream decoded while it was parsed has lost its /Filter, so one still present means the data
  // is encoded. A failure already recorded for a supported chain is thrown again; otherwise
  // decoding is tried here, so that its error reaches the caller.
  if (const PdfObject* filter = stream->dict.get("Filter")) {
    if (state_->last_decode_error && is_fully_decodable_filter(*filter)) throw *state_->last_decode_error;
    decoded = decode_stream_data(stream->dict, rows);
    rows = decoded;
  }
  const Dictionary& dict = stream->dict;

  const PdfObject* w = dict.get("W");
  if (!w || !w->is_array()) throw PdfError::invalid_structure("XRef stream missing /W");
  const auto& w_list = w->as_array();
  if (w_list.size() != 3) throw PdfError::invalid_structure("XRef /W must have 3 entries");
  std::size_t widths[3];
  for (std::size_t i = 0; i < 3; ++i) {
    // An element that is not an integer counts as width 0.
    std::int64_t value = w_list[i].integer_if().value_or(0);
    // A field wider than 8 bytes cannot hold an offset; a negative one has
    // no meaning. Either way the stream cannot be read.
    if (value < 0 || value > 8) throw PdfError::invalid_structure("XRef /W entry out of range");
    widths[i] = static_cast<std::size_t>(value);
  }
  auto size = object.get_i64("Size");
  if (!size) throw PdfError::invalid_structure("Missing /Size in xref stream");

  std::vector<std::pair<std::uint64_t, std::uint64_t>> subsections;
  if (const auto* index = dict.get("Index"); index && index->is_array()) {
    const auto& list = index->as_array();
    // The list holds pairs of first number and count: [0 3 10 2] covers objects 0 to 2, 10 and 11.
    // An odd last element is ignored.
    for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
      // A negative start becomes a huge number that entry_number refuses, yet its rows are still
      // consumed, so later subsections stay aligned.
      auto first = list[i].integer_if().value_or(0);
      auto count = list[i + 1].integer_if().value_or(0);
      subsections.emplace_back(static_cast<std::uint64_t>(first), count < 0 ? 0 : static_cast<std::uint64_t>(count));
    }
  } else {
    // Without /Index there is one subsection, from object 0 up to /Size.
    subsections.emplace_back(0, *size < 0 ? 0 : static_cast<std::uint64_t>(*size));
  }

  RawSection section;
  // With /W [1 2 1] a row has 4 bytes: 01 02 58 00 is type 1, offset 600 and generation 0.
  const std::size_t row = widths[0] + widths[1] + widths[2];
  const std::size_t cap = state_->limits.max_xref_entries;
  std::size_t at = 0;
  // Rows of no bytes would never use up the data, and the loop would then run for whatever count
  // the file states.
  if (row > 0) {
    for (const auto& [first, count] : subsections) {
      bool ended = false;
      for (std::uint64_t i = 0; i < count; ++i) {
        // at never passes the end of rows, so the subtraction cannot wrap. A stream shorter than
        // its counts keeps the entries read so far.
        if (rows.size() - at < row) {
          ended = true;
          break;
        }
        const std::uint8_t* p = rows.data() + at;
        at += row;
        // A type field of width 0 means type 1, an object stored directly.
        const std::uint64_t type = widths[0] == 0 ? 1 : read_big_endian(p, widths[0]);
        const std::uint64_t field2 = read_big_endian(p + widths[0], widths[1]);
        // For type 1 this is the generation. For type 2 it is the index within the object stream
        // that the second field names, while the object's own generation is 0.
        const auto field3 = static_cast<std::uint16_t>(read_big_endian(p + widths[0] + widths[1], widths[2]));
        auto number = entry_number(first, i);
        // The row has already been stepped over, so leaving its entry out does not shift the rows
        // after it.
        if (!number || section.entries.size() >= cap) continue;
        // Rows of a type other than 0, 1 and 2 add no entry.
        if (type == 0)
          section.entries.push_back({ObjectId{*number, field3}, parser::XrefEntry{0, field3, false, false}});
        else if (type == 1)
          section.entries.push_back({ObjectId{*number, field3}, parser::XrefEntry{field2, field3, true, false}});
        else if (type == 2)
          section.entries.push_back({ObjectId{*number, 0}, parser::XrefEntry{field2, field3, true, true}});
      }
      if (ended) break;
    }
  }
  // Comes last because dict refers to the dictionary moved here.
  section.trailer = std::move(stream->dict);
  return section;
}

// A link that is missing, not a positive integer, past the end, already visited or unreadable
// gives nothing. A broken older section thus ends its chain without losing the newer ones.
std::optional<Parser::RawSection> Parser::open_link(const PdfObject* link, parser::VisitedOffsets& visited) {
  auto offset = link ? link->integer_if() : std::nullopt;
  if (!offset || *offset <= 0 || static_cast<std::uint64_t>(*offset) >= data.size()) return std::nullopt;
  // Recorded before reading, so a /Prev chain that loops back ends here.
  if (!visited.insert(static_cast<std::uint64_t>(*offset)).second) return std::nullopt;
  try {
    return read_raw_section(static_cast<std::uint64_t>(*offset));
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

// The entries of a section and everything it links to, oldest first: the
// /Prev chain, then a hybrid table's /XRefStm stream, then the section's own.
// An explicit stack instead of recursion, since a chain may be long.
parser::XrefSection Parser::follow_links(RawSection root, parser::VisitedOffsets& visited) {
  // stage is the next thing to try: 0 for /Prev, 1 for /XRefStm, 2 for the section's own entries.
  // It is advanced before a push, so a frame that resumes goes on with the next step.
  struct Frame {
    RawSection section;
    int stage = 0;
    std::size_t stream_begin = 0;
  };
  parser::XrefSection out;
  const std::size_t cap = state_->limits.max_xref_entries;
  bool capped = false;
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(root)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.stage == 0) {
      frame.stage = 1;
      if (auto older = open_link(frame.section.trailer.get("Prev"), visited)) {
        // The push may move the stack's storage and invalidate frame, so the loop starts over
        // right away.
        stack.push_back(Frame{std::move(*older)});
        continue;
      }
    }
    if (frame.stage == 1) {
      frame.stage = 2;
      // Entries appended between here and the frame's own came through /XRefStm. Without such a
      // stream the range is empty.
      frame.stream_begin = out.entries.size();
      if (frame.section.is_table) {
        if (auto hybrid = open_link(frame.section.trailer.get("XRefStm"), visited)) {
          stack.push_back(Frame{std::move(*hybrid)});
          continue;
        }
      }
    }
    // A hybrid table marks free what only its stream lists (objects in
    // object streams, for readers that know no streams); the stream's entry
    // stands for those.
    std::unordered_set<std::uint64_t> in_stream;
    for (std::size_t i = frame.stream_begin; i < out.entries.size(); ++i)
      if (out.entries[i].second.in_use) in_stream.insert(out.entries[i].first.id);
    for (auto& entry : frame.section.entries) {
      // If the table marks object 7 free and its stream lists it in use, the free entry is
      // dropped. Added after the stream's entry, it would count as newer and hide the object.
      if (!entry.second.in_use && in_stream.count(entry.first.id)) continue;
      if (out.entries.size() >= cap) {
        capped = true;
        break;
      }
      out.entries.push_back(entry);
    }
    // The bottom frame is the section the read started from, and its trailer speaks for the whole
    // file. Its links have been followed by now, so it can be moved out.
    if (stack.size() == 1) out.trailer = std::move(frame.section.trailer);
    stack.pop_back();
  }
  if (capped) warn(fmt::format("Cross-reference lists more than {} entries; the rest are ignored", cap));
  return out;
}

// The caller puts offset in visited first, as parse does, since only linked offsets are added
// along the way; a link back to the start would otherwise be read again.
parser::XrefSection Parser::parse_xref_section(std::uint64_t offset, parser::VisitedOffsets& visited) {
  return follow_links(read_raw_section(offset), visited);
}

// Starts at the current pos, which must be at the "xref" keyword.
parser::XrefSection Parser::parse_traditional_xref(parser::VisitedOffsets& visited) {
  return follow_links(read_raw_table(), visited);
}

// Starts at the current pos, which must be at the stream's object header, with whitespace or
// comments allowed before it.
parser::XrefSection Parser::parse_xref_stream(parser::VisitedOffsets& visited) {
  return follow_links(read_raw_xref_stream(), visited);
}

// Picks the newest entry for each number, reads the objects in file order, then settles which
// result each id gets. An object that fails to parse is counted in unread_listed and reported, and
// the rest are still read. Compressed entries are left to extract_object_streams.
ObjectTable Parser::parse_all_objects(const parser::XrefList& entries) {
  struct Candidate {
    std::uint64_t offset;
    std::size_t index;
  };
  std::vector<Candidate> candidates;
  // Reset because finish may load the table twice and looks at the count of the last load.
  state_->unread_listed = 0;
  for (std::size_t index : parser::newest_entry_indices(entries)) {
    const auto& entry = entries[index].second;
    // The newest entry decides, so a free one hides older entries that have the object in use.
    if (!entry.in_use || entry.compressed) continue;
    if (entry.offset != 0 && entry.offset < data.size())
      candidates.push_back({entry.offset, index});
    else
      ++state_->unread_listed;
  }
  // Filled before any object is read, since a stream's /Length may refer to an object further on
  // in the file.
  state_->offsets.clear();
  for (const auto& candidate : candidates) state_->offsets[entries[candidate.index].first.id] = candidate.offset;
  // Reading in file order keeps memory access sequential, and each offset is
  // read once however many entries name it.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  });

  struct Placed {
    ObjectId key;
    std::size_t index;
    std::size_t slot;
  };
  std::vector<PdfObject> parsed;
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < candidates.size();) {
    // i to j covers the entries that share one offset; they share one parsed object and its slot.
    std::size_t j = i;
    while (j < candidates.size() && candidates[j].offset == candidates[i].offset) ++j;
    pos = static_cast<std::size_t>(candidates[i].offset);
    try {
      skip_whitespace_and_comments();
      auto [read_id, object] = parse_indirect_object();
      const std::size_t slot = parsed.size();
      parsed.push_back(std::move(object));
      for (std::size_t k = i; k < j; ++k) {
        const ObjectId listed = entries[candidates[k].index].first;
        // If the number at the offset matches the entry, the listed generation is used; otherwise
        // the object goes by the id it states itself. An entry for 12 that points at "15 0 obj"
        // yields 15 0.
        ObjectId key = read_id.id == listed.id ? ObjectId{read_id.id, listed.gen} : read_id;
        if (key.id <= parser::kMaxObjectNumber) placed.push_back({key, candidates[k].index, slot});
      }
    } catch (const PdfError&) {
      // The whole group failed with this one read, so each of its entries counts.
      state_->unread_listed += j - i;
      for (std::size_t k = i; k < j; ++k) {
        const ObjectId listed = entries[candidates[k].index].first;
        warn(fmt::format("Failed to parse object {} {} obj at offset {}", listed.id, listed.gen,
                         candidates[k].offset));
      }
    }
    i = j;
  }

  // Where several entries yield one id, the entry listed last wins.
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  });
  // Counts how many winning ids share a parsed object, so that the last one can take it by move
  // and the earlier ones clone it.
  std::vector<std::size_t> uses(parsed.size(), 0);
  std::vector<const Placed*> winners;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    // Within a run of equal keys the index rises, so the last of the run was listed last.
    if (i + 1 < placed.size() && placed[i + 1].key == placed[i].key) continue;
    winners.push_back(&placed[i]);
    ++uses[placed[i].slot];
  }
  ObjectTable table;
  for (const Placed* winner : winners) {
    PdfObject& object = parsed[winner->slot];
    // Winners are in ascending key order, which makes the end of the table the right insertion
    // hint.
    if (--uses[winner->slot] == 0)
      table.emplace_hint(table.end(), winner->key, std::move(object));
    else
      table.emplace_hint(table.end(), winner->key, object.clone());
  }
  return table;
}

std::optional<LinearizationInfo> Parser::detect_linearization(const ObjectTable& objects) {
  return linearization_of(objects, ObjectId{1, 0});
}

// Gives nothing unless the object is a dictionary with /Linearized; a value there that is not a
// number is read as version 1.0.
std::optional<LinearizationInfo> Parser::linearization_of(const ObjectTable& objects, ObjectId id) {
  auto it = objects.find(id);
  if (it == objects.end()) return std::nullopt;
  const PdfObject& object = it->second;
  if (!object.dict_if() || !object.get("Linearized")) return std::nullopt;
  LinearizationInfo info;
  info.version = object.get("Linearized")->number_if().value_or(1.0);
  // /O may be a reference or a plain object number, and each form has its own field.
  if (const PdfObject* first = object.get("O")) {
    if (auto ref = first->reference_if())
      info.first_page_ref = *ref;
    else
      info.first_page_object = clamp_u32(first);
  }
  info.end_of_first_page = clamp_u32(object.get("E"));
  info.page_count = clamp_u32(object.get("N"));
  info.hint_offset = clamp_u32(object.get("H"));
  return info;
}

// Needs /Root to refer to a dictionary in the table. A /Pages reference must lead to an entry as
// well, but a missing or direct /Pages does not fail the test.
bool Parser::catalog_resolves(const Dictionary& trailer, const ObjectTable& objects) const {
  const PdfObject* root = trailer.get("Root");
  auto root_id = root ? root->reference_if() : std::nullopt;
  if (!root_id) return false;
  auto it = objects.find(*root_id);
  if (it == objects.end() || !it->second.dict_if()) return false;
  const PdfObject* pages = it->second.get("Pages");
  auto pages_id = pages ? pages->reference_if() : std::nullopt;
  return !pages_id || objects.count(*pages_id) > 0;
}

// The shared last stage of every read: loads the objects, unpacks object streams, falls back to a
// scan where something is missing, and fills in the result. scan_always forces the scan, but like
// the rest of the fall-back it takes effect only with check_catalog set.
ParsedPdf Parser::finish(std::string version, parser::XrefSection section, bool scan_always, bool check_catalog) {
  // Must be set before objects are loaded, or enciphered stream data would be run through its
  // filters.
  if (section.trailer.contains("Encrypt")) state_->streams_as_found = true;
  ParsedPdf out;
  out.version = std::move(version);
  out.objects = parse_all_objects(section.entries);
  if (state_->streams_as_found && !names_encryption_dict(section.trailer, out.objects)) {
    // Left over from damage (the rebuilt table holds no such dictionary):
    // the file is read as unencrypted, as other readers read it.
    warn("the trailer's /Encrypt names no encryption dictionary; the file is read as unencrypted");
    section.trailer.remove("Encrypt");
    state_->streams_as_found = false;
    // Loaded again because the first pass left the streams encoded, for an encryption that does
    // not apply.
    out.objects = parse_all_objects(section.entries);
  }
  extract_object_streams(section.entries, out.objects);
  // Replaces the null entries that deferred members have in the table, so the check below sees the
  // real catalog.
  read_catalog_now(section.trailer, out.objects);
  if (check_catalog) {
    bool resolves = catalog_resolves(section.trailer, out.objects);
    if (!resolves && state_->streams_as_found) {
      // An encrypted file's catalog may sit in an object stream that only
      // decryption unpacks; the newest entry for it says so.
      const PdfObject* root = section.trailer.get("Root");
      auto root_id = root ? root->reference_if() : std::nullopt;
      // Entries run from oldest to newest, so the first match from the back is the one in force.
      for (auto it = section.entries.rbegin(); root_id && it != section.entries.rend(); ++it) {
        if (it->first.id != root_id->id) continue;
        resolves = it->second.in_use && it->second.compressed;
        break;
      }
    }
    if (!resolves)
      diag::warn(kParserLogTarget,
                 "Catalog or page tree unresolvable from xref \u2014 scanning file for missing objects");
    else if (state_->unread_listed > 0)
      diag::warn(kParserLogTarget,
                 fmt::format("{} objects the cross-reference lists are not where it puts them \u2014 "
                             "scanning file for them",
                             state_->unread_listed));
    if (!resolves || scan_always || state_->unread_listed > 0) {
      scan_objects(out.objects);
      // Repeated because the scan may have added object streams, and with them a catalog that
      // could not be read before.
      extract_object_streams(section.entries, out.objects);
      read_catalog_now(section.trailer, out.objects);
    }
  }
  const std::optional<ObjectId> first = first_object_id();
  // The two candidates for the linearization dictionary must be parsed before detection looks at
  // them.
  read_pending_now(ObjectId{1, 0}, out.objects);
  read_pending_now(first, out.objects);
  out.linearization = detect_linearization(out.objects);
  // The standard puts the linearization dictionary first in the file,
  // under any number; writers rarely give it number 1.
  if (!out.linearization && first) out.linearization = linearization_of(out.objects, *first);
  out.trailer = std::move(section.trailer);
  // Taken after the last step that can change the table.
  out.deferred = deferred_streams(out.objects);
  // Comes after the read_pending_now calls, which work on the same pending members.
  out.pending = take_pending(out.objects);
  // The budgets are read last, so they reflect what this read has spent.
  out.decode_budget_left = decode_budget_left();
  out.values_budget_left = values_budget_left();
  return out;
}

// The catalog must be read first, because its /Pages entry tells which object to read next.
void Parser::read_catalog_now(const Dictionary& trailer, ObjectTable& objects) {
  const PdfObject* root = trailer.get("Root");
  const std::optional<ObjectId> root_id = root ? root->reference_if() : std::nullopt;
  read_pending_now(root_id, objects);
  auto catalog = root_id ? objects.find(*root_id) : objects.end();
  const PdfObject* pages = catalog != objects.end() ? catalog->second.get("Pages") : nullptr;
  read_pending_now(pages ? pages->reference_if() : std::nullopt, objects);
}

// Starts over from the header and skips whitespace and comments, such as the line of binary bytes
// many writers put second. A file that goes on with "43 0 obj" gives 43 0; one without a header or
// with something else there gives nothing.
std::optional<ObjectId> Parser::first_object_id() {
  try {
    parse_header();
    skip_whitespace_and_comments();
    const std::uint64_t number = parse_u64();
    skip_whitespace_bytes();
    const std::uint64_t generation = parse_u64();
    skip_whitespace_bytes();
    expect_keyword("obj");
    return ObjectId{number, static_cast<std::uint16_t>(generation)};
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

// /Encrypt as a dictionary, direct or in the table.
bool Parser::names_encryption_dict(const Dictionary& trailer, const ObjectTable& objects) {
  const PdfObject* entry = trailer.get("Encrypt");
  if (auto id = entry ? entry->reference_if() : std::nullopt) {
    auto it = objects.find(*id);
    // A reference to an object not in the table leaves entry null, which counts as no dictionary.
    entry = it == objects.end() ? nullptr : &it->second;
  }
  return entry && entry->is_dict();
}

// A catalog the trailer's /Root names (its /Type lost or not), or any
// catalog or page tree node, also one packed in an object stream.
bool Parser::holds_document(const ParsedPdf& parsed) {
  auto document_node = [](const PdfObject& object) {
    const auto type = object.get_name("Type");
    return object.is_dict() && (type == "Catalog" || type == "Pages");
  };
  // Tries the cheapest test first: the object /Root names, then the loaded table, and only then
  // the pending members, which have to be parsed one by one.
  const PdfObject* root = parsed.trailer.get("Root");
  if (auto id = root ? root->reference_if() : std::nullopt)
    if (auto it = parsed.objects.find(*id); it != parsed.objects.end() && it->second.is_dict()) return true;
  for (const auto& [id, object] : parsed.objects)
    if (document_node(object)) return true;
  for (const PendingMember& member : parsed.pending)
    if (auto object = read_member(member); object && document_node(*object)) return true;
  return false;
}

// A file without its header line, as some writers leave it: damage, read as
// version 1.4 from the objects a repair scan finds, as other readers do. A
// file in which the scan finds nothing is no PDF; one whose objects hold no
// catalog or page tree says so, and a failure reading them says what failed.
ParsedPdf Parser::parse_without_header() {
  pos = 0;
  bool scan_always = false;
  parser::XrefSection section;
  try {
    section = repair_xref(scan_always);
  } catch (const PdfError&) {
    throw PdfError::invalid_header();
  }
  // Outside the try above, so a failure while loading the objects reaches the caller as it is and
  // not as an invalid header.
  ParsedPdf parsed = finish("1.4", std::move(section), scan_always, true);
  if (!holds_document(parsed))
    throw PdfError::invalid_structure("No %PDF- header, and no catalog or page tree among the objects found");
  warn("no %PDF- header; the file is read as version 1.4 from the objects found in it");
  return parsed;
}

// The normal path is the header, "startxref", the cross-reference chain and finish. A missing
// header leads to parse_without_header, and a missing or unreadable cross-reference to
// repair_xref.
ParsedPdf Parser::parse() {
  std::string version;
  try {
    version = parse_header();
  } catch (const PdfError&) {
    return parse_without_header();
  }
  parser::XrefSection section;
  bool read = false;
  if (auto offset = find_startxref()) {
    // Holds the starting offset from the outset, so a /Prev pointing back to the newest section is
    // not followed.
    parser::VisitedOffsets visited{*offset};
    try {
      // Assigned only if the read succeeds, so a failure leaves section empty and the repair below
      // fills it.
      section = parse_xref_section(*offset, visited);
      read = true;
    } catch (const PdfError&) {
    }
  }
  bool scan_always = false;
  if (!read) section = repair_xref(scan_always);
  return finish(std::move(version), std::move(section), scan_always, true);
}

// Uses the first "xref" near the start of the file, where a linearized file keeps the table for
// its first page. Any doubt about that table leads to a full parse.
ParsedPdf Parser::parse_first_page_only() {
  std::string version = parse_header();
  const std::size_t n = data.size();
  const std::size_t window = std::min(n, kFirstPageWindow);
  // Too short to hold the keyword after the point where the search starts.
  if (n <= kFirstPageXrefFrom || window < kFirstPageXrefFrom + 4) return parse();
  std::size_t hit = parser::find_bytes(data.first(window), kFirstPageXrefFrom, "xref");
  if (hit == std::string_view::npos) return parse();
  parser::XrefSection section;
  try {
    parser::VisitedOffsets visited{hit};
    section = parse_xref_section(hit, visited);
  } catch (const PdfError&) {
    return parse();
  }
  // With both flags off there is no catalog check and no scan, so objects this section and its
  // links do not give stay missing from the result.
  return finish(std::move(version), std::move(section), false, false);
}

}  // namespace quira
