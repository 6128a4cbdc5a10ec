// The model pack's structure check against a model the ONNX library wrote
// (fixtures/make_identity_onnx.sh) and the ways a download goes wrong.
#include "ocr/onnx_structure.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quira::ocr {
namespace {

// Uses EXPECT with an explicit return, because ASSERT macros work only in functions that return
// void. Without the variable the test is marked failed and the model is empty.
Bytes identity_model() {
  const char* source = std::getenv("QUIRA_SOURCE_DIR");
  EXPECT_NE(source, nullptr) << "QUIRA_SOURCE_DIR must name the source folder";
  if (source == nullptr) return {};
  const std::string text =
      testing::read_file(std::filesystem::path(source) / "core/tests/ocr/fixtures/identity.onnx");
  return Bytes(text.begin(), text.end());
}

Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(OnnxStructure, TheLibrarysModelPassesAndEveryCutBeforeItsGraphEndsFails) {
  const Bytes model = identity_model();
  // Pins the fixture's size, since the offsets below hold for this exact file. A regenerated
  // fixture needs them worked out again.
  ASSERT_EQ(model.size(), 89u);
  EXPECT_TRUE(is_onnx_model(model));
  // ir_version (2 bytes), producer (9), then the graph: key, length 70.
  const std::size_t graph_end = 2 + 9 + 2 + 70;
  // The graph ends at 2 + 9 + 2 + 70 = 83, so each prefix of 0 to 82 bytes lacks part of it and
  // must fail. The last 6 of the 89 bytes lie behind the graph, and cuts among them are not tried.
  for (std::size_t cut = 0; cut < graph_end; ++cut) {
    EXPECT_FALSE(is_onnx_model(ByteView(model).first(cut))) << cut;
  }
  // Unknown fields of any wire type are allowed after it.
  Bytes extended = model;
  for (int b : {0xF8, 0x06, 0x01, 0x9D, 0x07, 1, 2, 3, 4}) extended.push_back(static_cast<std::uint8_t>(b));
  EXPECT_TRUE(is_onnx_model(extended));
}

TEST(OnnxStructure, WhatIsNotAModelFails) {
  // The smallest model: ir_version 8, a graph of one node that holds an
  // empty field 5.
  struct Case {
    const char* name;
    Bytes bytes;
    bool model;
  };
  // Apart from the empty input and the error page, each rejected case is the smallest model with
  // one thing changed, added or left out, so a failure points to one check. The two varint cases
  // lengthen the ir_version: a varint carries 7 bits per byte, so nine bytes hold 63 bits and a
  // tenth may add only one more.
  const std::vector<Case> cases = {
      {"smallest model", bytes_of({0x08, 0x08, 0x3A, 0x04, 0x0A, 0x02, 0x2A, 0x00}), true},
      {"empty", {}, false},
      {"an error page", Bytes{'<', 'h', 't', 'm', 'l', '>', 'N', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'}, false},
      {"no ir_version", bytes_of({0x3A, 0x04, 0x0A, 0x02, 0x2A, 0x00}), false},
      {"no graph", bytes_of({0x08, 0x08}), false},
      {"a graph without nodes", bytes_of({0x08, 0x08, 0x3A, 0x02, 0x12, 0x00}), false},
      {"ir_version as text", bytes_of({0x0A, 0x01, 0x08, 0x3A, 0x04, 0x0A, 0x02, 0x2A, 0x00}), false},
      {"graph as a number", bytes_of({0x08, 0x08, 0x38, 0x01}), false},
      {"a node that is not a message", bytes_of({0x08, 0x08, 0x3A, 0x03, 0x0A, 0x01, 0xFF}), false},
      {"a group", bytes_of({0x08, 0x08, 0x3A, 0x04, 0x0A, 0x02, 0x2A, 0x00, 0x1B}), false},
      {"field number 0", bytes_of({0x08, 0x08, 0x3A, 0x04, 0x0A, 0x02, 0x2A, 0x00, 0x00, 0x00}), false},
      {"length past the end", bytes_of({0x08, 0x08, 0x3A, 0x7F, 0x0A, 0x02, 0x2A, 0x00}), false},
      {"varint of eleven bytes",
       bytes_of({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x3A, 0x04, 0x0A, 0x02,
                 0x2A, 0x00}),
       false},
      {"tenth varint byte past 64 bits",
       bytes_of({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x3A, 0x04, 0x0A, 0x02, 0x2A,
                 0x00}),
       false},
  };
  // The case's name is printed on failure, as the bytes alone would not say which rule broke.
  for (const auto& c : cases) EXPECT_EQ(is_onnx_model(c.bytes), c.model) << c.name;
}

}  // namespace
}  // namespace quira::ocr
