// Content-stream tokenising speed on content shaped like what PDF producers
// write: paths, text with kerning arrays, state changes.
#include <benchmark/benchmark.h>

#include <string>

#include "content/tokenizer.h"

namespace {

std::string typical_content(std::size_t target_bytes) {
  // The block mixes numbers, names, arrays and strings; in (orld\)) the escaped parenthesis must
  // not end the string.
  static const std::string block =
      "q 0.1 0 0 0.1 0 0 cm /R7 gs 0.2 0.4 0.6 rg\n"
      "100.25 200.5 m 300.75 200.5 l 300.75 400 100 400 100.25 200.5 c h f\n"
      "BT /F1 12 Tf 1 0 0 1 72 720 Tm [(Hello)-250(W)30(orld\\)) 120 (again)] TJ ET\n"
      "[3 2] 0 d 1 j 0.5 w 10 10 200 300 re S Q\n";
  std::string out;
  // Whole blocks are appended, so the result can pass the target by less than one block; the extra
  // room avoids a reallocation.
  out.reserve(target_bytes + block.size());
  while (out.size() < target_bytes) out += block;
  return out;
}

void BM_TokenizeTypicalContent(benchmark::State& state) {
  const std::string content = typical_content(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto tokens = quira::graphics::tokenize(quira::as_bytes(content));
    benchmark::DoNotOptimize(tokens.data());
  }
  // Counts the real content size, which can exceed the requested argument.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_TokenizeTypicalContent)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace

namespace {
// Pulls tokens one at a time and keeps only their count, unlike the benchmark above, which gets
// them all in one container.
void BM_TokenizerStreaming(benchmark::State& state) {
  const std::string content = typical_content(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A tokenizer is used up by the loop below, so each iteration needs a new one.
    quira::graphics::Tokenizer t(quira::as_bytes(content));
    std::size_t n = 0;
    while (auto token = t.next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_TokenizerStreaming)->Arg(1 << 20);
}  // namespace
