// A structure check of ONNX model files that come from the network without a
// pinned digest: the protobuf wire format of the model, its graph and the
// graph's nodes read field by field, nothing decoded further. It tells a
// model from an error page, a truncated download or random bytes; it does
// not prove the model runs.
#pragma once

#include "pdf/object.h"

namespace quira::ocr {

// A ModelProto with an ir_version and a graph holding at least one node,
// every message down to the nodes well formed and ending where it should.
bool is_onnx_model(ByteView bytes);

}  // namespace quira::ocr
