// Small builders for the objects the colour tests need: numbers, arrays,
// dictionaries and function streams, placed in a Document when a test
// needs references.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/document.h"
#include "pdf/object.h"

namespace quira::testing {

inline PdfObject num(double v) { return PdfObject::real(v); }
inline PdfObject integer(std::int64_t v) { return PdfObject::integer(v); }
inline PdfObject name(std::string n) { return PdfObject::name(std::move(n)); }
inline PdfObject arr(std::initializer_list<PdfObject> items) { return PdfObject::array(PdfObject::Array(items)); }
inline PdfObject nums(std::initializer_list<double> values) {
  PdfObject::Array a;
  for (double v : values) a.push_back(PdfObject::real(v));
  return PdfObject::array(std::move(a));
}
inline PdfObject dict(std::initializer_list<std::pair<std::string_view, PdfObject>> pairs) {
  return PdfObject::dict(Dictionary(pairs));
}
inline PdfObject stream(std::initializer_list<std::pair<std::string_view, PdfObject>> pairs, std::string_view data) {
  return PdfObject::stream(Dictionary(pairs), Bytes(data.begin(), data.end()));
}

// A calculator function without Domain and Range: the result is the stack.
inline PdfObject calculator(std::string_view program) { return stream({{"FunctionType", integer(4)}}, program); }
inline PdfObject calculator(std::string_view program, PdfObject domain, PdfObject range) {
  return stream({{"FunctionType", integer(4)}, {"Domain", std::move(domain)}, {"Range", std::move(range)}}, program);
}
// An exponential function over 0..1 from c0 to c1 with exponent 1.
inline PdfObject exponential(PdfObject c0, PdfObject c1, double n = 1) {
  return dict({{"FunctionType", integer(2)}, {"Domain", nums({0, 1})}, {"C0", std::move(c0)}, {"C1", std::move(c1)},
               {"N", num(n)}});
}

// Packs values most significant bit first, as mesh data is read.
class BitWriter {
 public:
  void put(std::uint64_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<char>(0x80 >> used_);
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  unsigned used_ = 0;
};

}  // namespace quira::testing
