// The comparison commands end to end through velora-ipc: the edge cases as
// one table of calls and answers, a 100-page book against a copy that our
// own engines changed in known ways (pdftotext as the oracle of which pages
// differ, our renders compared pixel by pixel), and a qpdf-restructured copy
// of a Ghostscript file that must compare as unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "content/image_file.h"
#include "session/base64.h"
#include "session/compare_fixtures.h"
#include "session/session_fixtures.h"
#include "session/text_fixtures.h"
#include "support/ipc_child.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

struct Step {
  std::string command;
  json args;
  json expected;  // {"ok": value} or {"error": text}
};

// The steps share one child process, so their order matters: each sees the state left by those
// before it. The id is passed by reference to keep counting across tables, and it is erased from
// the answer so that a step states only the result.
void run_steps(IpcChild& ipc, int& id, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    json answer = ipc.call(++id, step.command, step.args);
    answer.erase("id");
    EXPECT_EQ(answer, step.expected) << step.command << " " << step.args.dump();
  }
}

// Lists of a single json value are passed as json::array, since braces around one value may be
// taken as a copy of it instead of a list.
json okv(json value) { return {{"ok", std::move(value)}}; }
json err(const std::string& text) { return {{"error", text}}; }
json diff_line(const std::string& kind, json left, json right) {
  return {{"kind", kind}, {"left", std::move(left)}, {"right", std::move(right)}};
}

TEST(CompareIpc, EdgeCasesAsOneTable) {
  TempDir dir;
  const auto file = [&](const std::string& name, const std::vector<PageLines>& pages) {
    return write_pdf(dir, name, lines_pdf(pages));
  };
  // Against four.pdf, page 1 differs in two lines, page 2 is equal, page 3 is empty here and has
  // text there, page 4 is equal and page 5 has no counterpart. That gives the changed pages 0, 2
  // and 4 below.
  const std::string current = file("current.pdf", {{"a", "b", "c"}, {"same"}, {}, {"only here"}, {"five"}});
  const std::string four = file("four.pdf", {{"a", "B"}, {"same"}, {"x"}, {"only here"}});
  const std::string three = file("three.pdf", {{"a", "b", "c"}, {"same"}, {}});
  const std::string locked = qpdf_encrypt(four, "secret", "owner");
  const std::string missing = dir.file("missing.pdf").string();
  const std::string no_pages = write_pdf(dir, "no-pages.pdf", empty_page_tree_bytes());
  const std::string garbage = write_pdf(dir, "garbage.pdf", not_a_pdf());
  const std::string no_comparison = "No comparison document open";
  IpcChild ipc;
  int id = 0;
  // Nothing is open yet. The diff commands complain about the missing document, the other two
  // about the missing comparison, and closing is accepted even so.
  run_steps(ipc, id,
            {
                {"compare_changed_pages", {}, err("No document open")},
                {"compare_page_diff", {{"pageIndex", 0}}, err("No document open")},
                {"get_compare_page_info", {{"pageIndex", 0}}, err(no_comparison)},
                {"render_compare_page", {{"pageIndex", 0}, {"dpi", 72}}, err(no_comparison)},
                {"close_compare", {}, okv(nullptr)},
            });
  ASSERT_EQ(ok_of(ipc.call(++id, "open_pdf", {{"path", current}}))["page_count"], 5);
  // The failing opens come first, so each is tried with no comparison in place; the locked file
  // comes after a good one, to show that a failed open does not drop it. Index 4 is past the end
  // of the comparison only and yields a line saying so, while index 5 is past the current document
  // and is an error.
  run_steps(
      ipc, id,
      {
          {"compare_changed_pages", {}, okv({0, 1, 3, 4})},  // no comparison: every page with text
          {"compare_page_diff", {{"pageIndex", 0}}, err(no_comparison)},
          {"open_compare_pdf",
           {{"path", missing}},
           err("Failed to read file: No such file or directory (os error 2)")},
          {"open_compare_pdf",
           {{"path", no_pages}},
           err("The comparison PDF has no pages or its page tree is corrupted.")},
          {"open_compare_pdf",
           {{"path", garbage}},
           err("Failed to parse PDF: " + parse_error_of(not_a_pdf()))},
          {"open_compare_pdf",
           {{"path", four}},
           okv({{"page_count", 4},
                {"version", "1.7"},
                {"title", nullptr},
                {"author", nullptr},
                {"file_path", four},
                {"is_encrypted", false},
                {"tab_id", nullptr}})},
          {"compare_page_diff",
           {{"pageIndex", 0}},
           okv({diff_line("same", "a", "a"), diff_line("changed", "b", "B"),
                diff_line("removed", "c", nullptr)})},
          {"compare_page_diff", {{"pageIndex", 1}}, okv(json::array({diff_line("same", "same", "same")}))},
          {"compare_page_diff", {{"pageIndex", 2}}, okv(json::array({diff_line("added", nullptr, "x")}))},
          {"compare_page_diff",
           {{"pageIndex", 4}},
           okv(json::array({diff_line("removed", "Page 5 exists only in current document", nullptr)}))},
          {"compare_page_diff", {{"pageIndex", 5}}, err("Page 6 out of range in current document")},
          {"compare_changed_pages", {}, okv({0, 2, 4})},
          {"get_compare_page_info",
           {{"pageIndex", 3}},
           okv({{"width", 612.0},
                {"height", 792.0},
                {"rotation", 0},
                {"index", 3},
                {"visual_width", 612.0},
                {"visual_height", 792.0},
                {"crop_x", 0.0},
                {"crop_y", 0.0},
                {"crop_width", 612.0},
                {"crop_height", 792.0}})},
          {"get_compare_page_info", {{"pageIndex", 4}}, err("Invalid page index: 4 (document has 4 pages)")},
          {"render_compare_page",
           {{"pageIndex", 4}, {"dpi", 72}},
           err("Invalid page index: 4 (document has 4 pages)")},
          {"open_compare_pdf", {{"path", locked}}, err("PASSWORD_REQUIRED")},
          {"compare_changed_pages", {}, okv({0, 2, 4})},  // the previous comparison is kept
      });
  // A three-page copy of the five-page one's start, against it.
  ASSERT_EQ(ok_of(ipc.call(++id, "open_pdf", {{"path", three}}))["page_count"], 3);
  ASSERT_EQ(ok_of(ipc.call(++id, "open_compare_pdf", {{"path", current}}))["page_count"], 5);
  // Now the comparison is the longer side. Pages 4 and 5 exist only there: they count as changed,
  // but a diff of page 4 is refused because the index must exist in the current document.
  run_steps(ipc, id,
            {
                {"compare_page_diff", {{"pageIndex", 3}}, err("Page 4 out of range in current document")},
                {"compare_changed_pages", {}, okv({3, 4})},  // the pages past its end count
                {"close_compare", {}, okv(nullptr)},
                {"close_compare", {}, okv(nullptr)},
                {"render_compare_page", {{"pageIndex", 0}, {"dpi", 150}}, err(no_comparison)},
                {"compare_page_diff", {{"pageIndex", 0}}, err(no_comparison)},
            });
}

// The words of each page by pdftotext, as sorted lists: a turned page keeps
// its words, not necessarily their order.
std::vector<std::vector<std::string>> page_words(const std::string& path) {
  std::vector<std::vector<std::string>> pages;
  std::stringstream all(pdftotext(path));
  std::string page;
  // pdftotext ends each page with a form feed, so each read is one page, and an empty page still
  // takes its place in the list.
  while (std::getline(all, page, '\f')) {
    std::stringstream words(page);
    std::vector<std::string> list;
    // Reading by words drops all blanks, so the trailing ones on page 17 make no difference to the
    // oracle.
    for (std::string word; words >> word;) list.push_back(word);
    std::sort(list.begin(), list.end());
    pages.push_back(std::move(list));
  }
  return pages;
}

// A page PNG as RGB samples: a page with no colour comes as grey.
images::Image decoded(const json& base64_png) {
  const Bytes png = base64_decode(base64_png.get<std::string>());
  images::Image image = images::Image::from_png(png);
  // One side may come as grey and the other as RGB. Each grey sample is written three times, 200
  // as 200, 200, 200, so that both have the same layout for the comparison by pixel.
  if (image.kind == images::ImageKind::Gray) {
    Bytes rgb;
    rgb.reserve(image.data.size() * 3);
    for (const std::uint8_t grey : image.data) rgb.insert(rgb.end(), 3, grey);
    image.data = std::move(rgb);
    image.kind = images::ImageKind::Rgb;
  }
  return image;
}

// The pixel box where two renders of one page size differ, or none.
std::optional<std::array<std::uint32_t, 4>> differing_box(const images::Image& a, const images::Image& b) {
  // These checks do not stop the function, and the loop indexes b with a's offsets, so callers
  // must pass images of equal size and layout.
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // For a 612 x 792 page in RGB: 1454112 bytes over 484704 pixels gives 3.
  const std::size_t channels = a.data.size() / (std::size_t{a.width} * a.height);
  std::optional<std::array<std::uint32_t, 4>> box;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const std::size_t at = (std::size_t{y} * a.width + x) * channels;
      if (std::equal(a.data.begin() + at, a.data.begin() + at + channels, b.data.begin() + at)) continue;
      // The first differing pixel makes a box of one pixel, and the later ones widen it. All four
      // bounds are inclusive.
      if (!box) box = std::array<std::uint32_t, 4>{x, y, x, y};
      (*box)[0] = std::min((*box)[0], x);
      (*box)[1] = std::min((*box)[1], y);
      (*box)[2] = std::max((*box)[2], x);
      (*box)[3] = std::max((*box)[3], y);
    }
  }
  return box;
}

TEST(CompareIpc, KnownChangesOfABookAreFoundExactly) {
  TempDir dir;
  const std::vector<PageLines> pages = book_pages(100);
  const std::string book = write_pdf(dir, "book.pdf", lines_pdf(pages));
  const std::string base = write_pdf(dir, "edited-base.pdf", lines_pdf(edited_book_pages(pages)));
  const std::string edited = dir.file("edited.pdf").string();
  // Highlight rectangle on page 12, in points (y up).
  const double x1 = 100, y1 = 600, x2 = 300, y2 = 620;
  IpcChild ipc;
  int id = 0;
  ok_of(ipc.call(++id, "open_pdf", {{"path", base}}));
  // Neither the highlight nor the rotation changes the words, so pages 12 and 20 must be missing
  // from the text changes found below.
  ok_of(ipc.call(++id, "add_highlight", {{"pageIndex", 11}, {"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}}));
  ok_of(ipc.call(++id, "rotate_page", {{"pageIndex", 19}, {"angle", 90}}));
  ok_of(ipc.call(++id, "save_pdf_and_wait", {{"path", edited}}));
  expect_qpdf_clean(edited);

  // The book is opened last and so is the current document: left is the book, right is the edited
  // copy.
  ok_of(ipc.call(++id, "open_pdf", {{"path", book}}));
  ASSERT_EQ(ok_of(ipc.call(++id, "open_compare_pdf", {{"path", edited}}))["page_count"], 100);
  // Index 16 is not listed either: blanks at the end of a line are not a change.
  EXPECT_EQ(ok_of(ipc.call(++id, "compare_changed_pages")), json({4, 32, 59}));

  // An entry is made only when a line differs, so the size of three also proves that the other 97
  // pages have no changed line.
  std::map<int, std::vector<json>> changes;
  for (int page = 0; page < 100; ++page) {
    for (const json& line : ok_of(ipc.call(++id, "compare_page_diff", {{"pageIndex", page}})))
      if (line["kind"] != "same") changes[page].push_back(line);
  }
  ASSERT_EQ(changes.size(), 3u);
  ASSERT_EQ(changes[4].size(), 1u);
  EXPECT_EQ(changes[4][0]["kind"], "changed");
  EXPECT_NE(changes[4][0]["left"].get<std::string>().find(kReplacedWord), std::string::npos);
  EXPECT_NE(changes[4][0]["right"].get<std::string>().find(kReplacingWord), std::string::npos);
  // Line 10 removed: lines 10 to 39 move up and all read "changed", the
  // 40th exists on the left only.
  ASSERT_EQ(changes[32].size(), 31u);
  for (int j = 0; j < 30; ++j) EXPECT_EQ(changes[32][j]["kind"], "changed") << j;
  EXPECT_EQ(changes[32][30], diff_line("removed", changes[32][30]["left"], nullptr));
  // The edited page has 41 lines against 40, and the extra one has nothing on the left.
  ASSERT_EQ(changes[59].size(), 1u);
  EXPECT_EQ(changes[59][0], diff_line("added", nullptr, kAddedLine));

  // pdftotext agrees on which pages differ.
  const auto left_words = page_words(book);
  const auto right_words = page_words(edited);
  // Must hold before the loop, which indexes the right list with the left one's positions.
  ASSERT_EQ(left_words.size(), right_words.size());
  std::set<int> oracle;
  for (std::size_t p = 0; p < left_words.size(); ++p)
    if (left_words[p] != right_words[p]) oracle.insert(static_cast<int>(p));
  EXPECT_EQ(oracle, (std::set<int>{4, 32, 59}));

  // Unchanged pages render to identical pixels; the highlight page differs
  // only inside the annotation's rectangle (72 dpi: a pixel per point).
  for (int page : {0, 16, 50, 99}) {
    const json current = ok_of(ipc.call(++id, "render_page", {{"pageIndex", page}, {"dpi", 72}}));
    const json other = ok_of(ipc.call(++id, "render_compare_page", {{"pageIndex", page}, {"dpi", 72}}));
    EXPECT_EQ(differing_box(decoded(current), decoded(other)), std::nullopt) << page;
  }
  // The current document is the book, so this render is the one without the highlight, and the
  // comparison page carries it. The box comes out the same in either order.
  const json highlighted = ok_of(ipc.call(++id, "render_page", {{"pageIndex", 11}, {"dpi", 72}}));
  const json plain = ok_of(ipc.call(++id, "render_compare_page", {{"pageIndex", 11}, {"dpi", 72}}));
  const auto box = differing_box(decoded(highlighted), decoded(plain));
  ASSERT_TRUE(box.has_value());
  // Pixel rows count from the top and points from the bottom, so y 600 to 620 becomes rows 172 to
  // 192. With 2 pixels of tolerance the box must lie within columns 98 to 302 and rows 170 to 194.
  EXPECT_GE(double((*box)[0]), x1 - 2);
  EXPECT_LE(double((*box)[2]), x2 + 2);
  EXPECT_GE(double((*box)[1]), 792 - y2 - 2);
  EXPECT_LE(double((*box)[3]), 792 - y1 + 2);
}

// The lines the comparison reads of a page whose third line was changed:
// the changed line is drawn last, after the rest, as a line edit leaves it.
TEST(CompareIpc, OneChangedLineIsOneChangeWhereverTheStreamDrawsIt) {
  TempDir dir;
  const PageLines lines = {"The first line of the page",
                           "a second line follows it",
                           "the third line is edited",
                           "a fourth one stays",
                           "and the fifth",
                           "sixth line",
                           "seventh line here",
                           "the last line"};
  const std::string original = write_pdf(dir, "original.pdf", lines_pdf({lines}));
  std::string reordered_ops = "BT /F1 10 Tf 14 TL 72 740 Td";
  // The third line leaves only its T*, so the lines after it keep their places. The new text is
  // then drawn in a second text object at y 712, which is 740 less two steps of 14: third on the
  // page, last in the stream.
  for (std::size_t j = 0; j < lines.size(); ++j)
    reordered_ops += j == 2 ? " T*" : " (" + lines[j] + ") Tj T*";
  reordered_ops += " ET BT /F1 10 Tf 72 712 Td (the third line, rewritten) Tj ET";
  const std::string reordered = write_pdf(dir, "reordered.pdf", helvetica_pages_pdf({reordered_ops}));

  // What the comparison finds with the edited page open against the original.
  const auto changes_against_original = [&](IpcChild& ipc, int& id) {
    // The original is always the comparison, so it is the right side, and the document under test
    // is the left.
    ok_of(ipc.call(++id, "open_compare_pdf", {{"path", original}}));
    EXPECT_EQ(ok_of(ipc.call(++id, "compare_changed_pages")), json::array({0}));
    const json diff = ok_of(ipc.call(++id, "compare_page_diff", {{"pageIndex", 0}}));
    // As many rows as lines means that the edit was paired with the line it replaced. Read in
    // stream order, the new text would come last and shift the rows between.
    EXPECT_EQ(diff.size(), lines.size());
    std::vector<std::pair<std::size_t, json>> changed;
    for (std::size_t j = 0; j < diff.size(); ++j)
      if (diff[j]["kind"] != "same") changed.emplace_back(j, diff[j]);
    return changed;
  };

  IpcChild ipc;
  int id = 0;
  ok_of(ipc.call(++id, "open_pdf", {{"path", reordered}}));
  const auto built = changes_against_original(ipc, id);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].first, 2u);
  EXPECT_EQ(built[0].second, diff_line("changed", "the third line, rewritten", lines[2]));

  // From here the change is made by the edit command instead of a hand-written stream. It is not
  // saved, so the file at this path still has the old text when it is opened as the comparison.
  ok_of(ipc.call(++id, "open_pdf", {{"path", original}}));
  // The font, size and positions listed for the line are handed back to the edit command, which is
  // told which line to replace by them and the old text.
  const json page_lines = ok_of(ipc.call(++id, "get_text_lines", {{"pageIndex", 0}}));
  ASSERT_EQ(page_lines.size(), lines.size());
  const json& third = page_lines[2];
  ASSERT_EQ(third["text"], lines[2]);
  ok_of(ipc.call(++id, "edit_text_line",
                 {{"pageIndex", 0},
                  {"oldText", lines[2]},
                  {"newText", "the third line, rewritten"},
                  {"fontName", third["font_name"]},
                  {"fontSize", third["font_size"]},
                  {"rawX", third["raw_x"]},
                  {"rawY", third["raw_y"]},
                  {"color", {0, 0, 0}},
                  {"displayX", third["x"]},
                  {"displayY", third["y"]},
                  {"displayW", third["width"]},
                  {"displayH", third["height"]}}));
  const auto edited = changes_against_original(ipc, id);
  ASSERT_EQ(edited.size(), 1u);
  EXPECT_EQ(edited[0].first, 2u);
  EXPECT_EQ(edited[0].second["right"], lines[2]);
  // Only a part of the new text is looked for here, while the hand-written page above was checked
  // in full.
  EXPECT_NE(edited[0].second["left"].get<std::string>().find("rewritten"), std::string::npos);
}

TEST(CompareIpc, AQpdfRestructuredCopyComparesAsUnchanged) {
  TempDir dir;
  ASSERT_TRUE(quira::testing::require_program("gs"));
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  const std::string ps = dir.file("doc.ps").string();
  // Each page draws its own number, so a page paired with the wrong one would not compare as
  // equal.
  quira::testing::write_file(
      ps,
      "%!PS\n/Times-Roman findfont 12 scalefont setfont\n"
      "1 1 3 { /n exch def\n"
      "  72 700 moveto (A page drawn by Ghostscript, number ) show n 2 string cvs show\n"
      "  72 680 moveto (with a second line of words and a rule) show\n"
      "  72 670 moveto 400 670 lineto stroke\n"
      "  showpage } for\n");
  const std::string original = dir.file("gs.pdf").string();
  const std::string copy = dir.file("restructured.pdf").string();
  auto run = quira::testing::run_command(
      "gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=letter -sDEVICE=pdfwrite -o '" + original + "' '" + ps +
      "'");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Packs objects into object streams and compresses the data again: the file's bytes and layout
  // change, while the page content stays the same.
  run = quira::testing::run_command(
      "qpdf --object-streams=generate --recompress-flate --compression-level=9 '" + original + "' '" + copy +
      "'");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  IpcChild ipc;
  int id = 0;
  ok_of(ipc.call(++id, "open_pdf", {{"path", original}}));
  ASSERT_EQ(ok_of(ipc.call(++id, "open_compare_pdf", {{"path", copy}}))["page_count"], 3);
  EXPECT_EQ(ok_of(ipc.call(++id, "compare_changed_pages")), json::array());
  for (int page = 0; page < 3; ++page) {
    const json current = ok_of(ipc.call(++id, "render_page", {{"pageIndex", page}, {"dpi", 72}}));
    // The encoded PNG strings are compared as they are, with no decoding, so the renders must
    // match to the byte.
    EXPECT_EQ(current, ok_of(ipc.call(++id, "render_compare_page", {{"pageIndex", page}, {"dpi", 72}}))) << page;
  }
}

}  // namespace
}  // namespace quira::app::testing
