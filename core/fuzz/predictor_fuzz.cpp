// Predictor reversal on arbitrary rows and parameters, huge ones included:
// it never fails and never grows its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "pdf/filters/filters.h"

namespace {

// Two bytes make one parameter: small counts mostly, sometimes powers of two
// up to 2^63 or values next to the largest 64-bit number.
std::uint64_t parameter(std::uint8_t scale, std::uint8_t value) {
  switch (scale >> 6) {
    case 0: return value;
    case 1: return std::uint64_t{value} * 257;
    case 2: return std::uint64_t{1} << (value & 63);
    default: return std::numeric_limits<std::uint64_t>::max() - value;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  quira::filters::PredictorParams params;
  params.predictor = parameter(data[0], data[1]);
  params.colors = parameter(data[2], data[3]);
  params.bits_per_component = parameter(data[4], data[5]);
  params.columns = parameter(data[6], data[7]);
  quira::ByteView rows(data + 8, size - 8);
  quira::Bytes out = quira::filters::undo_predictor(rows, params);
  if (out.size() > rows.size()) std::abort();
  return 0;
}
