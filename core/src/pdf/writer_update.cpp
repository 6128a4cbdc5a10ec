// The incremental update: the recorded bytes untouched, then the changed
// objects, the deleted numbers and a cross-reference section of the kind the
// file ended with, its trailer pointing back with Prev.
#include "pdf/writer.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/filters/filters.h"
#include "pdf/source_file.h"

namespace quira {

namespace {

// Spare room for what the estimate does not itemise, such as the table, the trailer and the last
// lines; going over it costs a regrowth, not an error.
constexpr std::size_t kUpdateHeadroom = 4096;

// Bytes an object's large parts take when written: a stream's data, or a
// dictionary's direct strings at their hexadecimal worst (a signature's
// /Contents placeholder alone is 32770 bytes).
std::size_t payload_estimate(const PdfObject& object) {
  // An upper bound for the data: write_stream emits it either as held or in a Flate form that is
  // smaller.
  if (const auto* stream = object.stream_if()) return stream->data.size();
  std::size_t size = 0;
  // Two digits a byte plus the angle brackets, so 16384 bytes give 32770. The escaped form needs
  // no more, since an escape is also two characters. Strings nested in arrays or inner
  // dictionaries are not counted.
  if (const Dictionary* dict = object.dict_if())
    for (const auto& entry : *dict)
      if (const std::string* text = entry.value.string_if()) size += 2 * text->size() + 2;
  return size;
}

// Most significant byte first: 258 at width 2 gives 01 02. Higher bytes that do not fit are
// dropped silently, so the caller must choose a sufficient width.
void put_be(Bytes& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Clamped before the cast, because a larger unsigned value would turn negative as a PDF integer.
std::int64_t as_size(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min(value, writer::kLargestSize));
}

// Flattens the runs into /Index pairs: (3, 2) and (9, 1) become [3 2 9 1].
PdfObject index_array(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
  PdfObject::Array index;
  index.reserve(2 * runs.size());
  for (auto [first, count] : runs) {
    index.push_back(PdfObject::integer(as_size(first)));
    index.push_back(PdfObject::integer(as_size(count)));
  }
  return PdfObject::array(std::move(index));
}

// The rows under PNG predictors, each row under whichever of None, Sub and
// Up leaves the smallest differences (the usual PNG heuristic): offsets
// and repeated stream numbers then deflate to little more than their
// changes, also where streams and packed objects alternate.
Bytes png_predicted_rows(const Bytes& rows, std::size_t columns) {
  Bytes out;
  // Each row grows by its leading type byte. `rows` must hold whole rows of `columns` bytes, or
  // the last copy would read past its end.
  out.reserve(rows.size() + rows.size() / columns);
  Bytes candidate[3];
  for (std::size_t at = 0; at < rows.size(); at += columns) {
    std::uint64_t best_cost = UINT64_MAX;
    std::size_t best = 0;
    // The loop index is also the PNG filter type written before the row: 0 None, 1 Sub, 2 Up.
    for (std::size_t type = 0; type < 3; ++type) {
      Bytes& row = candidate[type];
      row.assign(rows.begin() + static_cast<std::ptrdiff_t>(at),
                 rows.begin() + static_cast<std::ptrdiff_t>(at + columns));
      std::uint64_t cost = 0;
      for (std::size_t i = 0; i < columns; ++i) {
        // Neighbours come from the untouched `rows`, not from `row`, which is already partly
        // replaced by differences. Outside the first column or row they count as 0, as a PNG
        // decoder assumes.
        const std::uint8_t left = type == 1 && i > 0 ? rows[at + i - 1] : 0;
        const std::uint8_t up = type == 2 && at >= columns ? rows[at - columns + i] : 0;
        // The difference wraps modulo 256, and the reader's addition wraps back: 2 after 255 is
        // stored as 3.
        row[i] = static_cast<std::uint8_t>(row[i] - left - up);
        // Read as signed, so that a step down by one (0xFF) costs 1 and not 255.
        cost += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(row[i])));
      }
      if (cost < best_cost) best_cost = cost, best = type;
    }
    out.push_back(static_cast<std::uint8_t>(best));
    out.insert(out.end(), candidate[best].begin(), candidate[best].end());
  }
  return out;
}

}  // namespace

Bytes Writer::write_update(ByteView recorded, const std::vector<ObjectId>& changed,
                           const std::vector<ObjectId>& deleted, bool last_xref_is_stream) const {
  // The tail's offsets already count from the start of `recorded`, so the two must be joined with
  // nothing between them.
  const Bytes tail = write_update_tail(recorded, changed, deleted, last_xref_is_stream);
  Bytes out;
  out.reserve(recorded.size() + tail.size());
  out.assign(recorded.begin(), recorded.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

Bytes Writer::write_update_tail(ByteView recorded, const std::vector<ObjectId>& changed,
                                const std::vector<ObjectId>& deleted, bool last_xref_is_stream) const {
  // This position becomes the new trailer's Prev, which keeps the objects not rewritten here
  // reachable; without it no update can be built.
  const auto prev = source::last_startxref(recorded);
  if (!prev) throw PdfError::invalid_structure("cannot append an update: original file has no startxref");

  // Reserved once: the signature's 32770-byte placeholder alone would
  // regrow a smaller buffer.
  std::size_t appended = kUpdateHeadroom + 32 * deleted.size();
  for (ObjectId id : changed) {
    const PdfObject* object = document_.get_object(id);
    appended += 96 + (object ? payload_estimate(*object) : 0);
  }
  Bytes out;
  out.reserve(appended);
  const std::uint64_t base = recorded.size();
  // The line break belongs to the tail, so out.size() counts it and the offsets below stay right.
  if (recorded.empty() || (recorded.back() != '\n' && recorded.back() != '\r')) out.push_back('\n');

  writer::XrefEntries entries;
  for (ObjectId id : changed) {
    const PdfObject* object = document_.get_object(id);
    // A number skipped here gets no entry, so the one reached through Prev stays in force unless
    // `deleted` names it too.
    if (!object || writer::is_stale_file_structure(*object)) continue;
    // Taken before the header is written, since the offset must point at the object's number: with
    // a base of 1000 and one line break in `out`, it is 1001.
    entries[id.id] = writer::XrefEntry{true, id.gen, base + out.size()};
    writer::write_buf(out, fmt::format("{} {} obj\n", id.id, id.gen));
    write_object(*object, out);
    writer::write_buf(out, "\nendobj\n\n");
  }
  for (ObjectId id : deleted) {
    // A free entry carries the generation for the number's next use, so 0 becomes 1; 65535 stays,
    // as adding one would wrap to 0.
    const std::uint16_t gen = id.gen == 65535 ? id.gen : static_cast<std::uint16_t>(id.gen + 1);
    // try_emplace leaves an existing entry alone: a number both changed and deleted stays in use.
    entries.try_emplace(id.id, writer::XrefEntry{false, gen, 0});
  }

  std::uint64_t highest = 0;
  bool any = false;
  if (!document_.objects().empty()) {
    highest = document_.objects().rbegin()->first.id;
    any = true;
  }
  if (!entries.empty()) {
    highest = any ? std::max(highest, entries.rbegin()->first) : entries.rbegin()->first;
    any = true;
  }
  // One past the highest number known. With 12 as the highest, a classic table gets /Size 13,
  // while a cross-reference stream becomes object 13 itself and gets /Size 14. The bound of
  // kLargestSize - 2 leaves room for both additions.
  const std::uint64_t top = any ? std::min(highest, writer::kLargestSize - 2) + 1 : 1;
  const PdfObject* stored_size = document_.trailer.get("Size");
  // Serves as a floor below, so that /Size does not shrink when the highest objects are gone; a
  // missing or non-positive value counts as 0.
  const std::int64_t old_size = stored_size && stored_size->integer_if().value_or(0) >= 1 ? stored_size->as_i64() : 0;

  Dictionary trailer = writer::classic_trailer(document_.trailer);
  trailer.set("Prev", PdfObject::integer(static_cast<std::int64_t>(*prev)));
  const std::uint64_t start = base + out.size();

  if (last_xref_is_stream) {
    writer::write_xref_stream(out, top, std::move(entries), std::move(trailer),
                              std::max(as_size(top + 1), old_size), false, base);
  } else {
    writer::write_buf(out, "xref\n");
    // `next` advances in step with the runs, which come from the same ascending map and together
    // cover each entry once.
    auto next = entries.begin();
    for (auto [first, count] : writer::consecutive_runs(entries)) {
      writer::write_buf(out, fmt::format("{} {}\n", first, count));
      for (std::uint64_t i = 0; i < count; ++i, ++next) {
        const auto& entry = next->second;
        writer::write_xref_line(out, entry.in_use ? entry.offset : 0, entry.gen, entry.in_use ? 'n' : 'f');
      }
    }
    trailer.set("Size", PdfObject::integer(std::max(as_size(top), old_size)));
    writer::write_buf(out, "trailer\n");
    write_object(PdfObject::dict(std::move(trailer)), out);
    out.push_back('\n');
  }
  writer::write_buf(out, fmt::format("startxref\n{}\n%%EOF\n", start));
  return out;
}

namespace writer {

void write_xref_stream(Bytes& out, std::uint64_t number, XrefEntries entries, Dictionary trailer,
                       std::int64_t size, bool deflate, std::uint64_t base) {
  // Added before the runs and the width are computed, since the stream lists itself and its offset
  // may be the largest. Nothing may be appended to `out` between here and the object header.
  entries[number] = XrefEntry{true, 0, base + out.size()};
  const auto runs = consecutive_runs(entries);
  std::uint64_t largest = 0;
  // The second field holds an offset or, for a packed object, its stream's number, so the width
  // must fit both.
  for (const auto& [n, entry] : entries)
    if (entry.in_use) largest = std::max(largest, entry.packed ? entry.stream : entry.offset);
  const int width = xref_stream_offset_width(largest);

  Bytes rows;
  rows.reserve(entries.size() * static_cast<std::size_t>(3 + width));
  for (const auto& [n, entry] : entries) {
    // Type 2 row: member 5 of object stream 300 at width 4 is 02 00 00 01 2C 00 05.
    if (entry.packed) {
      rows.push_back(2);
      put_be(rows, entry.stream, width);
      put_be(rows, entry.index, 2);
      continue;
    }
    rows.push_back(entry.in_use ? 1 : 0);
    put_be(rows, entry.in_use ? entry.offset : 0, width);
    put_be(rows, entry.gen, 2);
  }
  if (deflate) {
    // The row length, 7 or 11 bytes, must equal the sum of /W; a reader undoes the predictor with
    // the same /Columns.
    const std::size_t columns = static_cast<std::size_t>(3 + width);
    rows = filters::encode_flate(png_predicted_rows(rows, columns), filters::kBestFlateLevel);
    trailer.set("Filter", PdfObject::name("FlateDecode"));
    trailer.set("DecodeParms",
                PdfObject::dict({{"Predictor", PdfObject::integer(15)},
                                 {"Columns", PdfObject::integer(static_cast<std::int64_t>(columns))}}));
  }
  trailer.set("Type", PdfObject::name("XRef"));
  trailer.set("Size", PdfObject::integer(size));
  trailer.set("W",
              PdfObject::array({PdfObject::integer(1), PdfObject::integer(width), PdfObject::integer(2)}));
  trailer.set("Index", index_array(runs));
  // Set last, once `rows` has its final form, deflated or not.
  trailer.set("Length", PdfObject::integer(static_cast<std::int64_t>(rows.size())));

  // Written by hand: the rows must stay as they are, which write_object
  // would not promise for a stream without Filter; a cross-reference
  // stream is never enciphered.
  write_buf(out, fmt::format("{} 0 obj\n", number));
  Writer::write_object(PdfObject::dict(std::move(trailer)), out);
  write_buf(out, "\nstream\n");
  out.insert(out.end(), rows.begin(), rows.end());
  write_buf(out, "\nendstream\nendobj\n");
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> consecutive_runs(const XrefEntries& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (const auto& [number, entry] : entries) {
    // The last run's first number plus its count is the number that would extend it: 3, 4, 7 give
    // (3, 2) and (7, 1). This relies on the map's ascending order.
    if (!runs.empty() && runs.back().first + runs.back().second == number)
      ++runs.back().second;
    else
      runs.emplace_back(number, 1);
  }
  return runs;
}

int xref_stream_offset_width(std::uint64_t largest_offset) {
  // 4294967295 still fits in 4 bytes; 4294967296 takes 8.
  return largest_offset > std::numeric_limits<std::uint32_t>::max() ? 8 : 4;
}

}  // namespace writer
}  // namespace quira
