// The text commands end to end through velora-ipc on a file Ghostscript
// wrote (subset fonts, its own content layout): extraction against
// pdftotext, search boxes against pdftotext -bbox, the draw dump against
// pdfinfo's page size, then line edits, a commit, an insertion and an undo,
// saved and checked by qpdf, pdftotext, mutool and pdfinfo.
#include <gtest/gtest.h>

#include "session/session_fixtures.h"
#include "session/text_fixtures.h"
#include "support/ipc_child.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

// Two pages of three lines in Times through Ghostscript's PDF writer.
std::string ghostscript_letters(const TempDir& dir) {
  EXPECT_TRUE(quira::testing::require_program("gs"));
  const std::string ps = dir.file("letters.ps").string();
  // The loop runs with n = 1 and 2, and cvs turns n into the digit that ends the first line. The
  // other two lines are the same on both pages, at the same places.
  quira::testing::write_file(ps,
                             "%!PS\n/Times-Roman findfont 14 scalefont setfont\n"
                             "1 1 2 { /n exch def\n"
                             "  72 700 moveto (Dear reader, this is page ) show n 2 string cvs show\n"
                             "  72 680 moveto (The quick brown fox jumps over the lazy dog.) show\n"
                             "  72 660 moveto (Yours sincerely, the writer) show\n"
                             "  showpage } for\n");
  const std::string pdf = dir.file("letters.pdf").string();
  // The letter paper size fixes the page at 612 x 792 points, which the box checks and the draw
  // dump below count on.
  const auto gs = quira::testing::run_command(
      "gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=letter -sDEVICE=pdfwrite -o '" + pdf + "' '" + ps + "'");
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
  return pdf;
}

// Turns a record of get_text_lines into one entry for commit_line_edits. Everything but the new
// text is copied from the record: the raw values keep their names, except that raw_font_size goes
// in as font_size, and the x, y, width and height become the display box.
json line_payload(const json& line, const std::string& new_text) {
  return {{"old_text", line["text"]},       {"new_text", new_text},
          {"font_name", line["font_name"]}, {"font_size", line["raw_font_size"]},
          {"raw_x", line["raw_x"]},         {"raw_y", line["raw_y"]},
          {"color", line["color"]},         {"display_x", line["x"]},
          {"display_y", line["y"]},         {"display_w", line["width"]},
          {"display_h", line["height"]}};
}

// One child process keeps the document open through all the calls, so their order matters: the
// reading commands run on the untouched file, and each edit builds on the ones before it.
TEST(TextIpc, ReadEditAndSaveARealFile) {
  TempDir dir;
  const std::string original = ghostscript_letters(dir);
  const std::string saved = dir.file("saved.pdf").string();
  const std::string text_file = dir.file("all.txt").string();
  IpcChild ipc;
  int id = 0;
  ASSERT_EQ(ok_of(ipc.call(++id, "open_pdf", {{"path", original}}))["page_count"], 2);

  const std::string page1 = ok_of(ipc.call(++id, "extract_text", {{"pageIndex", 0}}));
  // Folded on both sides, so only the words and their order have to agree, not the line breaks or
  // the spacing.
  EXPECT_EQ(folded(page1), folded(pdftotext(original, "-f 1 -l 1")));
  const std::string all = ok_of(ipc.call(++id, "extract_all_text"));
  // The separator counts pages from 1, while pageIndex counts from 0.
  EXPECT_NE(all.find("\n\n--- Page 2 ---\n\n"), std::string::npos);
  EXPECT_EQ(ok_of(ipc.call(++id, "save_text_to_file", {{"savePath", text_file}})), all.size());
  EXPECT_EQ(quira::testing::read_file(text_file), all);

  // The query is in capitals and the page has "quick", so the hits show that case is ignored. The
  // word stands once on each page, which makes two.
  const json hits = ok_of(ipc.call(++id, "search_text", {{"query", "QUICK"}}));
  ASSERT_EQ(hits.size(), 2u) << hits;
  const std::vector<BboxWord> words = pdftotext_words(original);
  // This is the first page's word, but both pages draw the line at the same place, so its box
  // would fit either hit.
  const auto quick =
      std::find_if(words.begin(), words.end(), [](const BboxWord& w) { return w.text == "quick"; });
  ASSERT_NE(quick, words.end());
  // The hit's box holds the word's glyphs alone, in the middle of its line.
  const double x = hits[0]["x"], y = hits[0]["y"], width = hits[0]["width"], height = hits[0]["height"];
  EXPECT_NEAR(x, quick->x_min, 2) << hits[0];
  EXPECT_NEAR(x + width, quick->x_max, 2) << hits[0];
  // The hit's y runs up from the page's bottom and pdftotext's runs down from the top. A word from
  // yMin 100 to yMax 114 would span 792 - 114 = 678 to 792 - 100 = 692.
  EXPECT_NEAR(y, 792 - quick->y_max, 2) << hits[0];
  EXPECT_NEAR(y + height, 792 - quick->y_min, 2) << hits[0];

  const json dump = ok_of(ipc.call(++id, "debug_draw_commands", {{"pageIndex", 0}}));
  ASSERT_TRUE(quira::testing::require_program("pdfinfo"));
  EXPECT_NE(
      quira::testing::run_command("pdfinfo '" + original + "'").output.find("Page size:       612 x 792 pts"),
      std::string::npos);
  EXPECT_EQ(dump[0], "PAGE: w=612.0 h=792.0 rot=0");
  // Finding the prefix at position 0 means that the last entry starts with it.
  EXPECT_EQ(dump.back().get<std::string>().rfind("TOTAL: ", 0), 0u);

  // Read once, before any edit. The commit further down uses the third record after the second
  // line has changed, so that record must still match the page.
  const json lines = ok_of(ipc.call(++id, "get_text_lines", {{"pageIndex", 0}}));
  ASSERT_EQ(lines.size(), 3u) << lines;
  const json spans = ok_of(ipc.call(++id, "get_text_spans", {{"pageIndex", 0}}));
  // A span inside a line carries its index in the page's flat span list, and the two records must
  // be equal.
  EXPECT_EQ(lines[1]["spans"][0], spans[lines[1]["spans"][0]["index"].get<std::size_t>()]);

  const json& middle = lines[1];
  // The same values as in line_payload, but this command takes them as single arguments with
  // camelCase names.
  EXPECT_EQ(ok_of(ipc.call(++id, "edit_text_line",
                           {{"pageIndex", 0},
                            {"oldText", middle["text"]},
                            {"newText", "A slow fox."},
                            {"fontName", middle["font_name"]},
                            {"fontSize", middle["raw_font_size"]},
                            {"rawX", middle["raw_x"]},
                            {"rawY", middle["raw_y"]},
                            {"color", middle["color"]},
                            {"displayX", middle["x"]},
                            {"displayY", middle["y"]},
                            {"displayW", middle["width"]},
                            {"displayH", middle["height"]}})),
            1);
  EXPECT_GE(ok_of(ipc.call(++id, "commit_line_edits",
                           {{"pageIndex", 0}, {"edits", {line_payload(lines[2], "Best wishes")}}})),
            1);
  ok_of(ipc.call(
      ++id, "insert_text_at",
      {{"pageIndex", 1}, {"x", 72}, {"y", 400}, {"text", "Added note"}, {"fontSize", 12}, {"maxWidth", 0}}));
  // "reader" stands on both pages, so the single undo has to bring it back on both; the texts
  // compared below start with "Dear reader" for that reason.
  ok_of(ipc.call(++id, "replace_all_text", {{"search", "reader"}, {"replace", "friend"}}));
  ok_of(ipc.call(++id, "undo"));  // the replacement goes, the edits before it stay
  EXPECT_EQ(ok_of(ipc.call(++id, "save_pdf_and_wait", {{"path", saved}})),
            json({{"path", saved}, {"cloud_pending", false}, {"redactions_applied", 0}}));

  expect_qpdf_clean(saved);
  const std::string first = folded(pdftotext(saved, "-f 1 -l 1"));
  // An exact match, so the replaced words must be gone from the page's text and not merely covered
  // by the new ones.
  EXPECT_EQ(first, "Dear reader, this is page 1 A slow fox. Best wishes");
  EXPECT_EQ(
      folded(pdftotext(saved, "-f 2 -l 2")),
      "Dear reader, this is page 2 The quick brown fox jumps over the lazy dog. Yours sincerely, the writer "
      "Added note");
  // Folding joins the lines, so this also shows the two edited lines following each other in
  // mutool's reading.
  EXPECT_NE(folded(mutool_text(saved)).find("A slow fox. Best wishes"), std::string::npos);
  const std::string info = quira::testing::run_command("pdfinfo '" + saved + "'").output;
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
}

}  // namespace
}  // namespace quira::app::testing
