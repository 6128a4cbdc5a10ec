// CMaps of composite fonts (cutting strings into codes, codes to CIDs), the
// built-in CMap resources, and the CID-to-Unicode tables of the Adobe
// character collections. Both built-in sets are parsed once per process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/object.h"

namespace quira {

struct Codespace {
  std::array<std::uint8_t, 4> low{};
  std::array<std::uint8_t, 4> high{};
  std::uint8_t num_bytes = 1;
};

struct CidRange {
  std::uint32_t start, end, first;
};

struct CMapTables {
  std::vector<CidRange> ranges;  // by start code, stable
  std::unordered_map<std::uint32_t, std::uint32_t> singles;
};

class CMap {
 public:
  struct Code {
    std::uint32_t code;
    std::uint8_t length;
    friend bool operator==(const Code&, const Code&) = default;
  };

  static CMap parse_at_depth(ByteView text, unsigned depth);
  static CMap predefined_at_depth(std::string_view name, unsigned depth);
  static CMap identity(std::uint8_t wmode);

  std::vector<Code> decode(ByteView bytes) const;
  std::uint32_t cid_for_code(std::uint32_t code) const;

  std::vector<Codespace> codespaces;
  std::shared_ptr<const CMapTables> tables = std::make_shared<const CMapTables>();
  std::shared_ptr<const CMap> parent;
  std::uint8_t wmode = 0;
  bool is_identity = false;
  bool is_unicode = false;
};

class CidToUnicode {
 public:
  // Japan1, GB1, CNS1, Korea1 and KR; none for any other ordering.
  static std::shared_ptr<const CidToUnicode> for_ordering(std::string_view ordering);
  static CidToUnicode parse(ByteView text);

  std::optional<char32_t> unicode_for_cid(std::uint32_t cid) const;

  std::vector<CidRange> ranges;  // (first CID, last CID, first scalar)
  std::unordered_map<std::uint32_t, char32_t> singles;
};

namespace glyphmap {

struct CmapToken {
  enum class Kind { Hex, Int, Name, Word };
  Kind kind;
  std::string text;   // Hex: the bytes; Name, Word: the text
  std::int64_t value = 0;  // Int
};

std::vector<CmapToken> cmap_tokens(ByteView text);
// The inflated text of a built-in resource, or none.
std::optional<Bytes> bundled_cmap_source(std::string_view name);
// The first UTF-16BE character of the bytes; none for an unpaired surrogate.
std::optional<char32_t> first_utf16be_char(std::string_view bytes);

}  // namespace glyphmap
}  // namespace quira
