// PDF functions driven by arbitrary bytes: the first bytes choose the type
// and its numbers, the rest is a calculator program or sample data. Parsing
// and evaluation (NaN, infinite and huge inputs included) must never crash,
// trap or run away.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "content/function.h"
#include "pdf/document.h"

namespace {

using quira::PdfObject;

// Takes bytes off the front of the input. Once it is empty, byte() returns 0 without moving, so
// callers need no length checks, and every later number() is NaN because tag 0 selects that case.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Uses two bytes, a tag and a signed value. Five of the eight tag remainders give an ordinary
  // fraction from -8 to 7.9375: tag 3 with byte 0xF0 gives -16 / 16 = -1.
  double number() {
    std::uint8_t tag = byte();
    int raw = static_cast<std::int8_t>(byte());
    switch (tag % 8) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity() * (raw < 0 ? -1 : 1);
      case 2: return raw * 1e18;
      default: return raw / 16.0;
    }
  }
  PdfObject numbers(std::size_t count) {
    PdfObject::Array a;
    for (std::size_t i = 0; i < count; ++i) a.push_back(PdfObject::real(number()));
    return PdfObject::array(std::move(a));
  }
};

}  // namespace

// Each read decides what the following bytes mean, so adding or moving one changes what every
// saved input stands for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  quira::Document doc = quira::Document::create();
  // This is a local choice, not the PDF number: 0, 1, 2 and 3 become FunctionType 0, 2, 3 and 4. A
  // first byte of 6 gives 2, the stitching function.
  const std::uint8_t type = r.byte() % 4;
  const std::size_t inputs = r.byte() % 4 + 1;
  const std::size_t outputs = r.byte() % 5 + 1;
  quira::Dictionary dict;
  dict.set("Domain", r.numbers(2 * inputs));
  dict.set("Range", r.numbers(2 * outputs));
  PdfObject object;
  if (type == 0) {
    PdfObject::Array s;
    // A dimension can be 0 to 4, so empty sample tables occur too.
    for (std::size_t i = 0; i < inputs; ++i) s.push_back(PdfObject::integer(r.byte() % 5));
    dict.set("FunctionType", PdfObject::integer(0));
    dict.set("Size", PdfObject::array(std::move(s)));
    // The last two, 3 and 0, are depths that PDF does not allow for samples.
    static constexpr int kBits[] = {1, 2, 4, 8, 12, 16, 24, 32, 3, 0};
    dict.set("BitsPerSample", PdfObject::integer(kBits[r.byte() % 10]));
    if (r.byte() & 1) dict.set("Encode", r.numbers(2 * inputs));
    if (r.byte() & 1) dict.set("Decode", r.numbers(2 * outputs));
  } else if (type == 1) {
    dict.set("FunctionType", PdfObject::integer(2));
    dict.set("C0", r.numbers(outputs));
    dict.set("C1", r.numbers(outputs));
    dict.set("N", PdfObject::real(r.number()));
  } else if (type == 2) {
    // A stitching function of calculators over the same program, one of
    // which refers to the stitching function itself.
    quira::ObjectId self = doc.add_object(PdfObject::null());
    quira::Dictionary calc;
    calc.set("FunctionType", PdfObject::integer(4));
    // Copies the remaining bytes without consuming them, so the numbers read afterwards come from
    // the program's own text.
    std::string text(reinterpret_cast<const char*>(r.p), r.n);
    quira::ObjectId sub = doc.add_object(PdfObject::stream(calc, quira::Bytes(text.begin(), text.end())));
    dict.set("FunctionType", PdfObject::integer(3));
    PdfObject::Array fns{PdfObject::reference(sub), PdfObject::reference(sub)};
    if (r.byte() & 1) fns.push_back(PdfObject::reference(self));
    dict.set("Functions", PdfObject::array(std::move(fns)));
    // One bound and four Encode numbers suit two functions. When the reference to itself makes a
    // third, both arrays are too short for the list.
    dict.set("Bounds", r.numbers(1));
    dict.set("Encode", r.numbers(4));
    doc.set_object(self, PdfObject::dict(dict));
    object = PdfObject::reference(self);
  } else {
    dict.set("FunctionType", PdfObject::integer(4));
  }
  if (object.is_null()) {
    // The reader is not advanced here either: the evaluation inputs below are drawn from the same
    // bytes as the samples or program.
    quira::Bytes rest(r.p, r.p + r.n);
    object = type == 1 ? PdfObject::dict(std::move(dict)) : PdfObject::stream(std::move(dict), std::move(rest));
  }
  std::optional<quira::Function> f = quira::Function::parse(doc, object);
  if (!f) return 0;
  std::vector<double> in(inputs);
  std::vector<double> out;
  // The output vector is kept between rounds, so evaluation also meets one already filled. Eight
  // rounds of up to four inputs use at most 64 bytes.
  for (int round = 0; round < 8; ++round) {
    for (std::size_t i = 0; i < inputs; ++i) in[i] = r.number();
    f->eval_into(in, out);
  }
  return 0;
}
