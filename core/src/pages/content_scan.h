// A coarse content-stream scanner for the optimiser: numbers, names and
// operators, with strings, arrays and dictionaries each taken whole as one
// opaque token. It finds where images are drawn without running the
// interpreter; nothing here parses operands.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "pdf/object.h"

namespace quira::compress {

struct CsNumber {
  double value;
  friend bool operator==(const CsNumber&, const CsNumber&) = default;
};
struct CsName {
  std::string text;  // without the slash; #xx escapes kept as written
  friend bool operator==(const CsName&, const CsName&) = default;
};
struct CsOperator {
  std::string text;  // also true, false and null
  friend bool operator==(const CsOperator&, const CsOperator&) = default;
};
struct CsOther {  // a string, hex string, array or dictionary
  friend bool operator==(const CsOther&, const CsOther&) = default;
};
using CsToken = std::variant<CsNumber, CsName, CsOperator, CsOther>;

// The tokens in stream order. Never fails; a comment without a line end
// after it ends the scan.
std::vector<CsToken> tokenize_content_stream(ByteView content);
// The same tokens handed over one at a time, for callers that keep only a
// few of them: a page's content can hold hundreds of millions.
void scan_content_stream(ByteView content, const std::function<void(CsToken&&)>& emit);

}  // namespace quira::compress
