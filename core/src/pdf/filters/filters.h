// Stream filters: pure functions over byte buffers, one filter per call.
// Callers walk a stream's /Filter chain and undo predictors themselves;
// image codecs (DCT, JPX, CCITT) pass through unchanged here. Every failure
// throws PdfError and leaves no partial output; inflate_prefix alone is the
// lenient reading of damaged Flate data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/object.h"

namespace quira::filters {

// Output cap of the Flate, LZW and run-length decoders, per call: bounds the
// memory one hostile stream can take. Exactly this many bytes are accepted.
// Each of them takes a lower cap as `max_bytes` where a caller needs less.
inline constexpr std::size_t kMaxDecodedBytes = 400'000'000;

// Supplied in full by the caller (no defaults applied here).
struct PredictorParams {
  std::uint64_t predictor = 1;
  std::uint64_t colors = 1;
  std::uint64_t bits_per_component = 8;
  std::uint64_t columns = 1;
};

// Decodes through one named filter (long name or abbreviation, exact case).
// Image codecs and Crypt come back unchanged; other names throw
// UnsupportedFilter, damaged data throws Decompression.
Bytes decode(std::string_view name, ByteView data, std::size_t max_bytes = kMaxDecodedBytes);
// A zlib stream, or raw deflate data when the zlib attempt fails.
Bytes decode_flate(ByteView data, std::size_t max_bytes = kMaxDecodedBytes);
// What a damaged or cut-short zlib stream (else raw deflate data) held up
// to the damage, at most max_bytes; never fails, empty when nothing reads.
Bytes inflate_prefix(ByteView data, std::size_t max_bytes = kMaxDecodedBytes);
// early_change is normally 0 or 1; decode() passes 1.
Bytes lzw_decode_with_early_change(ByteView data, int early_change, std::size_t max_bytes = kMaxDecodedBytes);
Bytes ascii_hex_decode(ByteView data);
Bytes ascii85_decode(ByteView data);
Bytes run_length_decode(ByteView data, std::size_t max_bytes = kMaxDecodedBytes);
// Reverses a PNG (3 and above, 10..15 in files) or TIFF (2) predictor;
// never fails.
Bytes undo_predictor(ByteView data, const PredictorParams& params);

// Only FlateDecode / Fl; other names throw UnsupportedFilter.
Bytes encode(std::string_view name, ByteView data);
// zlib's levels: the writer's everyday one, and the smallest output (the
// optimiser's, which may spend the time).
inline constexpr int kDefaultFlateLevel = 6;
inline constexpr int kBestFlateLevel = 9;
// One zlib stream.
Bytes encode_flate(ByteView data, int level = kDefaultFlateLevel);
// True when `encoded` is exactly one complete zlib stream of `decoded`: a
// valid header, and the Adler-32 of `decoded` as its last four bytes. Any
// reader inflates such bytes to `decoded`, so a writer may keep them.
bool is_whole_zlib_of(ByteView encoded, ByteView decoded);

}  // namespace quira::filters
