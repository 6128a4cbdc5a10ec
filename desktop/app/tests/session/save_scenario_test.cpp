// The session end to end through velora-ipc: a real multi-page file made by
// Ghostscript is opened, its title set, undone and redone, and saved; the
// result passes qpdf --check, shows the title to poppler and renders like
// the original. And a save killed in the middle of its write leaves the old
// file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "pdf/document.h"
#include "session/session_fixtures.h"
#include "support/ipc_child.h"
#include "support/pixel_oracle.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Three pages of text and filled shapes, through Ghostscript's PDF writer.
std::string ghostscript_report(const TempDir& dir) {
  EXPECT_TRUE(quira::testing::require_program("gs"));
  const std::string ps = dir.file("report.ps").string();
  quira::testing::write_file(ps,
                             "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                             "1 1 3 { /n exch def\n"
                             "  0.2 n 0.25 mul 0.6 setrgbcolor 72 400 n 40 mul add 300 150 rectfill\n"
                             "  0 setgray 72 700 moveto (Quarterly report, page ) show n 2 string cvs show\n"
                             "  showpage } for\n");
  const std::string pdf = dir.file("report.pdf").string();
  const auto gs = quira::testing::run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o '" + pdf +
                                              "' '" + ps + "'");
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
  return pdf;
}

TEST(SaveScenario, MetadataUndoRedoAndSaveOfARealFile) {
  TempDir dir;
  const std::string original = ghostscript_report(dir);
  const std::string saved = dir.file("saved.pdf").string();
  const std::string title = "Отчёт — Q3";  // needs UTF-16BE
  IpcChild ipc;
  EXPECT_EQ(ipc.call(1, "undo"), json({{"id", 1}, {"error", "Nothing to undo"}}));
  EXPECT_EQ(ipc.call(2, "get_metadata"), json({{"id", 2}, {"error", "No document open"}}));
  EXPECT_EQ(ok_of(ipc.call(3, "open_pdf", {{"path", original}}))["page_count"], 3);
  const json before = ok_of(ipc.call(4, "get_metadata"));
  ok_of(ipc.call(5, "set_metadata", {{"key", "Title"}, {"value", title}}));
  EXPECT_EQ(ok_of(ipc.call(6, "get_metadata"))["Title"], title);
  EXPECT_EQ(ok_of(ipc.call(7, "undo"))["title"], before.value("Title", json()));
  EXPECT_EQ(ok_of(ipc.call(8, "get_metadata")), before);
  EXPECT_EQ(ok_of(ipc.call(9, "redo"))["title"], title);
  EXPECT_EQ(ok_of(ipc.call(10, "save_pdf_and_wait", {{"path", saved}})),
            json({{"path", saved}, {"cloud_pending", false}, {"redactions_applied", 0}}));
  EXPECT_EQ(ok_of(ipc.call(11, "is_document_dirty")), false);
  EXPECT_EQ(ok_of(ipc.call(12, "create_new"))["page_count"], 1);
  EXPECT_EQ(ipc.call(13, "save_pdf"), json({{"id", 13}, {"error", "No save path \u2014 use Save As"}}));

  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  const auto check = quira::testing::run_command("qpdf --check '" + saved + "'");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  ASSERT_TRUE(quira::testing::require_program("pdfinfo"));
  const auto info = quira::testing::run_command("pdfinfo '" + saved + "'");
  const auto line = info.output.find("Title:");
  ASSERT_NE(line, std::string::npos) << info.output;
  EXPECT_EQ(info.output.substr(info.output.find_first_not_of(' ', line + 6), title.size()), title)
      << info.output;
  for (int page = 1; page <= 3; ++page) {
    quira::testing::expect_pixels_close(quira::testing::pdftoppm_page(saved, 36, page),
                                        quira::testing::pdftoppm_page(original, 36, page),
                                        "saved-page-" + std::to_string(page));
  }
}

// One page and a large stream of hex digits, which the writer copies as it
// is: writing the file takes long enough to be cut off.
std::string large_file(const TempDir& dir) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  std::mt19937 random(7);
  std::string hex(48u << 20, '0');
  for (char& c : hex) c = "0123456789ABCDEF"[random() & 15];
  Dictionary dict;
  dict.set("Filter", PdfObject::name("ASCIIHexDecode"));
  const ObjectId data = doc.add_object(PdfObject::stream(std::move(dict), Bytes(hex.begin(), hex.end())));
  doc.get_object_mut(page)->as_dict().set("PieceInfo", PdfObject::reference(data));
  return write_pdf(dir, "big.pdf", doc.to_bytes());
}

bool temporary_file_beside(const fs::path& target) {
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    if (entry.path().filename().string().rfind("." + target.filename().string() + ".", 0) == 0) return true;
  }
  return false;
}

TEST(SaveScenario, KillingTheProcessMidWriteLeavesTheOldFileIntact) {
  TempDir dir;
  const std::string path = large_file(dir);
  const Bytes old_bytes = read_bytes(path);
  bool cut_off = false;
  for (int attempt = 0; attempt < 5 && !cut_off; ++attempt) {
    write_pdf(dir, "big.pdf", old_bytes);  // a save that won the race is undone
    IpcChild ipc;
    ok_of(ipc.call(1, "open_pdf", {{"path", path}}));
    ok_of(ipc.call(2, "set_metadata", {{"key", "Title"}, {"value", "Changed"}}));
    ipc.send(3, "save_pdf");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!temporary_file_beside(path) && fs::file_size(path) == old_bytes.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ipc.kill();
    cut_off = temporary_file_beside(path);
    // A save that ended before the kill wrote the new title; on a busy
    // machine the deadline may also pass before it began, changing nothing.
    if (!cut_off && fs::file_size(path) != old_bytes.size()) {
      ASSERT_EQ(Document::from_bytes(read_bytes(path)).title(), "Changed");
    }
  }
  ASSERT_TRUE(cut_off) << "no attempt stopped the save before its rename";
  EXPECT_EQ(read_bytes(path), old_bytes);
  EXPECT_EQ(Document::from_bytes(read_bytes(path)).page_count(), 1u);
}

}  // namespace
}  // namespace quira::app::testing
