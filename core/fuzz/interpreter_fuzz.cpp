// The content interpreter on arbitrary content bytes with a fixed set of
// resources (simple, standard, composite, vertical and Type 3 fonts, tiling
// and shading patterns, a named colour space, a shading and an XObject
// name), split into two segments that share one state. Nothing may crash,
// and the bounds must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content/interpreter.h"
#include "pdf/document.h"

namespace {

using quira::Dictionary;
using quira::PdfObject;

PdfObject n(const char* text) { return PdfObject::name(text); }
PdfObject i(std::int64_t v) { return PdfObject::integer(v); }

PdfObject resources() {
  // With FirstChar 32, Widths gives code 32 the width 250, 33 gets 500, 34 gets -3.5, and 35 meets
  // a name where a number belongs. There is no LastChar, so only the array's length ends the
  // range.
  Dictionary simple{{"Subtype", n("Type1")}, {"BaseFont", n("Custom")}, {"FirstChar", i(32)},
                    {"Widths", PdfObject::array({i(250), i(500), PdfObject::real(-3.5), n("x")})}};
  Dictionary standard{{"Subtype", n("TrueType")}, {"BaseFont", n("Times-Bold")}};
  // W uses both of its forms: 1 [500 600] sets CIDs 1 and 2 one by one, while 10 4000000000 300
  // gives a single width to almost four billion CIDs. Storing that range entry by entry would
  // exhaust time or memory.
  Dictionary descendant{{"Subtype", n("CIDFontType2")},
                        {"DW", i(900)},
                        {"W", PdfObject::array({i(1), PdfObject::array({i(500), i(600)}), i(10), i(4000000000),
                                                i(300)})},
                        {"DW2", PdfObject::array({i(880), i(-1000)})}};
  Dictionary h{{"Subtype", n("Type0")}, {"Encoding", n("Identity-H")},
               {"DescendantFonts", PdfObject::array({PdfObject::dict(descendant)})}};
  // Starting from h makes F3 and F4 differ only in Encoding, so the same descendant serves
  // horizontal and vertical writing.
  Dictionary v = h;
  v.set("Encoding", n("Identity-V"));
  Dictionary t3{{"Subtype", n("Type3")}, {"FirstChar", i(0)}, {"Widths", PdfObject::array({i(1000)})},
                {"FontMatrix", PdfObject::array({PdfObject::real(0.001), i(0), i(0), PdfObject::real(0.001), i(0), i(0)})}};
  // F6 is an integer, so content that selects it finds a name that exists but holds no font
  // dictionary.
  Dictionary fonts{{"F1", PdfObject::dict(simple)}, {"F2", PdfObject::dict(standard)}, {"F3", PdfObject::dict(h)},
                   {"F4", PdfObject::dict(v)}, {"F5", PdfObject::dict(t3)}, {"F6", i(3)}};
  // PaintType 2 means the pattern has no colour of its own and takes it from the operands that
  // select it. This is a plain dictionary, not a stream, so there is no cell content.
  Dictionary tiling{{"PatternType", i(1)}, {"PaintType", i(2)},
                    {"BBox", PdfObject::array({i(0), i(0), i(10), i(10)})}, {"XStep", i(10)}, {"YStep", i(10)},
                    {"Matrix", PdfObject::array({i(1), i(0), i(0), i(1), i(0), i(0)})}};
  Dictionary shading_pattern{{"PatternType", i(2)}, {"Shading", PdfObject::dict(Dictionary{{"ShadingType", i(2)}})}};
  Dictionary patterns{{"P1", PdfObject::dict(tiling)}, {"P2", PdfObject::dict(shading_pattern)}};
  Dictionary spaces{{"CS1", PdfObject::array({n("ICCBased"), PdfObject::dict(Dictionary{{"N", i(3)}})})},
                    {"CS2", n("DeviceCMYK")}};
  Dictionary shadings{{"Sh1", PdfObject::dict(Dictionary{{"ShadingType", i(2)}})}};
  Dictionary xobjects{{"X1", PdfObject::stream(Dictionary{{"Subtype", n("Form")}}, {})}};
  Dictionary out{{"Font", PdfObject::dict(fonts)},
                 {"Pattern", PdfObject::dict(patterns)},
                 {"ColorSpace", PdfObject::dict(spaces)},
                 {"Shading", PdfObject::dict(shadings)},
                 {"XObject", PdfObject::dict(xobjects)}};
  return PdfObject::dict(std::move(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first call and const, so later inputs reuse the same document and resources
  // without paying for them again.
  static const quira::Document doc = quira::Document::create();
  static const PdfObject res = resources();
  quira::ContentStreamInterpreter interp(doc, res);
  quira::InterpState state;
  quira::DisplayList list;
  // Five bytes split into two and three; a single byte leaves the first segment empty. Saves still
  // open and operands still pending at the cut carry over through state.
  std::size_t half = size / 2;
  interp.interpret_segment(quira::ByteView(data, half), state, list);
  interp.interpret_segment(quira::ByteView(data + half, size - half), state, list);
  if (state.save_stack.size() > quira::graphics::kMaxSaveDepth) std::abort();
  if (state.operands.size() > quira::graphics::kMaxOperands) std::abort();
  if (list.size() > quira::graphics::kMaxDisplayListEntries) std::abort();
  for (const auto& command : list) {
    if (const auto* text = command.text_if()) {
      // The three lists run in parallel, one entry per code; two comparisons are enough to show
      // that all three lengths match.
      if (text->advances.size() != text->codes.size() || text->codes.size() != text->glyph_ids.size()) std::abort();
    }
  }
  return 0;
}
