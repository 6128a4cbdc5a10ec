// export_bytes-sized results and open_pdf_bytes-sized arguments: a 50 MB
// byte list written and read by our codec and by nlohmann's generic path.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>

#include "ipc/decode.h"
#include "ipc/payload_parser.h"
#include "ipc/result.h"

namespace {

using namespace quira::app::ipc;

// A decimal 50 MB, matching the division by 1e6 used for the text size.
constexpr std::size_t kBytes = 50 * 1000 * 1000;

// The fixed seed gives the same bytes on every run, and each is the low 8 bits of one generator
// output. Every caller shares the one vector.
const std::vector<std::uint8_t>& file_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kBytes);
    std::mt19937 rng(1);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return bytes;
}

// Both decoders read this same text, written by our encoder, so their times differ by the decoding
// alone.
const std::string& payload_text() {
  static const std::string text = "{\"data\":" + encode_byte_array(file_bytes()) + "}";
  return text;
}

// Throughput counts the raw bytes, not the longer JSON text: five rounds report 250 million bytes.
// The text's size goes in its own counter.
void report(benchmark::State& state, std::size_t text_bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  state.counters["text_MB"] = static_cast<double>(text_bytes) / 1e6;
}

void BM_EncodeOurs(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) size = ok_bytes(file_bytes()).json().size();
  report(state, size);
}

void BM_EncodeNlohmann(benchmark::State& state) {
  std::size_t size = 0;
  // The generic path builds an array with one JSON value per byte before dump writes any text.
  for (auto _ : state) size = Json(file_bytes()).dump().size();
  report(state, size);
}

// The whole argument path: the payload parsed and `data` decoded.
void BM_DecodeOurs(benchmark::State& state) {
  // The value and its context are new each round, so nothing parsed earlier is reused.
  for (auto _ : state) {
    Value v;
    DecodeContext c;
    parse_payload(payload_text(), v, c);
    auto bytes = Decode<std::vector<std::uint8_t>>::from(v["data"], c);
    benchmark::DoNotOptimize(bytes.data());
  }
  report(state, payload_text().size());
}

void BM_DecodeNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    // Parses the whole text into a tree of values first, then converts the array element by
    // element.
    auto bytes = nlohmann::json::parse(payload_text())["data"].get<std::vector<std::uint8_t>>();
    benchmark::DoNotOptimize(bytes.data());
  }
  report(state, payload_text().size());
}

// Round counts differ between the codecs, so compare time per round or bytes per second, not
// totals.
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EncodeNlohmann)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeNlohmann)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
