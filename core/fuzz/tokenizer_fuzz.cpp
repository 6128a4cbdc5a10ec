// The content-stream tokeniser on arbitrary bytes, with what its callers do
// next: inline images turned into stream objects, and the operands of path
// operators built into a path that is flattened. Nothing may crash, and the
// tokeniser's own invariants must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "content/path.h"
#include "content/tokenizer.h"

namespace {

// Keeps flattening cheap per input: huge coordinates may cost 2^16 points a curve.
constexpr std::size_t kMaxSegments = 64;

void build_path(quira::Path& path, const std::vector<double>& n, const std::string& op) {
  if (path.size() >= kMaxSegments) return;
  auto at = [&](std::size_t k) { return n[n.size() - k]; };
  if (op == "m" && n.size() >= 2) path.move_to(at(2), at(1));
  else if (op == "l" && n.size() >= 2) path.line_to(at(2), at(1));
  else if (op == "c" && n.size() >= 6) path.curve_to(at(6), at(5), at(4), at(3), at(2), at(1));
  else if (op == "re" && n.size() >= 4) path.rect(at(4), at(3), at(2), at(1));
  else if (op == "h") path.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quira::ByteView input(data, size);
  auto tokens = quira::graphics::tokenize(input);
  // Every token consumes at least one byte.
  if (tokens.size() > size) std::abort();

  quira::Path path;
  std::vector<double> operands;
  for (const auto& token : tokens) {
    if (const auto* image = token.inline_image_if()) {
      if (image->data.size() > quira::graphics::kMaxInlineImageBytes) std::abort();
      auto stream = quira::graphics::inline_image_object(*image);
      if (!stream.is_stream()) std::abort();
    } else if (const auto* items = token.array_if()) {
      for (const auto& item : *items)
        if (item.array_if()) std::abort();  // arrays are flat
    } else if (const auto* s = token.string_if()) {
      if (s->size() > quira::graphics::kMaxStringBytes) std::abort();
    } else if (const auto* op = token.operator_if()) {
      build_path(path, operands, *op);
      operands.clear();
    } else if (token.kind() == quira::Token::Kind::Integer || token.kind() == quira::Token::Kind::Real) {
      operands.push_back(quira::graphics::num_f64(token));
    }
  }
  auto lines = path.flatten(0.25);
  (void)lines;
  (void)quira::graphics::path_bbox(path, quira::Matrix{2, 0, 0, 2, 1, 1});
  // The whole input as an inline-image value text.
  if (size <= 4096) (void)quira::graphics::inline_value_to_object(quira::as_chars(input));
  return 0;
}
