// The full rewrite: every object as it is held (enciphered under a kept
// protection), one classic table.
#include "pdf/writer.h"

#include <algorithm>

#include <fmt/format.h>

#include "pdf/document.h"
#include "pdf/encryption.h"

namespace quira {

namespace {

constexpr std::size_t kInitialCapacity = 4096;

// Fresh pages are costly to fault in, and every regrowth of the buffer
// faults in a whole new copy: reserving an upper estimate once (untouched
// reserve costs nothing) keeps a save to one pass over the output.
std::size_t estimated_size(const Document& document) {
  constexpr std::size_t kPerObject = 96;  // header, a small dictionary, table line
  constexpr std::size_t kPerStream = 256;  // an image's dictionary, stream and endstream
  std::size_t total = kInitialCapacity;
  for (const auto& [id, object] : document.objects_to_write()) {
    total += kPerObject;
    if (const Stream* stream = object.stream_if()) total += kPerStream + stream->data.size();
  }
  // Larger dictionaries than the allowance would regrow the whole file's
  // buffer near its end, holding it twice: a margin costs nothing.
  return total + total / 16;
}

void put_object_header(Bytes& out, ObjectId id) {
  writer::write_buf(out, fmt::format("{} {} obj\n", id.id, id.gen));
}

}  // namespace

Bytes Writer::write() const {
  Sink sink;
  sink.out.reserve(estimated_size(document_));
  write_into(sink);
  return std::move(sink.out);
}

std::uint64_t Writer::written_size() const {
  const Emit count_only;
  Sink sink;
  sink.emit = &count_only;
  write_into(sink);
  sink.hand_on();
  return sink.position();
}

void Writer::write_to(const Emit& emit) const {
  Sink sink;
  sink.emit = &emit;
  write_into(sink);
  sink.hand_on();
}

void Writer::write_into(Sink& sink) const {
  Bytes& out = sink.out;
  writer::write_file_header(out, document_.version);

  const Protection* protection = output_ == Output::Enciphered ? document_.protection().get() : nullptr;
  const bool encipher = protection && protection->deciphered;
  // (number, entry), ascending; a vector, since the table is walked in order.
  std::vector<std::pair<std::uint64_t, writer::XrefEntry>> written;
  std::uint64_t highest = 0;
  auto put = [&](ObjectId id, const PdfObject& object) {
    // The table is ordered by generation within a number, so the higher
    // generation is written last and keeps the entry.
    writer::XrefEntry entry{true, id.gen, sink.position()};
    if (!written.empty() && written.back().first == id.id)
      written.back().second = entry;
    else
      written.emplace_back(id.id, entry);
    put_object_header(out, id);
    write_object(object, out);
    writer::write_buf(out, "\nendobj\n\n");
    sink.object_done();
  };
  // A stream copied as the file held it is plain Flate (a file read as
  // encrypted leaves none waiting), so it is enciphered like any other.
  for (const auto& [id, object] : document_.objects_to_write()) {
    highest = std::max(highest, id.id);
    if (writer::is_stale_file_structure(object)) continue;
    if (protection && id == protection->dict_id) continue;
    if (encipher)
      put(id, encryption::encrypt_object(protection->state, id.id, id.gen, object));
    else
      put(id, object);
  }
  Dictionary trailer = writer::classic_trailer(document_.trailer);
  if (protection) {
    // The dictionary goes after every object, under a number none uses.
    const ObjectId encrypt_id{std::min(highest, writer::kLargestSize - 2) + 1, 0};
    highest = encrypt_id.id;
    put(encrypt_id, PdfObject::dict(protection->dict));
    trailer.set("Encrypt", PdfObject::reference(encrypt_id));
    if (!protection->file_ids.is_null()) trailer.set("ID", protection->file_ids.clone());
  }

  const std::uint64_t start = sink.position();
  const std::uint64_t size = std::min(highest, writer::kLargestSize - 1) + 1;
  writer::write_buf(out, "xref\n");
  if (size <= writer::kMaxDenseXrefEntries) {
    writer::write_buf(out, fmt::format("0 {}\n", size));
    out.reserve(out.size() + size * 20 + 256);  // 20 bytes a line, then the trailer
    writer::write_xref_line(out, 0, 65535, 'f');
    auto next = written.begin();
    for (std::uint64_t number = 1; number < size;) {
      if (next != written.end() && next->first == number) {
        writer::write_xref_line(out, next->second.offset, next->second.gen, 'n');
        ++next;
        ++number;
        continue;
      }
      // A gap of unused numbers is written in one go.
      const bool ahead = next != written.end() && next->first > number;
      const std::uint64_t gap_end = ahead ? std::min<std::uint64_t>(next->first, size) : size;
      writer::write_free_xref_lines(out, gap_end - number);
      number = gap_end;
    }
  } else {
    writer::write_buf(out, "0 1\n");
    writer::write_xref_line(out, 0, 65535, 'f');
    // Object 0 is the head of the free list and keeps its free entry.
    writer::XrefEntries used(written.begin(), written.end());
    used.erase(0);
    auto next = used.begin();
    for (auto [first, count] : writer::consecutive_runs(used)) {
      writer::write_buf(out, fmt::format("{} {}\n", first, count));
      for (std::uint64_t i = 0; i < count; ++i, ++next)
        writer::write_xref_line(out, next->second.offset, next->second.gen, 'n');
    }
  }

  trailer.set("Size", PdfObject::integer(static_cast<std::int64_t>(size)));
  writer::write_buf(out, "trailer\n");
  write_object(PdfObject::dict(std::move(trailer)), out);
  writer::write_buf(out, fmt::format("\nstartxref\n{}\n%%EOF\n", start));
}

}  // namespace quira
