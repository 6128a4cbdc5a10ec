#include "fonts/text_extract.h"

#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/filters/filters.h"

namespace quira::text {
namespace {

std::string extract(std::string_view content, const FontMap& fonts = {}) {
  return extract_text_with_fonts(as_bytes(content), fonts);
}

FontMap simple_font_named(const std::string& name) {
  return {{name, std::make_shared<FontInfo>()}};
}

TEST(PlainTextScan, TableOfContents) {
  struct Case {
    const char* content;
    const char* expected;
  };
  const Case cases[] = {
      {"BT /F1 12 Tf 72 700 Td (Hello) Tj 0 -14 Td (World) Tj ET", "Hello\nWorld"},
      {"[(Hel) -20 (lo) -250 (World)] TJ", "Hello World"},
      {"[(Hel) -20 (lo) -150 (World)] TJ", "HelloWorld"},
      {"[(tight) -160 (gap)] TJ", "tight gap"},
      {"[(a) -5000 -300 (b)] TJ", "a  b"},
      {"[(a) -1e5 (b) --300 (c) -2.5.3 (d) -300.5 (e)] TJ", "ab cd e"},
      {"/F 10 Tf 12 TL (a) Tj (b) ' (c) Tj", "a\nbc"},
      {"(a) Tj 1 2 (b) \" (c) Tj", "abc"},
      {"/Span <</ActualText (fi)>> BDC (f) Tj (i) Tj EMC (x) Tj", "fix"},
      {"/Span <</ActualText <FEFF00660069>>> BDC (f) Tj EMC", "fi"},
      {"/Span <</ActualText (a) /ActualText (b)>> BDC (x) Tj EMC", "b"},
      {"/P <</MCID 3>> BDC (a) Tj EMC", "a"},
      {"/S <</ActualText (X)>> BDC /Q BMC (a) Tj EMC (b) Tj EMC (c) Tj", "Xc"},
      {"/S <</ActualText (X) /Sub <</Deep (y)>> >> BDC (a) Tj EMC (c) Tj", "Xc"},
      {"<48> Tj", "H"},
      {"<48> 5 Tj", ""},
      {"[1 2] 0 d (x) Tj", "x"},
      {"(x) Tj (tail)  \n", "x"},
      {"(unterminated", ""},
      {"[(open) TJ", ""},
      // Operators without their operands, or with unreadable ones, move nothing.
      {"/F 10 Tf T* (a) Tj TD (b) Tj Tm (c) Tj", "abc"},
      {"/F 10 Tf 1 0 0 1 72 700 Tm (a) Tj 1 0 0 1 72 1.5.3 Tm (b) Tj 0 0 0 0 0 -Tm (c) Tj", "abc"},
      // Lines placed by Tm alone break where the baseline changes; glyphs
      // placed one by one along a line stay together unless a word gap
      // parts them. Without a font, a code is half the size wide.
      {"/F 10 Tf 1 0 0 1 72 700 Tm (end.) Tj 1 0 0 1 72 686.5 Tm (Next) Tj", "end.\nNext"},
      {"/F 10 Tf 1 0 0 1 72 700 Tm (a) Tj 1 0 0 1 77 700 Tm (b) Tj 1 0 0 1 82 +700 Tm (c) Tj "
       "1 0 0 1 90 700 Tm (d) Tj",
       "abc d"},
      {"(a\\)b\\\\c\\(d) Tj", "a)b\\c(d"},
      {"((nested)) Tj", "(nested)"},
      {"(\\101\\1012\\0503) Tj", "AA2(3"},
      {"(a\\\nb\\\r\nc\\q) Tj", "abcq"},
      {"<4 1 4>Tj", "A@"},
      {"<<>> (a) Tj", "a"},
      {"<</Weird (z)>> Tj", "z"},
      {"xBMC (a) Tj EMC", "a"},
      {"BT EMC EMC (a) Tj", "a"},
      {"  \n  ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract(c.content), c.expected) << c.content;
}

// Strings are set apart by where they start against where the text before
// them ends. Without a font a code is half the size wide: "ab" at size 10
// ends 10 units after its start.
TEST(PlainTextScan, StringsPlacedOnThePage) {
  struct Case {
    const char* what;
    const char* content;
    const char* expected;
  };
  const Case cases[] = {
      {"a logo's lowered letter", "BT /A 10 Tf (Te) Tj /B 10 Tf 10 -2 Td (X) Tj ET", "TeX"},
      {"a font change mid-word", "BT /A 10 Tf (fo) Tj /B 10 Tf 10 0 Td (nt) Tj ET", "font"},
      {"a word gap by Td", "BT /A 10 Tf (ab) Tj 13 0 Td (cd) Tj ET", "ab cd"},
      {"a superscript stays on its line", "BT /A 10 Tf (x) Tj /A 7 Tf 5 4 Td (2) Tj ET", "x2"},
      {"a new line by Td", "BT /A 10 Tf (ab) Tj 0 -12 Td (cd) Tj ET", "ab\ncd"},
      {"a jump back along the line", "BT /A 10 Tf 100 0 Td (ab) Tj -100 0 Td (cd) Tj ET", "ab\ncd"},
      {"cm moves the text", "BT /A 10 Tf (ab) Tj ET 1 0 0 1 0 -50 cm BT /A 10 Tf 10 50 Td (cd) Tj ET", "abcd"},
      {"Q restores the matrix",
       "q 1 0 0 1 0 -50 cm BT /A 10 Tf (ab) Tj ET Q BT /A 10 Tf 10 -50 Td (cd) Tj ET", "abcd"},
      {"rotated text runs on", "BT /A 10 Tf 0 1 -1 0 100 100 Tm (up) Tj (ward) Tj ET", "upward"},
      {"rotated lines break", "BT /A 10 Tf 0 1 -1 0 100 100 Tm (a) Tj 0 1 -1 0 120 100 Tm (b) Tj ET", "a\nb"},
      {"Tz narrows the advance", "BT /A 10 Tf 50 Tz (ab) Tj 7 0 Td (cd) Tj ET", "ab cd"},
      {"TJ numbers move the pen", "BT /A 10 Tf [(ab) -1000] TJ (cd) Tj ET", "ab cd"},
      {"character spacing parts every glyph", "BT /A 10 Tf 2 Tc (a b.) Tj ET", "a b ."},
      {"slight character spacing parts none", "BT /A 10 Tf 1 Tc (ab) Tj ET", "ab"},
      {"a broken word runs on", "BT /A 10 Tf 12 TL (exam-) Tj (ple) ' ET", "example"},
      {"a hyphen before a capital stays", "BT /A 10 Tf 12 TL (Jean-) Tj (Paul) ' ET", "Jean-\nPaul"},
      {"a dash after a digit stays", "BT /A 10 Tf 12 TL (10-) Tj (page) ' ET", "10-\npage"},
      {"an inline image is no content", "BT /A 10 Tf (a) Tj BI /W 1 ID 0 -99 Td EI (b) Tj ET", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract(c.content), c.expected) << c.what;
}

TEST(PlainTextScan, SavedStatesAreBounded) {
  auto repeat = [](std::string_view op, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out.append(op).append(" ");
    return out;
  };
  // The q beyond the limit save nothing, and their Q restore nothing: the
  // cm between stays in force until the Q of its own level.
  const std::string content = "BT /A 10 Tf (ab) Tj ET " + repeat("q", 200) + "1 0 0 1 0 -50 cm " +
                              repeat("q", kMaxSavedStates) + repeat("Q", kMaxSavedStates) +
                              "BT /A 10 Tf 10 50 Td (cd) Tj ET " + repeat("Q", 200) + "BT /A 10 Tf 20 0 Td (ef) Tj ET";
  EXPECT_EQ(extract(content), "abcdef");
}

TEST(PlainTextScan, AdvancesFollowTheFontsWidths) {
  auto narrow = std::make_shared<FontInfo>();
  narrow->widths.missing = 100;
  auto composite = std::make_shared<FontInfo>();
  composite->is_type0 = true;
  composite->to_unicode = std::make_shared<ToUnicodeCMap>(
      ToUnicodeCMap::parse(as_bytes("beginbfrange\n<0041> <0044> <0061>\nendbfrange")));
  composite->widths.ranges = {{0x41, 0x42, 250}};
  const FontMap fonts{{"N", narrow}, {"C", composite}};
  // "ab" ends 2 units on in the narrow font, 10 with the guessed width.
  EXPECT_EQ(extract("BT /N 10 Tf (ab) Tj 5 0 Td (c) Tj ET", fonts), "ab c");
  EXPECT_EQ(extract("BT /X 10 Tf (ab) Tj 5 0 Td (c) Tj ET", fonts), "abc");
  // Two-byte codes: A and B are a quarter wide, C and D the missing 500.
  EXPECT_EQ(extract("BT /C 10 Tf <00410042> Tj 6 0 Td <0043> Tj 7 0 Td <0044> Tj ET", fonts), "abc d");
}

TEST(PlainTextScan, FontSelection) {
  FontMap fonts;
  auto type0 = std::make_shared<FontInfo>();
  type0->is_type0 = true;
  type0->to_unicode = std::make_shared<ToUnicodeCMap>(
      ToUnicodeCMap::parse(as_bytes("beginbfchar\n<0048> <0048>\nendbfchar")));
  fonts["T0"] = type0;
  auto win = std::make_shared<FontInfo>();
  win->base_encoding = &encodings::WIN_ANSI_ENCODING;
  fonts["W"] = win;

  EXPECT_EQ(extract("/T0 12 Tf <0048> Tj", fonts), "H");
  EXPECT_EQ(extract("/T0 12 Tf <0048> 5 Tj", fonts), "");
  EXPECT_EQ(extract("/F9 12 Tf (A) Tj", fonts), "A");  // not in the map: a PDF text string
  EXPECT_EQ(extract("/W 9.5 Tf (\x93q\x94) Tj /T0 -1 Tf [<0048>] TJ", fonts), "\u201Cq\u201DH");
  // BT and ET keep the font.
  EXPECT_EQ(extract("BT /W 1 Tf ET BT (\x80) Tj ET", fonts), "\u20AC");
  // Without Tf a name selects nothing; an unknown name clears the font.
  EXPECT_EQ(extract("/W 12 (\x80) Tj", fonts), "\u2022");
  EXPECT_EQ(extract("/W 1 Tf /Other 1 Tf (\x80) Tj", fonts), "\u2022");
}

TEST(PlainTextScan, WhiteSpaceIsTrimmedByUnicodeRules) {
  FontMap fonts = simple_font_named("F");
  EXPECT_EQ(extract("/F 1 Tf (\xA0 x \xA0) Tj", fonts), "x");  // U+00A0: no encoding, byte value
  EXPECT_EQ(extract("(\t\r\nx y\f) Tj", fonts), "x y");
}

// Nested or unterminated "<<" must not cost quadratic time.
TEST(PlainTextScan, DictionaryLookaheadIsBounded) {
  std::string content;
  for (int i = 0; i < 200000; ++i) content += "<<";
  content += "(a) Tj";
  EXPECT_EQ(extract(content), "a");
  std::string nested = "/S <</ActualText (X)";
  for (int i = 0; i < 100000; ++i) nested += " <</A 1";
  for (int i = 0; i < 100000; ++i) nested += ">>";
  nested += ">> BDC (a) Tj EMC (b) Tj";
  EXPECT_EQ(extract(nested), "Xb");
  // The look-ahead reads at most kDictScanBytesPerContentByte bytes per byte
  // of content (plus the allowance) in all: once unclosed dictionaries have
  // spent that, a later property list is no longer read as one: its
  // ActualText no longer stands in for the marked text.
  const std::string marked = "/S <</ActualText (X)>> BDC (a) Tj EMC";
  EXPECT_EQ(extract(std::string(20, '<') + " " + marked), "X");
  std::string flood(2 * (kDictScanAllowance / 16), '<');
  EXPECT_EQ(extract(flood + " " + marked), "Xa");
}

TEST(PlainTextScan, PageTextIsCapped) {
  // One code expands to 100,000 letters through its glyph name.
  std::string name = "uni";
  for (int i = 0; i < 100000; ++i) name += "0041";
  auto font = std::make_shared<FontInfo>();
  font->differences[1] = name;
  FontMap fonts{{"F", font}};
  std::string content = "/F 1 Tf (" + std::string(400, '\x01') + ") Tj [(" + std::string(400, '\x01') + ")] TJ";
  std::string text = extract(content, fonts);
  EXPECT_EQ(text.size(), kMaxPageTextBytes);
  EXPECT_EQ(text.find_first_not_of('A'), std::string::npos);
}

class PageTextTest : public ::testing::Test {
 protected:
  Document doc = Document::create();

  ObjectId add_page(PdfObject contents, PdfObject resources = PdfObject::dict({})) {
    ObjectId page = doc.add_page(612, 792);
    auto& dict = *doc.get_object_mut(page)->dict_if();
    dict.set("Contents", std::move(contents));
    dict.set("Resources", std::move(resources));
    return page;
  }
  PdfObject stream(std::string_view text) {
    return PdfObject::stream({}, Bytes(as_bytes(text).begin(), as_bytes(text).end()));
  }
};

TEST_F(PageTextTest, ContentsAsStreamReferenceOrArray) {
  ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                  {"Subtype", PdfObject::name("Type1")},
                                                  {"BaseFont", PdfObject::name("Helvetica")},
                                                  {"Encoding", PdfObject::name("WinAnsiEncoding")}}));
  PdfObject resources = PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}});
  ObjectId s1 = doc.add_object(stream("BT /F1 12 Tf (caf\xE9) Tj"));
  ObjectId s2 = doc.add_object(stream("(\x96ok) Tj ET"));
  add_page(PdfObject::reference(s1), resources);
  add_page(PdfObject::array({PdfObject::reference(s1), PdfObject::reference(s2)}), resources);
  add_page(stream("BT (direct) Tj ET"));
  add_page(PdfObject::reference({500, 0}));

  EXPECT_EQ(doc.extract_text(0), "caf\u00E9");
  EXPECT_EQ(doc.extract_text(1), "caf\u00E9\u2013ok");
  EXPECT_EQ(doc.extract_text(2), "direct");
  EXPECT_EQ(doc.extract_text(3), "");
  EXPECT_EQ(extract_page_text(doc, 1), doc.extract_text(1));
}

TEST_F(PageTextTest, FilteredContentIsDecoded) {
  std::string text = "BT (flate) Tj ET";
  Bytes packed = filters::encode_flate(as_bytes(text));
  add_page(PdfObject::stream({{"Filter", PdfObject::name("FlateDecode")}}, packed));
  std::string hex = "425420286865782920546a204554>";
  add_page(PdfObject::stream({{"Filter", PdfObject::array({PdfObject::name("AHx")})}},
                             Bytes(hex.begin(), hex.end())));
  add_page(PdfObject::stream({{"Filter", PdfObject::name("FlateDecode")}}, Bytes{1, 2, 3}));
  add_page(PdfObject::stream({{"Filter", PdfObject::name("NoSuchDecode")}}, packed));
  EXPECT_EQ(doc.extract_text(0), "flate");
  EXPECT_EQ(doc.extract_text(1), "hex");
  EXPECT_EQ(doc.extract_text(2), "");
  EXPECT_EQ(doc.extract_text(3), "");
}

TEST_F(PageTextTest, PagesWithoutContentsAndBadIndexes) {
  doc.add_page(612, 792);
  EXPECT_EQ(doc.extract_text(0), "");
  EXPECT_EQ(extract_text_from_page(PdfObject::integer(4), doc), "");
  EXPECT_EQ(extract_text_from_page(Document::shared_null(), doc), "");
  try {
    doc.extract_text(1);
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
  }
  EXPECT_THROW(extract_page_text(doc, 5), PdfError);
}

// Pages whose text lies in form XObjects: importers, imposition and stamping
// tools put the whole page there.
class FormTextTest : public PageTextTest {
 protected:
  // Simple fonts that differ by what code 65 gives.
  ObjectId font_showing(const char* glyph) {
    return doc.add_object(PdfObject::dict(
        {{"Type", PdfObject::name("Font")},
         {"Subtype", PdfObject::name("Type1")},
         {"BaseFont", PdfObject::name("Helvetica")},
         {"Encoding", PdfObject::dict({{"Differences", PdfObject::array({PdfObject::integer(65),
                                                                          PdfObject::name(glyph)})}})}}));
  }
  static PdfObject resources(std::vector<std::pair<std::string, ObjectId>> fonts,
                             std::vector<std::pair<std::string, ObjectId>> xobjects) {
    Dictionary font_dict, xobject_dict;
    for (const auto& [name, id] : fonts) font_dict.set(name, PdfObject::reference(id));
    for (const auto& [name, id] : xobjects) xobject_dict.set(name, PdfObject::reference(id));
    return PdfObject::dict({{"Font", PdfObject::dict(font_dict)}, {"XObject", PdfObject::dict(xobject_dict)}});
  }
  // A form XObject; without resources it uses its caller's.
  ObjectId form(std::string_view content, std::optional<PdfObject> res = std::nullopt) {
    Dictionary dict{{"Type", PdfObject::name("XObject")}, {"Subtype", PdfObject::name("Form")},
                    {"BBox", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(612),
                                               PdfObject::integer(792)})}};
    if (res) dict.set("Resources", std::move(*res));
    return doc.add_object(PdfObject::stream(std::move(dict), Bytes(as_bytes(content).begin(), as_bytes(content).end())));
  }
  void set_resources(ObjectId form_id, PdfObject res) {
    doc.get_object_mut(form_id)->as_stream().dict.set("Resources", std::move(res));
  }
};

TEST_F(FormTextTest, NestedFormsUseTheirOwnFonts) {
  const ObjectId x = font_showing("X"), y = font_showing("Y"), z = font_showing("Z");
  const ObjectId image = doc.add_object(PdfObject::stream(
      {{"Subtype", PdfObject::name("Image")}, {"Width", PdfObject::integer(1)}, {"Height", PdfObject::integer(1)}},
      Bytes{0}));
  // The inner form has no resources: it reads with the outer form's.
  const ObjectId inner = form("BT /F 10 Tf 0 500 Td (A) Tj ET");
  const ObjectId outer = form("BT /F 10 Tf 0 600 Td (A) Tj ET /In Do BT 0 400 Td (A) Tj ET /Im Do",
                              resources({{"F", y}}, {{"In", inner}, {"Im", image}}));
  add_page(stream("BT /F 10 Tf 0 700 Td (A) Tj ET /Fm0 Do BT 0 100 Td (A) Tj ET"),
           resources({{"F", x}}, {{"Fm0", outer}}));
  // The form's font change ends with the form: the page's last A is X again.
  EXPECT_EQ(doc.extract_text(0), "X\nY\nY\nY\nX");

  // A form that starts with no Tf shows in the font in force where it is drawn.
  const ObjectId bare = form("(A) Tj", resources({{"F", z}}, {}));
  add_page(stream("BT /F 10 Tf /Fm Do ET"), resources({{"F", x}}, {{"Fm", bare}}));
  EXPECT_EQ(doc.extract_text(1), "X");
}

TEST_F(FormTextTest, EachFormOnceAndNestingBounded) {
  // A form that draws itself, and one drawn twice, give their text once.
  const ObjectId self = form("(self) Tj /Me Do");
  set_resources(self, resources({}, {{"Me", self}}));
  const ObjectId twice = form("(twice) Tj");
  add_page(stream("/S Do /T Do /T Do"), resources({}, {{"S", self}, {"T", twice}}));
  EXPECT_EQ(doc.extract_text(0), "selftwice");

  // Forms 1 to 14 each draw the next: only the first twelve levels are read.
  std::vector<ObjectId> chain;
  for (int level = 14; level >= 1; --level) {
    std::string content = "(" + std::to_string(level) + " ) Tj";
    chain.push_back(chain.empty() ? form(content) : form(content + " /Next Do", resources({}, {{"Next", chain.back()}})));
  }
  add_page(stream("/First Do"), resources({}, {{"First", chain.back()}}));
  EXPECT_EQ(doc.extract_text(1), "1 2 3 4 5 6 7 8 9 10 11 12");

  // A form drawn inside /ActualText is stood in for by the actual text;
  // names not followed by Do, and names the resources lack, draw nothing.
  add_page(stream("/Span <</ActualText (alt)>> BDC /T Do EMC /T /Missing Do"), resources({}, {{"T", twice}}));
  EXPECT_EQ(doc.extract_text(2), "alt");
  // The plain content scan without a page reads no forms.
  EXPECT_EQ(extract_text_with_fonts(as_bytes(std::string_view("/T Do (x) Tj")), {}), "x");
}

}  // namespace
}  // namespace quira::text
