// Positioned page text: origins, sizes, fonts, colours and links of the
// fragments, on pages made by our writer and by ghostscript, checked
// against pdftotext's word boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "convert/export_fixtures.h"
#include "convert/positioned_text.h"
#include "pdf/error.h"
#include "support/pdf_checks.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

using docx::extract_text_with_positions;
using docx::TextFragment;

// Without resources the page gets the defaults of add_page, which is where the tests below find
// /F1. Passing a resources object replaces them.
std::vector<TextFragment> fragments_of(const std::string& content, std::optional<PdfObject> resources = std::nullopt) {
  TestDoc t;
  t.add_page(content, std::move(resources));
  return extract_text_with_positions(t.doc, 0);
}

// The reported size is the Tf size times the scale of Tm and the CTM, and the origin passes
// through the same matrices. In the fourth case x is 2 * 10 + 100 = 120 and the size 2 * 10 = 20.
// In the second, the scaled size would be 0.06, and the plain Tf size of 12 is reported instead. A
// rise of 3 moves y from 50 to 53.
TEST(PositionedText, SizeOriginAndRiseFollowTheMatrices) {
  struct Case {
    const char* content;
    double x, y, size;
  };
  const Case cases[] = {
      {"BT /F1 12 Tf 2 0 0 2 50 60 Tm (a) Tj ET", 50, 60, 24},
      {"BT /F1 12 Tf 0.005 0 0 0.005 50 60 Tm (a) Tj ET", 50, 60, 12},
      {"BT /F1 10 Tf 3 Ts 40 50 Td (a) Tj ET", 40, 53, 10},
      // The size is in user space, as the advances and the origin are.
      {"2 0 0 2 100 100 cm BT /F1 10 Tf 10 20 Td (a) Tj ET", 120, 140, 20},
      {"0.5 0 0 0.5 0 0 cm BT /F1 1 Tf 24 0 0 24 100 200 Tm (a) Tj ET", 50, 100, 12},
  };
  for (const Case& c : cases) {
    const auto f = fragments_of(c.content);
    ASSERT_EQ(f.size(), 1u) << c.content;
    EXPECT_NEAR(f[0].x, c.x, 1e-9) << c.content;
    EXPECT_NEAR(f[0].y, c.y, 1e-9) << c.content;
    EXPECT_NEAR(f[0].font_size, c.size, 1e-9) << c.content;
  }
}

// Helvetica's "Hello" is 2278 thousandths of an em: 27.336 points at 12,
// however the 12 is split between Tf, Tm and the CTM.
TEST(PositionedText, AdvancesSizeAndTurnAreInUserSpace) {
  // Rotation is in degrees, counterclockwise. The matrix 0 12 -12 0 turns the baseline straight
  // up, giving 90, and still scales by 12, so neither size nor width may change with the turn.
  struct Case {
    const char* content;
    double size, rotation;
  };
  const Case cases[] = {
      {"BT /F1 12 Tf 72 700 Td (Hello) Tj ET", 12, 0},
      {"BT /F1 1 Tf 12 0 0 12 72 700 Tm (Hello) Tj ET", 12, 0},
      {"2 0 0 2 0 0 cm BT /F1 1 Tf 6 0 0 6 36 350 Tm (Hello) Tj ET", 12, 0},
      {"BT /F1 1 Tf 0 12 -12 0 300 300 Tm (Hello) Tj ET", 12, 90},
      {"0.7071 0.7071 -0.7071 0.7071 0 0 cm BT /F1 12 Tf 300 0 Td (Hello) Tj ET", 12, 45},
  };
  for (const Case& c : cases) {
    const auto f = fragments_of(c.content);
    ASSERT_EQ(f.size(), 1u) << c.content;
    // The tolerances here are wider than in the test above because 0.7071 is a rounded cosine,
    // which makes the last case's scale slightly less than 1.
    EXPECT_NEAR(docx::derived_width(f[0]), 27.336, 0.01) << c.content;
    EXPECT_NEAR(f[0].font_size, c.size, 0.01) << c.content;
    EXPECT_NEAR(f[0].rotation, c.rotation, 0.01) << c.content;
  }
}

// Four strings are shown and three fragments remain. <0101> decodes to replacement characters
// alone and is dropped, whereas <0102> has one real letter and keeps its replacement character
// too. A lone space also counts as text.
TEST(PositionedText, ReplacementOnlyTextIsDroppedAndInvisibleTextKept) {
  // Code 1 maps to U+FFFD, code 2 to "a".
  TestDoc t;
  const ObjectId cmap = t.doc.add_object(PdfObject::stream(
      {}, to_bytes("begincmap\n2 beginbfchar\n<01> <FFFD>\n<02> <0061>\nendbfchar\nendcmap\n")));
  PdfObject font = PdfObject::dict({{"Type", PdfObject::name("Font")},
                                    {"Subtype", PdfObject::name("Type1")},
                                    {"BaseFont", PdfObject::name("Helvetica")},
                                    {"ToUnicode", PdfObject::reference(cmap)}});
  t.add_page("BT /F9 10 Tf 10 10 Td <0101> Tj <0102> Tj ( ) Tj 3 Tr (x) Tj ET",
             PdfObject::dict({{"Font", PdfObject::dict({{"F9", font}, {"F1", standard_fonts().get("Font")->get("F1")->clone()}})}}));
  const auto f = extract_text_with_positions(t.doc, 0);
  ASSERT_EQ(f.size(), 3u);
  // The literal is split because a hex escape takes in as many hex digits as follow, and the
  // letter a is one. The three bytes are U+FFFD in UTF-8.
  EXPECT_EQ(f[0].text, "\xEF\xBF\xBD" "a");
  EXPECT_EQ(f[1].text, " ");
  EXPECT_EQ(f[2].text, "x");  // render mode 3, as an OCR layer draws
}

TEST(PositionedText, FontNamesAndFlagsComeFromTheResources) {
  auto font = [](const char* base) {
    return PdfObject::dict({{"Type", PdfObject::name("Font")}, {"Subtype", PdfObject::name("Type1")},
                            {"BaseFont", PdfObject::name(base)}});
  };
  TestDoc t;
  // Fx1 is the form's own font, absent from the page's /Font.
  Dictionary form_dict{{"Type", PdfObject::name("XObject")},
                       {"Subtype", PdfObject::name("Form")},
                       {"BBox", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(612),
                                                  PdfObject::integer(792)})},
                       {"Resources", PdfObject::dict({{"Font", PdfObject::dict({{"Fx1", font("Helvetica-Bold")}})}})}};
  const ObjectId form = t.doc.add_object(PdfObject::stream(std::move(form_dict), to_bytes("BT /Fx1 10 Tf (d) Tj ET")));
  const PdfObject resources = PdfObject::dict({{"Font", PdfObject::dict({{"A", font("ABCDEF+Arial-BoldMT")},
                                                                        {"B", font("XYZABC+Calibri-Light")},
                                                                        {"C", font("Futura-CondensedMedium")}})},
                                               {"XObject", PdfObject::dict({{"X1", PdfObject::reference(form)}})}});
  t.add_page("BT /A 10 Tf (a) Tj /B 10 Tf (b) Tj /C 10 Tf (c) Tj ET /X1 Do", resources);
  const auto f = extract_text_with_positions(t.doc, 0);
  ASSERT_EQ(f.size(), 4u);
  // The subset prefix and the style suffix both leave the name, and the style survives as the bold
  // flag alone.
  EXPECT_EQ(f[0].font_name, "Arial");
  EXPECT_TRUE(f[0].bold);
  EXPECT_FALSE(f[0].italic);
  // Light is not a style the flags can express, so it stays in the name, with the hyphen turned
  // into a space. CondensedMedium below is kept the same way.
  EXPECT_EQ(f[1].font_name, "Calibri Light");
  EXPECT_FALSE(f[1].bold);
  EXPECT_EQ(f[2].font_name, "Futura CondensedMedium");
  // The form's font is missing from the page's /Font, so the fragment carries the resource name.
  // The flags go with that name, which is why bold is false although the base font is
  // Helvetica-Bold.
  EXPECT_EQ(f[3].font_name, "Fx1");
  EXPECT_FALSE(f[3].bold);
}

TEST(PositionedText, InheritedResourcesGiveTheFontsFamily) {
  TestDoc t;
  // An explicit null keeps add_page from supplying its default resources. With those in place the
  // page would not need to inherit, and the test would show nothing.
  const ObjectId page = t.add_page("BT /F2 10 Tf (a) Tj ET", PdfObject::null());
  (void)page;
  // The fonts go on the page tree node, the parent from which a page without its own /Resources
  // takes them.
  t.doc.get_object_mut(t.doc.pages_dict().first)->dict_if()->set("Resources", standard_fonts());
  const auto f = extract_text_with_positions(t.doc, 0);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].font_name, "Arial");  // Helvetica-Bold, not the resource name F2
  EXPECT_TRUE(f[0].bold);
  EXPECT_EQ(f[0].text, "a");
}

// A link belongs to a fragment if its rectangle holds a probe point near the fragment's origin.
// Against a left edge at 100, a start at 99.6 is inside and one at 99.4 is outside, so the probe
// lies about half a point to the right. It also lies above the baseline, since 695 itself is below
// the rectangle's bottom at 700.
TEST(PositionedText, LinksCoverFragmentsByTheProbePoint) {
  TestDoc t;
  const ObjectId page = t.add_page(
      "BT /F1 20 Tf 1 0 0 1 99.6 695 Tm (in) Tj 1 0 0 1 99.4 695 Tm (out) Tj "
      "1 0 0 1 300 500 Tm (two) Tj 1 0 0 1 300 300 Tm (bom) Tj ET");
  t.add_link(page, {100, 700, 200, 720}, PdfObject::string("https://a.example/"));
  t.add_link(page, {290, 490, 400, 520}, PdfObject::string("https://first.example/"));
  // This rectangle surrounds the previous one, so both cover "two". The link added first wins,
  // whatever the sizes.
  t.add_link(page, {280, 480, 410, 530}, PdfObject::string("https://second.example/"));
  // The explicit length of 4 is needed because the string contains a zero byte, at which a plain C
  // string would end. The bytes are a UTF-16 byte order mark and the letter h, and such a URI is
  // reported as no link.
  t.add_link(page, {290, 290, 400, 320}, PdfObject::string(std::string("\xFE\xFF\x00h", 4)));
  const auto f = extract_text_with_positions(t.doc, 0);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].link_uri, "https://a.example/");
  EXPECT_FALSE(f[1].link_uri);
  EXPECT_EQ(f[2].link_uri, "https://first.example/");
  EXPECT_FALSE(f[3].link_uri);
}

TEST(PositionedText, ColourIsClampedAndRounded) {
  const auto f = fragments_of("BT 1.2 -0.1 0.5 rg /F1 10 Tf (a) Tj ET");
  ASSERT_EQ(f.size(), 1u);
  // 1.2 is clamped to 1 and -0.1 to 0 before scaling, and 0.5 * 255 = 127.5 rounds up to 128.
  EXPECT_EQ(f[0].color, (std::array<std::uint8_t, 3>{255, 0, 128}));
}

TEST(PositionedText, PageIndexAndFragmentCountAreBounded) {
  TestDoc t;
  t.add_page("BT /F1 10 Tf (a) Tj ET");
  try {
    // Page indices start at 0, so 1 is just past the end while the document has one page. After
    // the second add_page the same index is valid, and the call further down fails for its
    // fragment count instead.
    extract_text_with_positions(t.doc, 1);
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
  }
  std::string many = "BT /F1 1 Tf ";
  // The loop includes the limit itself and so writes one fragment too many, the smallest count
  // that must be refused.
  for (std::size_t i = 0; i <= docx::kMaxFragmentsPerPage; ++i) many += "(a) Tj ";
  t.add_page(many + "ET");
  try {
    extract_text_with_positions(t.doc, 1);
    FAIL() << "no error";
  } catch (const PdfError& e) {
    // The message counts pages from 1, so index 1 is reported as page 2.
    EXPECT_EQ(e.message(), "Page 2 has more than 100000 text fragments");
  }
}

TEST(FontNames, SubsetPrefixFlagsAndFamilies) {
  EXPECT_EQ(docx::strip_subset_prefix("ABCDEF+Arial"), "Arial");
  // A prefix is six capital letters and a plus sign, and it is removed only if a name remains
  // after it. The lower case b in the next line is enough to make it part of the name.
  EXPECT_EQ(docx::strip_subset_prefix("ABCDEF+"), "ABCDEF+");
  EXPECT_EQ(docx::strip_subset_prefix("AbCDEF+Arial"), "AbCDEF+Arial");
  // The pair is bold first, then italic. Semibold counts as bold, and the word is found in the
  // middle of a name and in lower case as well.
  EXPECT_EQ(docx::font_style_flags("Arial-BoldMT"), std::pair(true, false));
  EXPECT_EQ(docx::font_style_flags("Helvetica-BoldOblique"), std::pair(true, true));
  EXPECT_EQ(docx::font_style_flags("SemiboldCondensed"), std::pair(true, false));
  // A style word is removed at the end of a name, so "Bold-Face" is left alone, and "Bold" stays
  // because nothing would remain. Well-known PostScript names map to the family a word processor
  // knows, as Helvetica-BoldOblique does to Arial, yet Helvetica-Narrow-Bold gives plain
  // Helvetica.
  const std::pair<const char*, const char*> families[] = {
      {"ABCDEF+MyriadPro-Bold", "MyriadPro"}, {"Arial-Bold", "Arial"},
      {"Helvetica-Narrow-Bold", "Helvetica"},  {"Garamond Premier Pro,Italic", "Garamond Premier Pro"},
      {"Bold", "Bold"},                        {"F1", "F1"},
      {"", ""},                                {"Helvetica-BoldOblique", "Arial"},
      {"TimesNewRomanPS-BoldItalicMT", "Times New Roman"}, {"CourierNewPS-ItalicMT", "Courier New"},
      {"Calibri,BoldItalic", "Calibri"},       {"CambriaMath", "Cambria Math"},
      {"SegoeUI-BoldItalic", "Segoe UI"},      {"TrebuchetMS-Italic", "Trebuchet MS"},
      {"Calibri", "Calibri"},                  {"Bold-Face", "Bold-Face"},
  };
  for (const auto& [name, family] : families) EXPECT_EQ(docx::clean_font_name(name), family) << name;
}

// pdftotext -bbox words: text, xMin, xMax, yMax (from the top).
struct BoxWord {
  std::string text;
  // These y values grow downwards from the top of the page, the opposite of the fragments' y, and
  // must be subtracted from the page height before the two are compared.
  double x_min = 0, x_max = 0, y_max = 0;
};

std::vector<BoxWord> bbox_words(const std::filesystem::path& pdf) {
  std::vector<BoxWord> words;
  if (!require_program("pdftotext")) return words;
  // Errors are merged into the output so that a failed run shows its reason in the exit code check
  // below.
  const CommandResult r = run_command("pdftotext -bbox '" + pdf.string() + "' - 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    double x_min, y_min, x_max, y_max;
    char text[512];
    // Lines that are not words fail the match and are skipped. The width of 511 leaves room for
    // the terminating zero in the buffer. Entities are not decoded, so text compared through this
    // function should avoid ampersands and angle brackets.
    if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%511[^<]", &x_min,
                    &y_min, &x_max, &y_max, text) == 5)
      words.push_back({text, x_min, x_max, y_max});
  }
  return words;
}

void expect_fragments_match_pdftotext(const std::filesystem::path& pdf, double page_height) {
  const Document doc = Document::from_bytes(to_bytes(read_file(pdf)));
  const auto fragments = extract_text_with_positions(doc, 0);
  const auto words = bbox_words(pdf);
  ASSERT_FALSE(fragments.empty());
  std::size_t checked = 0;
  for (const TextFragment& f : fragments) {
    std::istringstream in(f.text);
    std::string first;
    // A fragment that starts with a space has its origin at the space, not at the first word, and
    // cannot be compared. The extraction is tested first, so front() is not reached for an empty
    // text.
    if (!(in >> first) || f.text.front() == ' ') continue;
    const BoxWord* best = nullptr;
    for (const BoxWord& w : words) {
      // The same word may occur several times on a page, so the one whose left edge is nearest is
      // taken. Only x decides, and the vertical check then applies to that word.
      if (w.text == first && (!best || std::fabs(w.x_min - f.x) < std::fabs(best->x_min - f.x))) best = &w;
    }
    ASSERT_NE(best, nullptr) << first;
    EXPECT_LE(std::fabs(best->x_min - f.x), 0.5) << first;
    // The box bottom sits a descent below the baseline.
    EXPECT_LE(std::fabs((page_height - best->y_max) - f.y), 0.25 * f.font_size) << first;
    // A one-word fragment ends where the word does: the advances are in
    // the same space as the origin.
    if (f.text == first) {
      EXPECT_LE(std::fabs(best->x_max - (f.x + docx::derived_width(f))), 0.5) << first;
    }
    ++checked;
  }
  // Guards against a pass in which nearly all fragments were skipped. Pages given to this function
  // need at least four fragments that begin with a word.
  EXPECT_GE(checked, 4u);
}

TEST(PositionedTextOracle, FragmentsStartWherePdftotextPutsTheirWords) {
  TempDir dir;
  TestDoc t;
  t.add_page(
      "BT /F1 12 Tf 72 700 Td (Quarterly report) Tj 0 -20 Td (Revenue rose) Tj ET "
      "BT /F2 18 Tf 1 0 0 1 300 500 Tm (Heading) Tj /F3 9 Tf 1 0 0 1 72 400 Tm (small italic) Tj ET "
      "1 0 0 1 50 0 cm BT /F1 10 Tf 100 200 Td (Shifted) Tj ET");
  expect_fragments_match_pdftotext(save_pdf(t.doc, dir, "ours.pdf"), 792);
  // Word processors' habit: 1 Tf with the size in Tm, under a scaling CTM.
  TestDoc scaled;
  // Under the halving CTM, a Tm scale of 28 is 14 points and x = 144 is 72. The -3000 in TJ moves
  // right by three ems, 42 points, so pdftotext sees two separate words.
  scaled.add_page(
      "BT /F1 1 Tf 12 0 0 12 72 700 Tm (Scaled) Tj 12 0 0 12 140 700 Tm (matrix) Tj ET "
      "0.5 0 0 0.5 0 0 cm BT /F2 1 Tf 28 0 0 28 144 900 Tm (Halved) Tj 28 0 0 28 144 800 Tm [(Kerned) -3000 (apart)] TJ ET");
  expect_fragments_match_pdftotext(save_pdf(scaled.doc, dir, "scaled.pdf"), 792);

  // The ghostscript part comes last so that leaving here skips nothing else.
  if (!require_program("gs")) return;
  // The page size is set explicitly because the comparison flips y with a height of 792.
  write_file(dir.file("text.ps"),
             "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
             "/Helvetica findfont 12 scalefont setfont 72 700 moveto (Quarterly report) show\n"
             "72 680 moveto (Revenue rose sharply) show\n"
             "/Times-Bold findfont 20 scalefont setfont 200 500 moveto (Heading) show\n"
             "/Courier findfont 9 scalefont setfont 72 300 moveto (fixed pitch) show\nshowpage\n");
  const CommandResult r = run_command("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o '" + dir.file("gs.pdf").string() +
                                      "' '" + dir.file("text.ps").string() + "' 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  expect_fragments_match_pdftotext(dir.file("gs.pdf"), 792);
}

// Codes outside /FirstChar../LastChar advance the descriptor's /MissingWidth
// (0 without one), so the words after them sit where pdftotext puts them.
TEST(PositionedTextOracle, CodesOutsideTheWidthsAdvanceTheMissingWidth) {
  struct Case {
    const char* name;
    bool descriptor;
    std::optional<int> missing_width;
  };
  const Case cases[] = {{"no descriptor", false, std::nullopt}, {"descriptor without it", true, std::nullopt},
                        {"descriptor with 250", true, 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestDoc t;
    // One width for each code from 65 to 122, all 500. At 12 points A and B advance 6 points each,
    // and code 1 lies below the range.
    std::vector<PdfObject> widths(122 - 65 + 1, PdfObject::integer(500));
    PdfObject font = PdfObject::dict({{"Type", PdfObject::name("Font")},
                                      {"Subtype", PdfObject::name("Type1")},
                                      {"BaseFont", PdfObject::name("Helvetica")},
                                      {"FirstChar", PdfObject::integer(65)},
                                      {"LastChar", PdfObject::integer(122)},
                                      {"Widths", PdfObject::array(std::move(widths))}});
    if (c.descriptor) {
      PdfObject descriptor = PdfObject::dict({{"Type", PdfObject::name("FontDescriptor")},
                                              {"FontName", PdfObject::name("Helvetica")},
                                              {"Flags", PdfObject::integer(32)}});
      if (c.missing_width) descriptor.as_dict().set("MissingWidth", PdfObject::integer(*c.missing_width));
      font.as_dict().set("FontDescriptor", PdfObject::reference(t.doc.add_object(std::move(descriptor))));
    }
    // The doubled backslashes leave \001 for the PDF string, where it is an octal escape for code
    // 1.
    t.add_page("BT /F9 12 Tf 72 700 Td (AB\\001\\001\\001\\001\\001\\001) Tj (Next) Tj ET",
               PdfObject::dict({{"Font", PdfObject::dict({{"F9", std::move(font)}})}}));
    const auto path = save_pdf(t.doc, dir, "widths.pdf");
    const auto fragments = extract_text_with_positions(t.doc, 0);
    ASSERT_FALSE(fragments.empty());
    const TextFragment& last = fragments.back();
    // 72 is the start and 12 the advance of A and B. With a /MissingWidth of 250 the six codes add
    // 6 * 3 = 18 points, so "Next" starts at 102, and otherwise at 84.
    EXPECT_NEAR(last.x, 72 + 12 + 6 * 0.012 * c.missing_width.value_or(0), 1e-6);
    if (!require_program("pdftotext")) return;
    const CommandResult r = run_command("pdftotext -bbox '" + path.string() + "' - 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::istringstream in(r.output);
    // The last word ends at "Next"'s end, whatever it joined.
    double x_max = 0;
    // Each matching line overwrites x_max, so the last word's right edge remains. Without a
    // missing width nothing separates "AB" from "Next" and pdftotext may join them, which is why
    // the text is not compared.
    for (std::string line; std::getline(in, line);) {
      double a, b, xm, d;
      if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">", &a, &b, &xm, &d) == 4)
        x_max = xm;
    }
    EXPECT_NEAR(last.x + docx::derived_width(last), x_max, 0.5);
  }
}

}  // namespace
}  // namespace quira::testing
