// Byte helpers shared by the reader's and writer's tests: file bytes as
// text, Flate-packed stream data, incompressible noise, and qpdf's check of
// a written file.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "pdf/filters/filters.h"
#include "pdf/object.h"
#include "support/test_support.h"

namespace quira::testing {

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string flate(const std::string& plain) { return text(filters::encode_flate(as_bytes(plain))); }

// The same bytes for the same seed, so that a failure repeats.
inline Bytes random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

inline void expect_qpdf_accepts(const Bytes& file) {
  if (!require_program("qpdf")) return;
  TempDir dir;
  auto path = dir.file("checked.pdf");
  write_file(path, text(file));
  auto result = run_command("qpdf --check '" + path.string() + "'");
  EXPECT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace quira::testing
