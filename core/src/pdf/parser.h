// The file reader: a cursor over the bytes of a whole PDF file that lexes
// objects, reads the cross-reference chain, decodes streams at load, unpacks
// object streams and falls back to scanning damaged files. The filters are
// pdf/filters; building a Document from the result is Document::from_parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf/error.h"
#include "pdf/object.h"
#include "pdf/parsed_pdf.h"

namespace quira {

namespace parser {

// ---- limits on hostile input ----
// Deeper nesting than this is never written by real producers; it bounds the
// lexer's recursion.
inline constexpr std::uint32_t kMaxNesting = 64;
// The standard's own implementation limit on indirect objects; the full
// writer emits one table entry per number up to the highest, so a larger
// number would make every save huge.
inline constexpr std::uint64_t kMaxObjectNumber = 8'388'607;
// Cross-reference entries kept per read (all sections together); about
// 320 MB of entries, more than any real file lists.
inline constexpr std::size_t kMaxXrefEntries = 10'000'000;
// Bytes that load-time decoding may produce for one document, so many
// decompression bombs in one file cannot exhaust memory; past it a stream
// stays as found in the file and is decoded on demand.
inline constexpr std::uint64_t kMaxDecodedBytesPerDocument = 1ull << 30;
// Array elements and dictionary entries read per document: about 1.2 GB of
// objects; it bounds what a small file of tiny values can blow up into.
inline constexpr std::uint64_t kMaxValuesPerDocument = 25'000'000;
// The lexer may pass over at most this many times the bytes it was given
// (file plus decoded streams), plus the slack below; it keeps reading linear
// when hostile offsets make object reads overlap.
inline constexpr std::uint64_t kWorkFactor = 16;
inline constexpr std::uint64_t kWorkSlack = 64ull << 20;
// Warnings logged per read; a badly damaged file would otherwise log one
// line per object.
inline constexpr std::size_t kMaxWarnings = 100;

struct ReadLimits {
  std::uint64_t max_decoded_bytes = kMaxDecodedBytesPerDocument;
  std::uint64_t max_values = kMaxValuesPerDocument;
  std::size_t max_xref_entries = kMaxXrefEntries;
  std::uint64_t work_factor = kWorkFactor;
  std::uint64_t work_slack = kWorkSlack;
  std::size_t max_warnings = kMaxWarnings;
};

// One cross-reference entry. A compressed entry (stream type 2) is in use
// with `offset` holding the number of its object stream and `gen` its index.
struct XrefEntry {
  std::uint64_t offset = 0;
  std::uint16_t gen = 0;
  bool in_use = false;
  bool compressed = false;
  friend bool operator==(const XrefEntry&, const XrefEntry&) = default;
};
// Oldest section first; later entries take precedence.
using XrefList = std::vector<std::pair<ObjectId, XrefEntry>>;
// Offsets of the sections read so far; each is read once, which ends loops.
using VisitedOffsets = std::unordered_set<std::uint64_t>;

struct XrefSection {
  XrefList entries;
  Dictionary trailer;
};

struct ObjectHeader {
  ObjectId id;
  std::size_t offset = 0;  // of the object number's first digit
};

struct ReadState;

}  // namespace parser

class FileBytes;

class Parser {
 public:
  explicit Parser(ByteView data, const parser::ReadLimits& limits = {});
  // A cursor over part of the file (an object of an object stream) that
  // draws on the budgets of the read it belongs to.
  Parser(ByteView data, std::shared_ptr<parser::ReadState> state);

  ByteView data;
  std::size_t pos = 0;

  // ---- lexer (lexer.cpp) ----
  void skip_whitespace_and_comments();
  // Top-level callers pass depth 0.
  PdfObject parse_object_limited(std::uint32_t depth);
  PdfObject parse_name();
  PdfObject parse_hex_string();
  PdfObject parse_numeric_value();
  std::uint64_t parse_u64();
  PdfObject parse_dict_or_stream(std::uint32_t depth);
  std::pair<ObjectId, PdfObject> parse_indirect_object();
  void expect_keyword(std::string_view keyword);
  PdfError error(std::string message) const;

  // ---- load-time stream decoding (parser_stream.cpp) ----
  // The data through the dictionary's /Filter chain, predictors undone.
  Bytes decode_stream_data(const Dictionary& dict, ByteView stream_data);
  // A decodable-codec name, or an array (also empty) of such names only.
  static bool is_fully_decodable_filter(const PdfObject& filter);
  // From here on, a stream that load-time decoding would decode is kept as
  // found in the file and listed in ParsedPdf::deferred instead, so opening
  // inflates only what the structure needs (object streams); the document
  // decodes the rest when first asked (decode_at_load).
  void defer_stream_decoding();
  // The file that `data` is a view of: a stream left as found refers to its
  // bytes there instead of copying them.
  void refer_to(std::shared_ptr<const FileBytes> file);
  // Load-time decoding of one stream in place: decoded with /Filter and
  // /DecodeParms removed when its whole chain decodes, else left as it is.
  // It draws on this read's decode budget.
  void decode_at_load(Stream& stream);
  // What the decode budget still allows, and the budget of array elements
  // and dictionary entries.
  std::uint64_t decode_budget_left() const;
  std::uint64_t values_budget_left() const;

  // ---- file structure (parser_xref.cpp) ----
  ParsedPdf parse();
  ParsedPdf parse_first_page_only();
  ParsedPdf parse_without_header();
  static bool names_encryption_dict(const Dictionary& trailer, const ObjectTable& objects);
  std::string parse_header();
  parser::XrefSection parse_xref_section(std::uint64_t offset, parser::VisitedOffsets& visited);
  parser::XrefSection parse_traditional_xref(parser::VisitedOffsets& visited);
  parser::XrefSection parse_xref_stream(parser::VisitedOffsets& visited);
  ObjectTable parse_all_objects(const parser::XrefList& entries);
  static std::optional<LinearizationInfo> detect_linearization(const ObjectTable& objects);

  // ---- object streams (parser_objstm.cpp) ----
  // With stream decoding deferred, the objects are listed as pending, each
  // with a null entry, instead of parsed.
  void extract_object_streams(const parser::XrefList& entries, ObjectTable& objects);
  void decode_mislabelled(ObjectTable& objects, std::uint64_t number);
  bool holds_document(const ParsedPdf& parsed);

  // ---- repair (parser_repair.cpp) ----
  // Sets scan_always when the result came from a section found by search,
  // so the caller also adds the objects that section misses.
  parser::XrefSection repair_xref(bool& scan_always);
  static std::optional<std::pair<ObjectId, std::size_t>> extract_obj_id_before(const std::uint8_t* bytes,
                                                                                std::size_t length,
                                                                                std::size_t match);

 private:
  struct RawSection;
  struct NumberScan;

  // lexer
  PdfObject parse_value(std::uint32_t depth);
  NumberScan scan_number(std::size_t at) const;
  PdfObject parse_literal_string();
  PdfObject parse_array(std::uint32_t depth);
  PdfObject parse_number_or_reference();
  std::string read_name_text();
  void skip_whitespace_bytes();
  void count_value();
  void check_work();
  void charge_work(std::size_t from);

  // streams
  PdfObject read_stream(Dictionary dict, std::size_t after_keyword);
  StreamData stream_bytes(std::size_t begin, std::size_t length) const;
  std::pair<std::size_t, std::size_t> locate_stream_data(const Dictionary& dict, std::size_t start);
  std::optional<std::int64_t> indirect_length(ObjectId id);
  std::optional<std::size_t> find_endstream(std::size_t from);
  bool should_decode_at_load(const Dictionary& dict) const;
  bool decodes_at_load(const Dictionary& dict) const;
  bool defers_decoding(const Dictionary& dict) const;
  std::vector<ObjectId> deferred_streams(const ObjectTable& objects) const;

  // cross-reference
  std::optional<std::uint64_t> find_startxref() const;
  RawSection read_raw_section(std::uint64_t offset);
  RawSection read_raw_table();
  RawSection read_raw_xref_stream();
  parser::XrefSection follow_links(RawSection root, parser::VisitedOffsets& visited);
  std::optional<RawSection> open_link(const PdfObject* link, parser::VisitedOffsets& visited);
  bool catalog_resolves(const Dictionary& trailer, const ObjectTable& objects) const;
  ParsedPdf finish(std::string version, parser::XrefSection section, bool scan_always, bool check_catalog);
  void warn(const std::string& message);
  std::optional<ObjectId> first_object_id();
  static std::optional<LinearizationInfo> linearization_of(const ObjectTable& objects, ObjectId id);

  // object streams
  std::optional<PdfObject> read_member(const PendingMember& member);
  // Parses a pending object now (the open needs it).
  void read_pending_now(std::optional<ObjectId> id, ObjectTable& objects);
  // The objects still pending, for the document: by id, one per id, none
  // whose entry something else has replaced since.
  PendingMembers take_pending(const ObjectTable& objects);
  // The catalog and the page tree's root are read at open.
  void read_catalog_now(const Dictionary& trailer, ObjectTable& objects);

  // repair
  const std::vector<parser::ObjectHeader>& object_headers();
  void scan_objects(ObjectTable& objects);
  std::optional<Dictionary> last_trailer();

  std::shared_ptr<parser::ReadState> state_;
};

}  // namespace quira
