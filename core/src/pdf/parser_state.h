// The state one file read shares between its cursors (the file's own and
// those over object-stream contents): the budgets that bound work and memory,
// the mode of load-time decoding and the caches of whole-file scans.
// Private to the reader's sources.
#pragma once

#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/parser.h"

namespace quira::parser {

struct ReadState {
  ReadState(ByteView file, const ReadLimits& limits) : file(file), limits(limits) {}

  ByteView file;
  ReadLimits limits;
  std::uint64_t decoded = 0;  // bytes produced by load-time decoding
  std::uint64_t values = 0;   // array elements and dictionary entries read
  std::uint64_t work = 0;     // bytes the lexer passed over in top-level reads
  std::size_t warnings = 0;
  // An encrypted file: streams read from here on stay as found.
  bool streams_as_found = false;
  // Reading a cross-reference stream, which is never enciphered.
  bool force_decode = false;
  // Streams load-time decoding would decode stay as found (object streams
  // excepted) and the document decodes them on first use; so with the
  // objects of object streams, which it parses on first use.
  bool defer_decoding = false;
  // With defer_decoding, the objects of object streams are listed here
  // instead of parsed, each with a null entry in the table; in the order
  // found, where a later entry for an id replaces an earlier one.
  PendingMembers pending;
  // What `file` is a view of, when streams may refer to it.
  std::shared_ptr<const FileBytes> backing;
  // Looking only at dictionaries: stream data is neither copied nor decoded.
  bool probe = false;
  // Where the cross-reference puts each directly stored object, so that an
  // indirect /Length can be read; set while objects are loaded.
  std::unordered_map<std::uint64_t, std::uint64_t> offsets;
  // Objects the cross-reference lists in use that the last load of the
  // table could not read where it puts them (no such offset, or no object
  // there): an update whose offsets are broken.
  std::size_t unread_listed = 0;
  bool resolving_length = false;
  // The decoding failure of the last stream read, if it had one.
  std::optional<PdfError> last_decode_error;
  // Stacks that arrays and dictionaries collect their values on while they
  // are read, so each ends up in one allocation of its exact size.
  std::vector<PdfObject> array_scratch;
  std::vector<std::pair<std::string, PdfObject>> dict_scratch;
  // Caches of whole-file scans, built on first use.
  std::optional<std::vector<std::size_t>> endstream_offsets;
  std::optional<std::vector<ObjectHeader>> headers;

  std::uint64_t work_limit() const {
    return limits.work_factor * (file.size() + decoded) + limits.work_slack;
  }
};

// Indices of the newest entry for each object number, numbers ascending.
std::vector<std::size_t> newest_entry_indices(const XrefList& entries);

// Offset of the first occurrence of needle at or after from, or npos.
inline std::size_t find_bytes(ByteView hay, std::size_t from, std::string_view needle) {
  if (from >= hay.size() || needle.size() > hay.size() - from) return std::string_view::npos;
  const void* hit = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - hay.data())
             : std::string_view::npos;
}

inline bool bytes_at(ByteView data, std::size_t at, std::string_view word) {
  return at <= data.size() && data.size() - at >= word.size() &&
         std::memcmp(data.data() + at, word.data(), word.size()) == 0;
}

}  // namespace quira::parser

namespace quira {

struct Parser::RawSection {
  parser::XrefList entries;
  Dictionary trailer;
  bool is_table = false;
};

}  // namespace quira
