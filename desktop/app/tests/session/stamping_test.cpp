// The stamping commands through the dispatcher: watermark and header and
// footer settings as the command surface reads them, the pages and texts
// they stamp as pdftotext, pdffonts and pdfimages read the saved file,
// images placed in their box, Bates numbers, the signature box, removal of
// headers only while nothing came after them, and refusals that leave the
// session as it was.
#include "session/stamping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "commands/stamp_records.h"
#include "render/png.h"
#include "session/base64.h"
#include "session/command_error.h"
#include "session/qpdf_json.h"
#include "session/session_harness.h"
#include "support/test_support.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::require_program;
using quira::testing::run_command;
using std::chrono::year_month_day;

// A fixed date makes the {date} texts predictable, and its month of one digit shows the padding:
// 02/29/2024.
constexpr year_month_day kLeapDay{std::chrono::year{2024}, std::chrono::month{2}, std::chrono::day{29}};

// Each page gets a text of its own, "Body 1" to "Body n", so a test can tell the pages apart and
// take the body away to see the stamp alone.
std::vector<std::string> numbered_pages(int n) {
  std::vector<std::string> texts;
  for (int i = 1; i <= n; ++i) texts.push_back("Body " + std::to_string(i));
  return texts;
}

// The usual path is to open numbered pages, stamp through the harness, save, and read the saved
// file with outside tools. GoogleTest builds a new fixture for each test, so no document or undo
// stack is carried from one test to the next.
class Stamping : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves just this helper; the calling test goes on and fails at its next
  // step.
  void open_pages(int n, const std::string& name = "doc.pdf") {
    ASSERT_TRUE(h.open(write_pdf(h.dir, name, text_pdf_bytes(numbered_pages(n)))).ok);
  }
  // Saves under the test's directory and has qpdf check the file before anything reads it. The
  // checks are EXPECT because an ASSERT cannot be used in a function that returns a value.
  std::string save(const std::string& name) {
    const std::string path = h.dir.file(name).string();
    const Answer saved = h.call_with("save_pdf_and_wait", {{"path", path}});
    EXPECT_TRUE(saved.ok) << saved.text;
    expect_qpdf_check(path);
    return path;
  }
  // pdftotext of each page, white space squeezed.
  std::vector<std::string> page_texts(const std::string& path) {
    EXPECT_TRUE(require_program("pdftotext"));
    std::vector<std::string> out;
    // The count comes from the saved file, not from the session, so a test that compares the
    // number of texts also checks the pages written.
    const std::size_t pages = QpdfJson(path).page_count();
    for (std::size_t p = 1; p <= pages; ++p) {
      const auto run = run_command("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" +
                                   path + "' -");
      std::string squeezed;
      for (const char c : run.output) {
        const bool space = c == ' ' || c == '\n' || c == '\f';
        // A blank is dropped at the start or after another blank, so "Body 1\n\nWM\n\f" becomes
        // "Body 1 WM" once the trailing blank is cut below.
        if (space && (squeezed.empty() || squeezed.back() == ' ')) continue;
        squeezed += space ? ' ' : c;
      }
      while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
      out.push_back(squeezed);
    }
    return out;
  }
  // Tests use the depth to show that an accepted stamp adds one step and a refused one adds none.
  std::size_t undo_depth() { return lock_or_recover(*h.state->undo_stack)->size(); }

  SessionHarness h;
};

// Gives a complete, valid configuration with empty slots, so a test names just the fields it is
// about. The four margins differ from each other, so a mix-up of sides would move the text.
json header_config(const json& changes = json::object()) {
  json c = {{"headerLeft", ""},   {"headerCenter", ""},     {"headerRight", ""},  {"footerLeft", ""},
            {"footerCenter", ""}, {"footerRight", ""},      {"fontSize", 10},     {"fontName", "Helvetica"},
            {"color", {0, 0, 0}}, {"marginTop", 36},        {"marginBottom", 30}, {"marginLeft", 40},
            {"marginRight", 50},  {"startPageNumber", 1},   {"pageRange", "all"}, {"customPages", ""}};
  // update replaces or adds keys but cannot take one away; tests of a missing field erase it
  // themselves.
  c.update(changes);
  return c;
}

// These refusals arise while the arguments are read. The exact messages are part of what callers
// see, so rewording one breaks this test.
TEST(StampRecords, WatermarkAndHeaderSettingsAreReadAsTheDialogSendsThem) {
  SessionHarness h;
  ASSERT_TRUE(h.open(h.file("one.pdf")).ok);
  const auto refused = [&](const std::string& command, const json& args) {
    const Answer a = h.call_with(command, args);
    EXPECT_FALSE(a.ok) << args;
    return a.text;
  };
  // The settings may also come as a plain array, which must then have the full nine elements; this
  // one has eight.
  EXPECT_EQ(refused("add_watermark", {{"params", json::array({"A", 1, 2, 3, {0, 0, 0}, "l", "t", "all"})}}),
            "invalid args `params` for command `add_watermark`: invalid length 8, expected struct WatermarkParams "
            "with 9 elements");
  // A colour that is too short and one that is too long are refused with different words, hence
  // the two cases.
  EXPECT_EQ(refused("add_watermark", {{"params", {{"text", "A"}, {"color", {1, 2}}}}}),
            "invalid args `params` for command `add_watermark`: invalid length 2, expected an array of length 3");
  EXPECT_EQ(refused("add_watermark", {{"params", {{"text", "A"}, {"color", {1, 2, 3, 4}}}}}),
            "invalid args `params` for command `add_watermark`: invalid length 4, expected fewer elements in array");
  EXPECT_EQ(refused("add_watermark", {{"params", nullptr}}),
            "invalid args `params` for command `add_watermark`: invalid type: null, expected struct WatermarkParams");
  EXPECT_NE(refused("add_watermark", json::object()).find("params"), std::string::npos);
  // text has no default, so giving another field does not make up for it.
  EXPECT_NE(refused("add_watermark", {{"params", {{"font_size", 3}}}}).find("missing field `text`"),
            std::string::npos);

  // customPages is required even though the page range here is "all" and makes no use of it.
  json no_custom = header_config();
  no_custom.erase("customPages");
  EXPECT_NE(refused("add_header_footer", {{"config", no_custom}}).find("missing field `customPages`"),
            std::string::npos);
  // A number written as 1.0 is a floating point value in JSON and is refused, although it has no
  // fraction.
  EXPECT_NE(refused("add_header_footer", {{"config", header_config({{"startPageNumber", 1.0}})}}).find(
                "invalid type: floating point `1`, expected i64"),
            std::string::npos);
  // Header fields are known by their camel case names alone, while the watermark takes names such
  // as pages_type and font_size.
  json snake = header_config();
  snake.erase("headerLeft");
  snake["header_left"] = "x";
  EXPECT_NE(refused("add_header_footer", {{"config", snake}}).find("missing field `headerLeft`"),
            std::string::npos);
  // None of the refused calls above may have left an undo step. This has to be asked before the
  // next line, which succeeds.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  // The start number is signed, so a negative value is a valid setting.
  EXPECT_EQ(h.call_with("add_header_footer", {{"config", header_config({{"startPageNumber", -5}})}}), ok("null"));
}

// The watermark knows its size as font_size, so fontSize 99 is ignored without an error and the
// default of 48 is expected in the content.
TEST_F(Stamping, AWatermarkOfTextAloneTakesTheDefaultsOnEveryPage) {
  open_pages(2);
  ASSERT_EQ(h.call_with("add_watermark", {{"params", {{"text", "DRAFT"}, {"fontSize", 99}}}}), ok("null"));
  EXPECT_EQ(undo_depth(), 1u);
  const std::string path = save("marked.pdf");
  const QpdfJson file(path);
  for (std::size_t page = 0; page < 2; ++page) {
    // qpdf lists each page as a reference to its object; looking that reference up in the same
    // file gives the page dictionary.
    json dict = file.object(json::parse(run_command("qpdf --json --json-key=pages '" + path + "'").output)
                                       ["pages"][page]["object"]
                                           .get<std::string>());
    std::string content;
    {
      // The content is taken from the open document, joined over the page's streams. The inner
      // scope gives the lock back before the checks run.
      auto doc = lock_or_recover(*h.state->doc);
      content = as_chars((*doc)->collect_stream_data(*(*doc)->get_object((*doc)->page_id(page))->get("Contents")));
    }
    EXPECT_NE(content.find("48 Tf"), std::string::npos) << content;
    EXPECT_NE(content.find("0.500 0.500 0.500 rg"), std::string::npos) << content;
    // -45 degrees: cos 0.7071, sin -0.7071.
    EXPECT_TRUE(std::regex_search(content, std::regex("0\\.7071\\d* -0\\.7071\\d* 0\\.7071\\d* 0\\.7071"))) << content;
    json states = dict["/Resources"]["/ExtGState"];
    ASSERT_TRUE(states.is_object()) << dict;
    bool found = false;
    // A graphics state may stand in the resources directly or as a reference, which qpdf's JSON
    // writes as a string. One state must hold both the stroke and the fill opacity of 0.3; others
    // may stand beside it.
    for (const auto& [name, state] : states.items()) {
      json gs = state.is_string() ? file.object(state.get<std::string>()) : state;
      found |= gs["/CA"] == 0.3 && gs["/ca"] == 0.3;
    }
    EXPECT_TRUE(found) << states;
  }
}

TEST_F(Stamping, WatermarkPagesFollowTheSelection) {
  // custom_pages counts from 0, so {2} marks the third page. In {4, 9, 4} the 9 lies past the end
  // and is skipped, and the repeated 4 does no harm. "current" without a list and "custom" with an
  // empty one mark all five pages, and so does "Odd", since the names are matched by case.
  const struct {
    json params;
    std::vector<bool> marked;
  } cases[] = {
      {{{"text", "WM"}, {"pages_type", "current"}, {"custom_pages", {2}}}, {false, false, true, false, false}},
      {{{"text", "WM"}, {"pages_type", "current"}}, {true, true, true, true, true}},
      {{{"text", "WM"}, {"pages_type", "custom"}, {"custom_pages", json::array()}}, {true, true, true, true, true}},
      {{{"text", "WM"}, {"pages_type", "odd"}}, {true, false, true, false, true}},
      {{{"text", "WM"}, {"pages_type", "even"}}, {false, true, false, true, false}},
      {{{"text", "WM"}, {"pages_type", "custom"}, {"custom_pages", {4, 9, 4}}}, {false, false, false, false, true}},
      {{{"text", "WM"}, {"h_align", "Left"}, {"pages_type", "Odd"}}, {true, true, true, true, true}},
  };
  // Each case opens a file of its own, so a mark from an earlier case cannot show up in a later
  // one.
  int n = 0;
  for (const auto& c : cases) {
    open_pages(5, "five" + std::to_string(++n) + ".pdf");
    // Level, so that pdftotext reads the word whole.
    json params = c.params;
    params["rotation"] = 0;
    ASSERT_EQ(h.call_with("add_watermark", {{"params", params}}), ok("null")) << c.params;
    const auto texts = page_texts(save("wm" + std::to_string(n) + ".pdf"));
    ASSERT_EQ(texts.size(), 5u);
    for (std::size_t p = 0; p < 5; ++p) {
      // The comparison works both ways: a missing mark fails, and so does one on a page that was
      // not chosen.
      EXPECT_EQ(texts[p].find("WM") != std::string::npos, c.marked[p]) << c.params << " page " << p + 1;
    }
  }
}

TEST(CustomPages, RangesAreClampedBeforeTheyAreCounted) {
  // Of four pages, 1-3 gives the indexes 0, 1 and 2, and the repeated 3 adds nothing. The 5 is
  // past the end, and x, the backward 9-7, the lone 0 and the open 2- are dropped without an
  // error.
  EXPECT_EQ(parse_custom_pages("5, 1-3, 3, x, 9-7, 0, 2-", 4), (std::vector<std::size_t>{0, 1, 2}));
  // An entry with two dashes is dropped whole and not read as 1-2.
  EXPECT_EQ(parse_custom_pages("1-2-3", 4), std::vector<std::size_t>{});
  // Blanks around numbers and dashes, a leading plus sign and empty entries are tolerated.
  EXPECT_EQ(parse_custom_pages(" +2 ,, 4 - 5 ", 5), (std::vector<std::size_t>{1, 3, 4}));
  // The first number is 2 to the power of 64, one more than 64 bits can hold. It costs its own
  // entry, and the 3 after it still counts.
  EXPECT_EQ(parse_custom_pages("18446744073709551616, 3", 5), (std::vector<std::size_t>{2}));
  // Four billion pages asked of five: the document's five, at once.
  EXPECT_EQ(parse_custom_pages("1-4000000000", 5), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // Inside a range a 0 is raised to 1, although a 0 on its own is dropped. The upper end is the
  // largest 64-bit value, so adding one to it before clamping would wrap to 0.
  EXPECT_EQ(parse_custom_pages("0-18446744073709551615", 2), (std::vector<std::size_t>{0, 1}));
  // With no pages there is no last page to clamp to, and the result must be empty.
  EXPECT_EQ(parse_custom_pages("3", 0), std::vector<std::size_t>{});
}

TEST(HeaderMacros, PagesDatesAndNamesAreReplacedInOrder) {
  EXPECT_EQ(resolve_hf_macros("Page {page} of {pages}", 3, 10, "a.pdf", kLeapDay), "Page 3 of 10");
  EXPECT_EQ(resolve_hf_macros("{page}", -2, 10, "a.pdf", kLeapDay), "-2");
  // A name in braces that is not a known macro stays in the text as written.
  EXPECT_EQ(resolve_hf_macros("{date} {filename} {other}", 1, 1, "report.pdf", kLeapDay),
            "02/29/2024 report.pdf {other}");
  // Month 12 and day 31 cannot be confused, so this pins the month before the day.
  EXPECT_EQ(resolve_hf_macros("{date}", 1, 1, "", year_month_day{std::chrono::year{2024} / 12 / 31}), "12/31/2024");
  // What a replacement inserts is not searched for the macros before it.
  EXPECT_EQ(resolve_hf_macros("{filename}", 1, 1, "{page}.pdf", kLeapDay), "{page}.pdf");
  // The real clock changes from run to run, so a lower bound on the year is what can be tested.
  EXPECT_EQ(static_cast<int>(utc_today().year()) >= 2024, true);
}

TEST_F(Stamping, HeadersAndFootersStampTheChosenPagesWithTheirMacros) {
  open_pages(10, "report.pdf");
  // The number shown is the start number plus the page's place in the document, not a count of
  // stamped pages: with start 0 pages 1 and 2 show n0 and n1, and with start 1 the even pages show
  // e2, e4 and on to e10. "Odd" with a capital is no known range and stamps all ten pages.
  const struct {
    json config;
    std::vector<std::string> expected;  // the stamped text per page, "" for none
  } cases[] = {
      // First, while the document still has the path it was opened from.
      {header_config({{"footerCenter", "{filename} {date}"}, {"pageRange", "custom"}, {"customPages", "10"}}),
       {"", "", "", "", "", "", "", "", "", "report.pdf 02/29/2024"}},
      {header_config({{"headerCenter", "Page {page} of {pages}"}}),
       {"Page 1 of 10", "Page 2 of 10", "Page 3 of 10", "Page 4 of 10", "Page 5 of 10", "Page 6 of 10",
        "Page 7 of 10", "Page 8 of 10", "Page 9 of 10", "Page 10 of 10"}},
      {header_config({{"footerLeft", "n{page}"}, {"startPageNumber", 0}, {"pageRange", "custom"},
                      {"customPages", "1-2"}}),
       {"n0", "n1", "", "", "", "", "", "", "", ""}},
      {header_config({{"footerRight", "n{page}"}, {"startPageNumber", -2}, {"pageRange", "custom"},
                      {"customPages", "1"}}),
       {"n-2", "", "", "", "", "", "", "", "", ""}},
      {header_config({{"headerLeft", "e{page}"}, {"pageRange", "even"}}),
       {"", "e2", "", "e4", "", "e6", "", "e8", "", "e10"}},
      {header_config({{"headerLeft", "c"}, {"pageRange", "custom"}, {"customPages", "5, 1-3, 3, x, 9-7, 0, 2-"}}),
       {"c", "c", "c", "", "c", "", "", "", "", ""}},
      {header_config({{"headerLeft", "none"}, {"pageRange", "custom"}, {"customPages", "1-2-3"}}),
       {"", "", "", "", "", "", "", "", "", ""}},
      {header_config({{"headerLeft", "all"}, {"pageRange", "Odd"}}),
       {"all", "all", "all", "all", "all", "all", "all", "all", "all", "all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    HeaderFooterConfig config;
    // Through the operation, with the date fixed.
    ipc::Value value = c.config;
    ipc::DecodeContext context;
    // The settings are decoded from JSON with the type's own decoder, so the cases use the field
    // names a command would send. The direct call is needed because it takes the date as an
    // argument.
    config = ipc::Decode<HeaderFooterConfig>::from(value, context);
    add_header_footer(*h.state, config, kLeapDay);
    const auto texts = page_texts(save("hf.pdf"));
    ASSERT_EQ(texts.size(), 10u);
    for (std::size_t p = 0; p < 10; ++p) {
      const std::string body = "Body " + std::to_string(p + 1);
      std::string stamped = texts[p];
      // A header comes before the body in the extracted text and a footer after it. Cutting the
      // body out where it is found leaves the stamp in both cases.
      const auto at = stamped.find(body);
      ASSERT_NE(at, std::string::npos) << texts[p];
      stamped.erase(at, body.size());
      while (!stamped.empty() && stamped.front() == ' ') stamped.erase(0, 1);
      while (!stamped.empty() && stamped.back() == ' ') stamped.pop_back();
      // Equality, not a search, so a stamp left over from an earlier case fails here too.
      EXPECT_EQ(stamped, c.expected[p]) << "page " << p + 1;
    }
    // Takes the stamp away for the next case. It runs after a save, so saving does not count as a
    // later edit, and it also succeeds for "1-2-3", where no page was stamped.
    ASSERT_EQ(h.call("remove_header_footer"), ok("null"));
  }
  // Each header step was taken back by its removal, so nothing is left to undo.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

// Word boxes of pdftotext -bbox on page 1: text and xMin, yMin (from the
// top), yMax.
struct WordBox {
  std::string word;
  double x_min = 0, y_min = 0, y_max = 0;
};
std::vector<WordBox> word_boxes(const std::string& path) {
  EXPECT_TRUE(require_program("pdftotext"));
  const auto run = run_command("pdftotext -bbox -f 1 -l 1 '" + path + "' -");
  std::vector<WordBox> out;
  // The raw string has the delimiter re because the pattern itself contains a parenthesis followed
  // by a quote, which would end a plain one. The numbers allow no minus sign, so a word that
  // starts left of or above the page is not found.
  const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re");
  // The iterator reads from run.output, which must therefore stay alive through the loop.
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), word), end; it != end; ++it) {
    out.push_back({(*it)[4], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
  }
  return out;
}

// Gives the first match or null. The pointer leads into the vector passed in, so the caller has to
// keep that vector and test the result before using it.
const WordBox* find_word(const std::vector<WordBox>& boxes, const std::string& word) {
  for (const WordBox& b : boxes) {
    if (b.word == word) return &b;
  }
  return nullptr;
}

// A page whose media box starts at (100, 200): 612 x 792 from there.
Bytes shifted_page_bytes() {
  Document doc = Document::from_bytes(text_pdf_bytes({"Shifted"}));
  // A media box names two corners and not a size: 100 + 612 = 712 and 200 + 792 = 992.
  doc.get_object_mut(doc.page_id(0))->dict_if()->set(
      "MediaBox", PdfObject::array({PdfObject::integer(100), PdfObject::integer(200), PdfObject::integer(712),
                                    PdfObject::integer(992)}));
  return doc.to_bytes();
}

// With a box that does not start at 0, a stamp that ignored the origin would sit 100 points too
// far left and 200 too low.
TEST_F(Stamping, SlotsSitWhereTheFormulasPutThemInsideTheBox) {
  ASSERT_TRUE(h.open(write_pdf(h.dir, "shifted.pdf", shifted_page_bytes())).ok);
  // Estimated 650 points wide, drawn in narrow glyphs that fit the page.
  const std::string wide(130, 'i');
  ASSERT_EQ(h.call_with("add_header_footer",
                        {{"config", header_config({{"headerLeft", "HL"}, {"headerRight", "HRIGHT"},
                                                   {"footerCenter", "FC"}, {"headerCenter", wide},
                                                   {"fontSize", 10}, {"fontName", "helvetica-bold"}})}}),
            ok("null"));
  const std::string path = save("slots.pdf");
  const auto boxes = word_boxes(path);
  // pdftotext measures from the crop box's top-left, here the media box's.
  const WordBox* hl = find_word(boxes, "HL");
  // The width of a text is estimated at half the font size per character. HRIGHT counts as 6 * 10
  // * 0.5 = 30 points and starts at 612 - 50 - 30 = 532; FC counts as 10 and starts at (612 - 10)
  // / 2 = 301.
  const WordBox* hr = find_word(boxes, "HRIGHT");
  const WordBox* fc = find_word(boxes, "FC");
  ASSERT_TRUE(hl && hr && fc) << boxes.size();
  EXPECT_NEAR(hl->x_min, 40, 1);
  EXPECT_NEAR(hr->x_min, 612 - 50 - 6 * 10 * 0.5, 1);
  EXPECT_NEAR(fc->x_min, (612 - 2 * 10 * 0.5) * 0.5, 1);
  // Baselines: 36 below the top and 30 above the bottom; pdftotext's box
  // reaches Helvetica's descent (0.207 em) below the baseline.
  EXPECT_NEAR(hl->y_max - 2.07, 36, 1);
  EXPECT_NEAR(fc->y_max - 2.07, 792 - 30, 1);
  // Centred by its estimate of 650 points, this text would start at (612 - 650) / 2 = -19. It is
  // held at the left margin of 40 instead.
  const WordBox* w = find_word(boxes, wide);
  ASSERT_TRUE(w);
  EXPECT_NEAR(w->x_min, 40, 1);
  // "helvetica-bold" is no standard name: plain Helvetica.
  ASSERT_TRUE(require_program("pdffonts"));
  const std::string fonts = run_command("pdffonts '" + path + "'").output;
  // The blank after the name matters: without it Helvetica-Bold would match as well.
  EXPECT_NE(fonts.find("Helvetica "), std::string::npos) << fonts;
  EXPECT_EQ(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
}

TEST_F(Stamping, RemovalUndoesTheHeaderOnlyWhileNothingCameAfter) {
  const std::string refusal =
      "No removable headers or footers found. Use Undo (Ctrl+Z) if you recently added them.";
  open_pages(3);
  // Nothing has been stamped yet, so there is no header step to take back.
  EXPECT_EQ(h.call("remove_header_footer"), rejected(refusal));
  ASSERT_EQ(h.call_with("add_header_footer", {{"config", header_config({{"headerLeft", "HEAD"}})}}), ok("null"));
  EXPECT_EQ(h.call("remove_header_footer"), ok("null"));
  EXPECT_EQ(page_texts(save("removed.pdf"))[0], "Body 1");
  // A header can be removed once; the removal leaves no second step for another call to find.
  EXPECT_EQ(h.call("remove_header_footer"), rejected(refusal));

  // Another edit after the header: removing would undo that edit instead.
  ASSERT_EQ(h.call_with("add_header_footer", {{"config", header_config({{"headerLeft", "HEAD"}})}}), ok("null"));
  ASSERT_EQ(h.call_with("add_bates_numbers", {{"prefix", "B-"}, {"suffix", ""}, {"start", 1}, {"digits", 2},
                                              {"fontSize", 9}, {"position", "bottom-right"}}),
            ok("3"));
  EXPECT_EQ(h.call("remove_header_footer"), rejected(refusal));
  // The refused removal must leave both stamps in place, the header and the Bates number after it.
  const auto texts = page_texts(save("kept.pdf"));
  EXPECT_NE(texts[0].find("HEAD"), std::string::npos);
  EXPECT_NE(texts[0].find("B-01"), std::string::npos);

  // A failure on a later page leaves no header and the state as it was.
  ASSERT_TRUE(h.call("undo").ok);
  // The undo before this one took back the Bates numbers; this one takes back the header, and the
  // pages are bare again.
  ASSERT_TRUE(h.call("undo").ok);
  const std::size_t depth = undo_depth();
  // The header slot holds plain text while the footer ends in a character that makes the stamp
  // fail. The whole call has to be undone, even if "ok" was placed first.
  EXPECT_EQ(h.call_with("add_header_footer", {{"config", header_config({{"headerLeft", "ok"}, {"footerLeft",
                                                                          "{page} \xCD\xB8"}, {"pageRange", "custom"},
                                                                          {"customPages", "3"}})}}).ok,
            false);
  EXPECT_EQ(undo_depth(), depth);
  EXPECT_EQ(h.call("remove_header_footer"), rejected(refusal));
  EXPECT_EQ(page_texts(save("clean.pdf"))[2], "Body 3");
}

TEST_F(Stamping, BatesNumbersRunAcrossEveryPage) {
  open_pages(12);
  // Every page is numbered, and the number is padded to four digits: page 1 shows DOC-0001 and
  // page 12 DOC-0012.
  ASSERT_EQ(h.call_with("add_bates_numbers", {{"prefix", "DOC-"}, {"suffix", ""}, {"start", 1}, {"digits", 4},
                                              {"fontSize", 10}, {"position", "bottom-center"}}),
            ok("12"));
  const auto texts = page_texts(save("bates.pdf"));
  ASSERT_EQ(texts.size(), 12u);
  EXPECT_NE(texts[0].find("DOC-0001"), std::string::npos) << texts[0];
  EXPECT_NE(texts[11].find("DOC-0012"), std::string::npos) << texts[11];
  // 65536 is one above the limit, so this pins the boundary as well as the message.
  EXPECT_EQ(h.call_with("add_bates_numbers", {{"prefix", "X"}, {"suffix", ""}, {"start", 1}, {"digits", 65536},
                                              {"fontSize", 10}, {"position", ""}}),
            rejected("Bates digit count 65536 is above the limit of 65535"));
  EXPECT_EQ(h.call_with("add_bates_numbers", {{"prefix", "X"}, {"suffix", ""}, {"start", 1}, {"digits", 3},
                                              {"fontSize", 0}, {"position", ""}}).ok,
            false);
  // The first call alone left a step; the two refused ones added none.
  EXPECT_EQ(undo_depth(), 1u);
}

std::string image_of(const Bytes& bytes) { return base64_encode(bytes); }

// A 4 x 2 RGBA PNG, red with the right half see-through.
Bytes red_png(bool alpha) {
  Bytes pixels;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      // With alpha set, columns 0 and 1 stay opaque and columns 2 and 3 get alpha 0. Without it
      // the picture is opaque throughout.
      pixels.insert(pixels.end(), {255, 0, 0, static_cast<std::uint8_t>(alpha && x >= 2 ? 0 : 255)});
    }
  }
  return renderer::encode_png(4, 2, pixels);
}

Bytes blue_jpeg(const TempDir& dir) {
  EXPECT_TRUE(require_program("cjpeg"));
  std::string ppm = "P6\n16 8\n255\n";
  // The explicit length of 3 is needed because the pixel starts with a zero byte, at which a
  // string built without it would end, giving no pixel at all.
  for (int i = 0; i < 16 * 8; ++i) ppm += std::string("\x00\x00\xff", 3);
  quira::testing::write_file(dir.file("blue.ppm"), ppm);
  const auto run = run_command("cjpeg -quality 90 '" + dir.file("blue.ppm").string() + "' > '" +
                               dir.file("blue.jpg").string() + "'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string jpeg = quira::testing::read_file(dir.file("blue.jpg"));
  return Bytes(jpeg.begin(), jpeg.end());
}

TEST_F(Stamping, ImagesAreRefusedBeforeAnyChangeOrPlacedInTheirBox) {
  open_pages(1);
  {
    auto cache = lock_or_recover(*h.state->render_cache);
    // The entry is there to show that a refused image leaves the cache of rendered pages alone.
    // The scope releases the lock before any command runs.
    cache->insert({0, 720}, "png", cache->generation());
  }
  const json at = {{"pageIndex", 0}, {"x", 100}, {"y", 100}, {"width", 200}, {"height", 100}};
  auto with_image = [&](const std::string& data) {
    json args = at;
    args["imageBase64"] = data;
    return h.call_with("insert_image_at", args);
  };
  // A data URL is not unwrapped: the text must be bare base64, so the prefix makes it invalid.
  const Answer prefixed = with_image("data:image/png;base64," + image_of(red_png(false)));
  EXPECT_FALSE(prefixed.ok);
  // rfind with position 0 tests whether the text starts with the prefix.
  EXPECT_EQ(prefixed.text.rfind("Invalid image data: ", 0), 0u) << prefixed.text;
  EXPECT_FALSE(lock_or_recover(*h.state->render_cache)->empty());
  EXPECT_EQ(with_image("QQ"), rejected("Invalid image data: invalid length 2, expected a multiple of 4"));
  EXPECT_EQ(with_image("QR=="), rejected("Invalid image data: invalid last symbol at offset 1"));
  EXPECT_EQ(with_image(""), rejected("Image data is empty"));
  // This is well-formed base64 for the single byte A, so it passes the decoder and fails on the
  // image format.
  EXPECT_EQ(with_image("QQ=="), rejected("Unsupported image format (use JPEG or PNG)"));
  EXPECT_EQ(with_image(image_of(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0})),
            rejected("Unsupported image format (use JPEG or PNG)"));
  // The index is checked against the page count, and this image is a valid one, so the page is the
  // reason for the refusal.
  EXPECT_EQ(h.call_with("insert_image_at", {{"pageIndex", 3}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1},
                                            {"imageBase64", image_of(red_png(false))}}),
            rejected("Invalid page index: 3 (document has 1 pages)"));
  // Called directly: the 140 MB text need not travel through JSON to show
  // that it is refused from its length, before any decoding.
  const std::string oversized((kMaxImageBytes / 3 + 1) * 4, 'A');
  // With a limit of 100 MiB, 104857600 bytes, the text has 34952534 groups of four characters.
  // They stand for 104857602 bytes, two over the limit.
  try {
    insert_image_at(*h.state, 0, 100, 100, 200, 100, oversized);
    ADD_FAILURE() << "an image over the limit was accepted";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Image data is larger than 100 MiB");
  }
  // After all these refusals the session has no undo step and is not marked as changed.
  EXPECT_EQ(undo_depth(), 0u);
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));

  // The see-through half needs a soft mask in the file, which pdfimages lists below as smask.
  ASSERT_EQ(with_image(image_of(red_png(true))), ok("null"));
  const Bytes jpeg = blue_jpeg(h.dir);
  // Width and height 0 mean the image's own size, one point per pixel, so it covers 16 by 8
  // points.
  ASSERT_EQ(h.call_with("insert_image_at", {{"pageIndex", 0}, {"x", 300}, {"y", 500}, {"width", 0}, {"height", 0},
                                            {"imageBase64", image_of(jpeg)}}),
            ok("null"));
  EXPECT_EQ(undo_depth(), 2u);
  const std::string path = save("images.pdf");
  ASSERT_TRUE(require_program("pdfimages"));
  const std::string list = run_command("pdfimages -list '" + path + "'").output;
  EXPECT_NE(list.find("smask"), std::string::npos) << list;
  // 16 x 8 pixels at their size in points: 72 ppi.
  EXPECT_TRUE(std::regex_search(list, std::regex(R"(image\s+16\s+8\s+rgb\s+3\s+8\s+jpeg\s+no\s+\d+\s+0\s+72\s+72)")))
      << list;
  // With -j pdfimages writes JPEG data out as it is stored, so the result can be compared with the
  // input byte for byte.
  run_command("pdfimages -j '" + path + "' '" + h.dir.file("out").string() + "'");
  bool same = false;
  for (const auto& entry : std::filesystem::directory_iterator(h.dir.path())) {
    // blue.jpg, the input itself, lies in the same directory and would match, so only files whose
    // names start with "out" count.
    if (entry.path().extension() == ".jpg" && entry.path().filename().string().rfind("out", 0) == 0) {
      const std::string got = quira::testing::read_file(entry.path());
      same |= Bytes(got.begin(), got.end()) == jpeg;
    }
  }
  EXPECT_TRUE(same) << "the JPEG is not embedded byte for byte";
  // The red half of the PNG shows inside its box, the see-through half not.
  const RgbPage page = render_first_page(path, h.dir.file("page").string());
  // A pixel covers two points, and rows run from the top while PDF counts from the bottom. The
  // point (150, 150) is therefore column 75 in the row 75 above the image height.
  const auto pixel = [&](double x_pt, double y_pt) {
    const auto x = static_cast<std::size_t>(x_pt / 2), y = static_cast<std::size_t>(page.height - y_pt / 2);
    const std::size_t i = (y * static_cast<std::size_t>(page.width) + x) * 3;
    return std::array<int, 3>{page.pixels[i], page.pixels[i + 1], page.pixels[i + 2]};
  };
  // The box runs from x 100 to 300, so its halves meet at 200. The point at 150 is in the red
  // half; the one at 250 is in the clear half and shows the white page.
  EXPECT_EQ(pixel(150, 150), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(250, 150), (std::array<int, 3>{255, 255, 255}));
  // This is the middle of the 16 by 8 box at (300, 500). JPEG does not keep colours exactly, hence
  // bounds in place of equal values.
  const auto blue = pixel(308, 504);
  EXPECT_LT(blue[0], 40);
  EXPECT_GT(blue[2], 200);
}

TEST_F(Stamping, OnAQuarterTurnedPageTheImageStandsUpright) {
  Document doc = Document::from_bytes(text_pdf_bytes({"Turned"}));
  doc.get_object_mut(doc.page_id(0))->dict_if()->set("Rotate", PdfObject::integer(90));
  ASSERT_TRUE(h.open(write_pdf(h.dir, "turned.pdf", doc.to_bytes())).ok);
  ASSERT_EQ(h.call_with("insert_image_at", {{"pageIndex", 0}, {"x", 100}, {"y", 50}, {"width", 200},
                                            {"height", 80}, {"imageBase64", image_of(red_png(false))}}),
            ok("null"));
  std::string content;
  {
    auto d = lock_or_recover(*h.state->doc);
    content = as_chars((*d)->collect_stream_data(*(*d)->get_object((*d)->page_id(0))->get("Contents")));
  }
  // The image's width runs up the page by 200 and its height runs left by 80, from 100 + 80 = 180.
  // It covers x 100 to 180 and y 50 to 250, which a viewer turning the page by 90 degrees shows
  // upright, 200 wide and 80 high.
  EXPECT_NE(content.find("0 200 -80 0 180 50 cm"), std::string::npos) << content;
}

TEST_F(Stamping, TheSignatureBoxIsAFrameAndTwoLines) {
  open_pages(1);
  ASSERT_EQ(h.call_with("add_signature_stamp", {{"pageIndex", 0}, {"x", 100}, {"y", 200.5}, {"width", 250},
                                                {"height", 40}, {"name", "Ada Lovelace"}, {"reason", "Approval"}}),
            ok("null"));
  std::string content;
  {
    auto d = lock_or_recover(*h.state->doc);
    content = as_chars((*d)->collect_stream_data(*(*d)->get_object((*d)->page_id(0))->get("Contents")));
  }
  // The rectangle is drawn twice, filled and then outlined, so the fill cannot cover the frame.
  // The q and Q around it keep its colours and line width from reaching what is drawn later.
  EXPECT_NE(content.find("q\n0.85 0.85 0.95 rg\n100 200.5 250 40 re\nf\n0.2 0.2 0.5 RG\n1 w\n100 200.5 250 40 re\nS\nQ\n"),
            std::string::npos)
      << content;
  const std::string path = save("signed.pdf");
  const auto texts = page_texts(path);
  // The name and the reason stand on two lines; page_texts has turned the break between them into
  // one blank.
  EXPECT_NE(texts[0].find("Digitally signed by: Ada Lovelace Reason: Approval"), std::string::npos) << texts[0];
  // Size max(6, min(14, 0.25 h)) = 10: the words stand about that high.
  const auto boxes = word_boxes(path);
  // One word is measured, as its box has the height of a single line: 0.25 * 40 = 10 points.
  const WordBox* reason = find_word(boxes, "Reason:");
  ASSERT_TRUE(reason);
  EXPECT_NEAR(reason->y_max - reason->y_min, 10, 1.5);
  // The document has one page, so index 1 is the first one out of range.
  EXPECT_EQ(h.call_with("add_signature_stamp", {{"pageIndex", 1}, {"x", 0}, {"y", 0}, {"width", 9}, {"height", 9},
                                                {"name", "a"}, {"reason", "b"}}),
            rejected("Invalid page index"));
  EXPECT_EQ(undo_depth(), 1u);
}

TEST(StampRights, EveryStampNeedsContentModification) {
  SessionHarness h;
  // The permission bit 0x8, which PDF gives to changing the contents, is left out, while 0x20 for
  // annotations is set. A stamp that asked for the annotation right would get through and fail the
  // test.
  constexpr std::uint32_t kAllButModify = 0xFFFFF0C0 | 0x4 | 0x10 | 0x20 | 0x100;
  ASSERT_TRUE(h.open(write_pdf(h.dir, "locked.pdf",
                               engine_encrypted(text_pdf_bytes({"One"}), static_cast<std::int32_t>(kAllButModify))))
                  .ok);
  const std::string refusal = "This document does not allow content modification.";
  // The arguments of these five calls are complete, so the missing right is the reason for each
  // refusal.
  EXPECT_EQ(h.call_with("add_watermark", {{"params", {{"text", "W"}}}}), rejected(refusal));
  EXPECT_EQ(h.call_with("add_header_footer", {{"config", header_config({{"headerLeft", "H"}})}}), rejected(refusal));
  EXPECT_EQ(h.call_with("add_bates_numbers", {{"prefix", "B"}, {"suffix", ""}, {"start", 1}, {"digits", 2},
                                              {"fontSize", 9}, {"position", ""}}),
            rejected(refusal));
  EXPECT_EQ(h.call_with("insert_image_at", {{"pageIndex", 0}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1},
                                            {"imageBase64", base64_encode(red_png(false))}}),
            rejected(refusal));
  EXPECT_EQ(h.call_with("add_signature_stamp", {{"pageIndex", 0}, {"x", 0}, {"y", 0}, {"width", 9}, {"height", 9},
                                                {"name", "a"}, {"reason", "b"}}),
            rejected(refusal));
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
}

TEST(Base64Reading, OnlyStrictStandardTextIsAccepted) {
  EXPECT_EQ(base64_decode(""), Bytes{});
  EXPECT_EQ(base64_decode("QQ=="), (Bytes{'A'}));
  EXPECT_EQ(base64_decode("QUI="), (Bytes{'A', 'B'}));
  EXPECT_EQ(base64_decode("QUJD"), (Bytes{'A', 'B', 'C'}));
  // All 256 byte values make the text use + and / as well, and as 256 leaves a remainder of 1 when
  // divided by 3, it ends in two padding signs.
  const Bytes all = [] {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
    return b;
  }();
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
  // The size follows from length and padding without decoding: QUJDQQ== has 8 characters, so 6
  // bytes less 2 for the padding, which is 4.
  for (const std::string text : {"", "QQ==", "QUI=", "QUJD", "QUJDQQ=="})
    EXPECT_EQ(base64_decoded_size(text), base64_decode(text).size()) << text;
  // The length is checked first, then the first fault is named by its offset, with bytes in
  // decimal: 32 is a blank and 45 a hyphen. Padding may stand only at the end, after at least two
  // symbols. The last symbol must not carry bits that decoding drops: R is 17, binary 010001, and
  // its last four bits are not zero; J is 9, binary 001001, and its last two are not.
  const struct {
    std::string text;
    std::string fault;
  } refused[] = {
      {"QQ", "invalid length 2, expected a multiple of 4"},
      {"QQ=", "invalid length 3, expected a multiple of 4"},
      {"Q Q=", "invalid byte 32 at offset 1"},
      {"QQ-_", "invalid byte 45 at offset 2"},
      {"Q===", "invalid padding at offset 1"},
      {"QQ==QQ==", "invalid padding at offset 2"},
      {"QR==", "invalid last symbol at offset 1"},
      {"QUJ=", "invalid last symbol at offset 2"},
  };
  for (const auto& r : refused) {
    try {
      base64_decode(r.text);
      ADD_FAILURE() << r.text << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), r.fault) << r.text;
    }
  }
}

}  // namespace
}  // namespace quira::app::testing
