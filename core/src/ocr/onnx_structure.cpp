#include "ocr/onnx_structure.h"

#include <cstdint>
#include <optional>

namespace quira::ocr {

namespace {

enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

// ModelProto, GraphProto and NodeProto field numbers this check relies on.
constexpr std::uint64_t kModelIrVersion = 1;
constexpr std::uint64_t kModelGraph = 7;
constexpr std::uint64_t kGraphNode = 1;

struct Field {
  std::uint64_t number = 0;
  std::uint32_t wire = 0;
  ByteView payload;  // the bytes of a length-delimited field
};

// Reads protobuf fields one at a time; any malformed byte ends the reading.
class WireReader {
 public:
  explicit WireReader(ByteView bytes) : bytes_(bytes) {}
  bool at_end() const { return pos_ == bytes_.size(); }

  std::optional<Field> next() {
    const auto key = varint();
    if (!key) return std::nullopt;
    Field field{*key >> 3, static_cast<std::uint32_t>(*key & 7), {}};
    if (field.number == 0 || field.number > 0x1FFFFFFF) return std::nullopt;
    switch (field.wire) {
      case kVarint:
        if (!varint()) return std::nullopt;
        break;
      case kFixed64:
        if (!skip(8)) return std::nullopt;
        break;
      case kFixed32:
        if (!skip(4)) return std::nullopt;
        break;
      case kLength: {
        const auto length = varint();
        if (!length || *length > bytes_.size() - pos_) return std::nullopt;
        field.payload = bytes_.subspan(pos_, static_cast<std::size_t>(*length));
        pos_ += static_cast<std::size_t>(*length);
        break;
      }
      default:  // groups, long deprecated, and the unused wire types
        return std::nullopt;
    }
    return field;
  }

 private:
  // At most ten bytes, the tenth holding only the top bit of 64.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ == bytes_.size()) return std::nullopt;
      const std::uint8_t byte = bytes_[pos_++];
      if (i == 9 && byte > 1) return std::nullopt;
      value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  bool skip(std::size_t count) {
    if (count > bytes_.size() - pos_) return false;
    pos_ += count;
    return true;
  }

  ByteView bytes_;
  std::size_t pos_ = 0;
};

// A message whose every field is well formed. `wanted`/`wanted_wire` name a
// field that must appear at least once; each occurrence goes to `visit`,
// which may refuse it.
template <class Visit>
bool well_formed(ByteView message, std::uint64_t wanted, std::uint32_t wanted_wire, Visit visit) {
  WireReader reader(message);
  bool seen = false;
  while (!reader.at_end()) {
    const auto field = reader.next();
    if (!field) return false;
    if (field->number != wanted) continue;
    if (field->wire != wanted_wire || !visit(*field)) return false;
    seen = true;
  }
  return seen;
}

bool is_node(const Field& node) {
  WireReader reader(node.payload);
  while (!reader.at_end()) {
    if (!reader.next()) return false;
  }
  return true;
}

bool is_graph(const Field& graph) { return well_formed(graph.payload, kGraphNode, kLength, is_node); }

}  // namespace

// Two passes over the model, one rule each.
bool is_onnx_model(ByteView bytes) {
  return well_formed(bytes, kModelIrVersion, kVarint, [](const Field&) { return true; }) &&
         well_formed(bytes, kModelGraph, kLength, is_graph);
}

}  // namespace quira::ocr
