// The model pack's ONNX structure check on any bytes: an answer, never a
// crash or a read past the input.
#include <cstddef>
#include <cstdint>

#include "ocr/onnx_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quira::ocr::is_onnx_model(quira::ByteView(data, size));
  return 0;
}
