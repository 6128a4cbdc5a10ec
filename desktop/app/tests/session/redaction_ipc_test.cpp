// Redaction and the outline end to end through velora-ipc on files
// Ghostscript wrote: marks added and applied, a search redacted, undone,
// the outline edited, the result saved and read by pdftotext, mutool and
// qpdf --json.
#include <gtest/gtest.h>

#include "session/session_fixtures.h"
#include "session/text_fixtures.h"
#include "support/ipc_child.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::run_command;

// Builds two letter pages with two lines each and an outline entry per page. The name is spelled
// "Jane Roe" on one page and "jane roe" on the other, to try the search's case folding. The first
// entry carries an explicit view whose top, 813.54, is looked up again after the save.
std::string ghostscript_file(const TempDir& dir) {
  EXPECT_TRUE(quira::testing::require_program("gs"));
  const std::string ps = dir.file("memo.ps").string();
  quira::testing::write_file(
      ps,
      "%!PS\n/Helvetica findfont 14 scalefont setfont\n"
      "[/Title (Memo) /Page 1 /View [/XYZ 0 813.54 null] /OUT pdfmark\n"
      "[/Title (Figures) /Page 2 /OUT pdfmark\n"
      "72 700 moveto (Client: Jane Roe) show 72 600 moveto (Terms agreed) show showpage\n"
      "72 700 moveto (Paid by jane roe) show 72 600 moveto (Total due) show showpage\n");
  const std::string pdf = dir.file("memo.pdf").string();
  const auto gs = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=letter -sDEVICE=pdfwrite -o '" +
                              pdf + "' '" + ps + "'");
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
  return pdf;
}

TEST(RedactionIpc, RedactEditTheOutlineAndSaveARealFile) {
  TempDir dir;
  const std::string original = ghostscript_file(dir);
  const std::string saved = dir.file("saved.pdf").string();
  IpcChild ipc;
  int id = 0;
  ASSERT_EQ(ok_of(ipc.call(++id, "open_pdf", {{"path", original}}))["page_count"], 2);
  EXPECT_EQ(ok_of(ipc.call(++id, "get_bookmarks")),
            json::parse(R"([{"title":"Memo","page_index":0,"children":[]},)"
                        R"({"title":"Figures","page_index":1,"children":[]}])"));

  // The box spans 590 to 620 on the second page and so covers the line at 600, "Total due".
  ok_of(
      ipc.call(++id, "add_redaction", {{"pageIndex", 1}, {"x1", 60}, {"y1", 590}, {"x2", 300}, {"y2", 620}}));
  EXPECT_EQ(ok_of(ipc.call(++id, "pending_redaction_total")), 1);
  EXPECT_EQ(ok_of(ipc.call(++id, "apply_redactions", {{"pageIndex", 1}}))["redactions_applied"], 1);
  ok_of(ipc.call(++id, "undo"));
  EXPECT_EQ(ok_of(ipc.call(++id, "pending_redaction_total")), 1) << "undo brings the mark back";
  // One hit on each page, whatever the case. The second page still carries the mark that undo
  // restored, so "Total due" goes along with the name.
  EXPECT_EQ(ok_of(ipc.call(++id, "redact_all_matches", {{"query", "JANE ROE"}})), 2);
  EXPECT_EQ(ok_of(ipc.call(++id, "pending_redaction_total")), 0)
      << "a page with hits applies its older marks too";
  // This box lies below both lines of the first page, so applying it removes no text; it is there
  // to be pending when the save comes.
  ok_of(
      ipc.call(++id, "add_redaction", {{"pageIndex", 0}, {"x1", 60}, {"y1", 100}, {"x2", 300}, {"y2", 120}}));

  ok_of(ipc.call(++id, "add_bookmark", {{"title", "Appendix"}, {"pageIndex", 1}}));
  ok_of(ipc.call(++id, "delete_bookmark", {{"title", "Figures"}, {"pageIndex", 1}}));
  const json saved_answer = ok_of(ipc.call(++id, "save_pdf_and_wait", {{"path", saved}}));
  EXPECT_EQ(saved_answer["redactions_applied"], 1) << "the mark left pending is applied by the save";

  expect_qpdf_clean(saved);
  const std::string text = folded(pdftotext(saved));
  // "Client:" and "Terms agreed" are left of the first page, "Paid by" of the second.
  EXPECT_EQ(text, "Client: Terms agreed Paid by") << "both names, and the marked line, are gone; the rest of "
                                                     "the names' lines stays";
  EXPECT_EQ(folded(mutool_text(saved)), "Client: Terms agreed Paid by");
  const json shown = json::parse(run_command("qpdf --json '" + saved + "'").output);
  EXPECT_EQ(shown.dump().find("/Redact"), std::string::npos);
  const json outlines = shown["outlines"];
  ASSERT_EQ(outlines.size(), 2u);
  EXPECT_EQ(outlines[0]["title"], "Memo");
  // An XYZ destination lists page, type, left, top and zoom, so index 3 is the top.
  EXPECT_EQ(outlines[0]["dest"][3], 813.54) << "the item left alone keeps its destination";
  EXPECT_EQ(outlines[1]["title"], "Appendix");
  // qpdf counts pages from 1 here, so page index 1 reads as 2.
  EXPECT_EQ(outlines[1]["destpageposfrom1"], 2);
  // Cleared after the save, so this changes the open document and not the file just examined.
  ok_of(ipc.call(++id, "clear_bookmarks"));
  EXPECT_EQ(ok_of(ipc.call(++id, "get_bookmarks")), json::array());
}

}  // namespace
}  // namespace quira::app::testing
