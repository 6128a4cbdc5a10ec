// Serialising a Document: the object syntax, the full rewrite with one
// classic cross-reference table, and the incremental update appended to the
// bytes a signed file was opened from. Which of them a save uses is the save
// policy's business (Document::write_bytes). The full rewrite enciphers
// under the document's kept protection; an update never does (a protected
// document keeps no source to append to).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/object.h"

namespace quira {

class Document;

class Writer {
 public:
  // Enciphered: under the document's kept protection, when it has one.
  enum class Output { Enciphered, Plain };

  explicit Writer(const Document& document, Output output = Output::Enciphered)
      : document_(document), output_(output) {}

  // Takes each piece of the output in order.
  using Emit = std::function<void(ByteView)>;

  // The complete file: header, every object, one classic table, trailer.
  Bytes write() const;
  // The same bytes handed to `emit` in pieces of about a megabyte.
  void write_to(const Emit& emit) const;
  // The length of write()'s file, holding no more than about a megabyte of
  // it (and the table) at a time.
  std::uint64_t written_size() const;
  // The complete file, smaller: every object that may be sits in compressed
  // object streams, and a compressed cross-reference stream indexes them;
  // the header says at least 1.5, which readers need for both.
  Bytes write_packed() const;
  // The same bytes handed to `emit` in pieces of about a megabyte.
  void write_packed_to(const Emit& emit) const;
  // The recorded bytes plus a section holding the changed objects and the
  // deleted numbers, its cross-reference of the kind the file ended with.
  Bytes write_update(ByteView recorded, const std::vector<ObjectId>& changed,
                     const std::vector<ObjectId>& deleted, bool last_xref_is_stream) const;
  // Only the section write_update appends to the recorded bytes.
  Bytes write_update_tail(ByteView recorded, const std::vector<ObjectId>& changed,
                          const std::vector<ObjectId>& deleted, bool last_xref_is_stream) const;

  // One object's syntax, without the "obj" header or "endobj".
  static void write_object(const PdfObject& object, Bytes& out);

 private:
  // Where a rewrite goes: kept whole, or handed on (or only counted) a few
  // objects at a time, so that a save to a file never holds the file.
  struct Sink {
    // Output is handed on once this much has gathered.
    static constexpr std::size_t kHandOnBytes = 1 << 20;
    Bytes out;
    const Emit* emit = nullptr;  // nullptr: kept whole
    std::uint64_t dropped = 0;

    std::uint64_t position() const { return dropped + out.size(); }
    void object_done() {
      if (emit && out.size() >= kHandOnBytes) hand_on();
    }
    void hand_on() {
      if (!emit) return;
      if (*emit) (*emit)(out);
      dropped += out.size();
      out.clear();
    }
  };
  void write_into(Sink& sink) const;
  void write_packed_into(Sink& sink) const;

  const Document& document_;
  Output output_;
};

namespace writer {

// Size is written as a PDF integer; object numbers beyond it cannot be
// indexed by any reader anyway.
inline constexpr std::uint64_t kLargestSize = std::numeric_limits<std::int64_t>::max();
// A classic table's offsets have ten digits; larger output cannot be indexed.
inline constexpr std::uint64_t kMaxClassicOffset = 9'999'999'999;
// Free entries filling the gaps are written only up to this table size (the
// common 8,388,607-object limit of readers, plus object 0); beyond it, a
// stray huge object number would inflate the table, so only the numbers in
// use are written, in runs.
inline constexpr std::uint64_t kMaxDenseXrefEntries = 8'388'608;

// The Flate form the writer gives a stream without filters, when it is
// smaller than the bytes; cached with the bytes (StreamData::compressed_form).
std::optional<Bytes> flate_if_smaller(ByteView data);
// The same at zlib's best level, for output where size matters most.
std::optional<Bytes> best_flate_if_smaller(ByteView data);

// Cross-reference streams and object streams (they describe the old file
// layout) and linearization dictionaries (no longer true after a rewrite).
bool is_stale_file_structure(const PdfObject& object);
// The trailer keys that survive a rewrite: Root, Info, ID, Encrypt.
Dictionary classic_trailer(const Dictionary& trailer);
void write_buf(Bytes& out, std::string_view text);
// "%PDF-{version}" and the binary comment line.
void write_file_header(Bytes& out, std::string_view version);

// A twenty-byte classic table line; throws InvalidStructure past
// kMaxClassicOffset.
void write_xref_line(Bytes& out, std::uint64_t offset, std::uint16_t gen, char type);
// `count` lines of free entries with generation 0, as in the gaps of a table.
void write_free_xref_lines(Bytes& out, std::uint64_t count);

struct XrefEntry {
  bool in_use = true;
  std::uint16_t gen = 0;
  std::uint64_t offset = 0;  // in use only
  // Packed: member `index` of object stream `stream` (offset, gen unused).
  bool packed = false;
  std::uint64_t stream = 0;
  std::uint16_t index = 0;
};
using XrefEntries = std::map<std::uint64_t, XrefEntry>;

// A cross-reference stream object numbered `number` at the end of `out`,
// listing `entries` and itself; `trailer` gives its other entries (Root,
// Info, ID, Encrypt, Prev), `size` its /Size. Rows are deflated when asked.
// `out` starts `base` bytes into the file (an update's tail after the file).
void write_xref_stream(Bytes& out, std::uint64_t number, XrefEntries entries, Dictionary trailer, std::int64_t size,
                       bool deflate, std::uint64_t base = 0);

// Runs of consecutive object numbers: (first number, count), ascending.
std::vector<std::pair<std::uint64_t, std::uint64_t>> consecutive_runs(const XrefEntries& entries);
// Bytes of the offset field of a cross-reference stream row: 4, or 8 once
// an offset no longer fits in 32 bits.
int xref_stream_offset_width(std::uint64_t largest_offset);

}  // namespace writer
}  // namespace quira
