// Blanking a span's operators, shifting content below a height and the
// names a stream paints with Do.
#include <gtest/gtest.h>

#include "text_edit/blank.h"
#include "text_edit/do_names.h"
#include "text_edit/shift.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

TEST(BlankTextOps, ThreePassesAndNoCandidate) {
  Document doc = Document::create();
  const FontTable fonts = testing::table_of(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")},
                                                  {"F2", testing::simple_font(doc, "Courier", "WinAnsiEncoding")}});
  struct Case {
    std::string stream, text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // First pass: one operator shows it; the advance of "Hello" is kept.
      {"BT /F1 12 Tf 100 700 Td (Hello) Tj (!) Tj ET", " Hello ", "BT /F1 12 Tf 100 700 Td [-2278] TJ (!) Tj ET"},
      {"BT /F1 12 Tf 100 700 Td [(Hel) -50 (lo)] TJ ET", "Hello", "BT /F1 12 Tf 100 700 Td [-2328] TJ ET"},
      // Second pass: Hel and lo together.
      {"BT /F1 12 Tf 100 700 Td (Hel) Tj (lo) Tj (x) Tj ET", "Hello",
       "BT /F1 12 Tf 100 700 Td [-1500] TJ [-778] TJ (x) Tj ET"},
      // Third pass: nothing shows the text; first to last candidate, what
      // lies between in another font included.
      {"BT /F1 12 Tf 100 700 Td (ab) Tj /F2 12 Tf (x) Tj /F1 12 Tf (cd) Tj ET", "zz",
       "BT /F1 12 Tf 100 700 Td [-1112] TJ /F2 12 Tf [-600] TJ /F1 12 Tf [-1056] TJ ET"},
      // A font the table lacks blanks to an empty string.
      {"BT /F9 12 Tf 100 700 Td (Hello) Tj ET", "Hello", "BT /F9 12 Tf 100 700 Td () Tj ET"},
      // No candidate: another font, or beyond 1.8 (0.15 x 12) of the position.
      {"BT /F2 12 Tf 100 700 Td (Hello) Tj ET", "Hello", std::nullopt},
      {"BT /F1 12 Tf 101.9 700 Td (Hello) Tj ET", "Hello", std::nullopt},
      {"BT /F1 12 Tf 100 701.9 Td (Hello) Tj ET", "Hello", std::nullopt},
      {"q Q", "Hello", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string_view font = c.stream.find("/F9") != std::string::npos ? "F9" : "F1";
    EXPECT_EQ(blank_text_ops_at_position(c.stream, fonts, font, 12, 100, 700, c.text), c.expected) << c.stream;
  }
  // The spaceless comparison of the run search is not used here.
  EXPECT_EQ(blank_text_ops_at_position("BT /F1 12 Tf (He) Tj (llo) Tj (W) Tj ET", fonts, "F1", 12, 0, 0, "Hel loW"),
            "BT /F1 12 Tf [-1278] TJ [-1000] TJ [-944] TJ ET")
      << "no run matches, so first to last candidate";
}

TEST(ShiftContentYBelow, RewritesOnlyWhatLiesBelow) {
  const std::pair<std::string, std::string> cases[] = {
      {"100 50 m 200 50 l S", "100 30 m 200 30 l S"},
      {"100 60 m 200 60.5 l S", "100 60 m 200 60.5 l S"},  // at the threshold: stays
      {"10 70 100 20 re f 10 40 100 20 re f", "10 70 100 20 re f 10 20 100 20 re f"},
      {"0 10 5 20 10 70 c 1 40 2 80 v 3 59.5 4 59 y", "0 -10 5 0 10 70 c 1 20 2 80 v 3 39.5 4 39 y"},
      {"q 1 0 0 1 0 40 cm /Im0 Do Q", "q 1 0 0 1 0 20 cm /Im0 Do Q"},
      // T* to 56 becomes a Td that carries the shift.
      {"BT 14 TL 72 70 Td (a) Tj T* (b) Tj ET", "BT 14 TL 72 70 Td (a) Tj 0 -34 Td (b) Tj ET"},
      // Below, then back above: dy taken off, then put back on.
      {"BT 72 50 Td (a) Tj 0 20 Td (b) Tj ET", "BT 72 30 Td (a) Tj 0 40 Td (b) Tj ET"},
      // After a shifted Tm, a Td that stays below is left as it is.
      {"BT 1 0 0 1 72 50 Tm (a) Tj 0 -14 Td (b) Tj ET", "BT 1 0 0 1 72 30 Tm (a) Tj 0 -14 Td (b) Tj ET"},
      {"BT 72 70 Td 0 -14 TD (a) Tj T* (b) Tj ET", "BT 72 70 Td 0 -34 TD (a) Tj T* (b) Tj ET"},
      // BT starts the line at 0 again, below the threshold but not displaced.
      {"BT 0 -20 Td ET BT 0 100 Td ET", "BT 0 -40 Td ET BT 0 100 Td ET"},
      // Strings, names and arrays empty the operands; comments are skipped.
      {"10 (x) 40 m 10 /N 40 100 20 re [5 40] 0 d", "10 (x) 40 m 10 /N 40 100 20 re [5 40] 0 d"},
      {"% 10 40 m\n10 40.25 m", "% 10 40 m\n10 20.25 m"},
      {"10 << /A 1 >> 40 m", "10 << /A 1 >> 20 m"},
      {"1 2 3 re 5 c", "1 2 3 re 5 c"},  // too few operands
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shift_content_y_below(in, 60, 20), out) << in;
  EXPECT_EQ(shift_content_y_below("0 10 m", 60, -2.5), "0 12.5 m") << "a negative distance moves up";
}

TEST(ScanFormDoNames, NamesBeforeDo) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"/Fm0 Do q /Im1 Do Q /Fm0 Do", {"Fm0", "Im1", "Fm0"}},
      {"/Fm0 5 Do", {}},
      {"/Fm0 (x) Do", {}},
      {"/A /B Do", {"B"}},
      {"/A q Do", {}},
      {"% /X Do\n/Y Do", {"Y"}},
      {"/Fm0 Dox /Fm1\nDo", {"Fm1"}},
      {"/Caf\xC3\xA9 Do /Bad\xFF Do", {"Caf\xC3\xA9", "Bad\xEF\xBF\xBD"}},
      {"Do /", {}},
  };
  for (const auto& [stream, names] : cases) EXPECT_EQ(scan_form_do_names(stream), names) << stream;
}

}  // namespace
}  // namespace quira::text_edit
