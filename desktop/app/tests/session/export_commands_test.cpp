// The export commands end to end through velora-ipc: the answer is the
// size of the file written; failures write nothing and keep an old file;
// the document, its dirty flag and its undo history stay as they were.
#include <gtest/gtest.h>

#include <filesystem>

#include "pdf/document.h"
#include "session/session_fixtures.h"
#include "support/ipc_child.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Builds small PDFs from hand-written content streams, opens them in a velora-ipc child process
// and runs the conversion commands on them. Each answer is compared with the size of the file on
// disk, and the content is searched for text that must or must not be there. Most tests then ask
// for the dirty flag and undo, because an export works from the current document, unsaved edits
// and pending marks included, without becoming an edit itself. Every test has its own folder and
// its own child, so no session state passes between them.
PdfObject helvetica_resources() {
  return PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                                           {"Subtype", PdfObject::name("Type1")},
                                                                           {"BaseFont", PdfObject::name("Helvetica")},
                                                                           {"Encoding", PdfObject::name("WinAnsiEncoding")}})}})}});
}

// One page per content stream.
std::string write_text_pdf(const TempDir& dir, const std::string& name, const std::vector<std::string>& pages) {
  Document doc = Document::create();
  for (const std::string& content : pages) {
    const ObjectId page = doc.add_page(612, 792);
    // The content becomes an object of its own, because a PDF stream has to be indirect and the
    // page can only refer to it.
    const ObjectId stream = doc.add_object(PdfObject::stream({}, Bytes(content.begin(), content.end())));
    Dictionary* dict = doc.get_object_mut(page)->dict_if();
    dict->set("Contents", PdfObject::reference(stream));
    dict->set("Resources", helvetica_resources());
  }
  return write_pdf(dir, name, doc.to_bytes());
}

TEST(ExportCommands, WriteTheFileAndAnswerItsSize) {
  TempDir dir;
  // The second text starts 150 units to the right on the same baseline, at x = 222, so it lands in
  // a second column. An octal escape has three digits at most, so \350 is one accented letter and
  // the "1" after it is plain text.
  const std::string pdf = write_text_pdf(dir, "in.pdf", {"BT /F1 12 Tf 72 700 Td (Secret) Tj 150 0 Td (\\3501,5) Tj ET"});
  const std::string xlsx = dir.file("out.xlsx").string(), csv = dir.file("out.csv").string();
  const std::string tables = dir.file("tables.xlsx").string();
  IpcChild ipc;
  // Without a document the command fails before it creates its target.
  EXPECT_EQ(error_of(ipc.call(1, "convert_to_csv", {{"savePath", csv}})), "No document open");
  EXPECT_EQ(error_of(ipc.call(2, "export_page_tables", {{"pageIndex", 0}, {"savePath", tables}})), "No document open");
  EXPECT_FALSE(fs::exists(csv));
  EXPECT_FALSE(fs::exists(tables));
  ok_of(ipc.call(3, "open_pdf", {{"path", pdf}}));
  // Makes the document dirty and adds the one undo step that the end of the test looks for.
  ok_of(ipc.call(4, "set_metadata", {{"key", "Title"}, {"value", "Edited"}}));

  const json xlsx_size = ok_of(ipc.call(5, "convert_to_xlsx", {{"savePath", xlsx}}));
  EXPECT_EQ(xlsx_size.get<std::uint64_t>(), fs::file_size(xlsx));
  const json csv_size = ok_of(ipc.call(6, "convert_to_csv", {{"savePath", csv}}));
  EXPECT_EQ(csv_size.get<std::uint64_t>(), fs::file_size(csv));
  // UTF-8 bytes counted.
  EXPECT_EQ(quira::testing::read_file(csv), "Secret,\"\xC3\xA8" "1,5\"\n");
  // "Secret" and the comma make 7 bytes. The second cell has two quotes, the accented letter in
  // two bytes and "1,5" in three, which is 7 more, and the line break is the fifteenth. The cell
  // is quoted because it contains a comma.
  EXPECT_EQ(csv_size.get<std::uint64_t>(), 15u);

  // Page indexes start at 0, so 1 is past the end of this one-page file.
  EXPECT_EQ(error_of(ipc.call(7, "export_page_tables", {{"pageIndex", 1}, {"savePath", tables}})),
            "Page index out of range");
  EXPECT_FALSE(fs::exists(tables));
  const json tables_size = ok_of(ipc.call(8, "export_page_tables", {{"pageIndex", 0}, {"savePath", tables}}));
  EXPECT_EQ(tables_size.get<std::uint64_t>(), fs::file_size(tables));

  const std::string missing = dir.file("no-such-folder").string();
  EXPECT_EQ(error_of(ipc.call(9, "convert_to_xlsx", {{"savePath", missing + "/out.xlsx"}})),
            "No such file or directory");
  // The failed export does not create the missing folder.
  EXPECT_FALSE(fs::exists(missing));

  for (const char* command : {"convert_to_docx", "convert_to_pptx"}) {
    const std::string target = dir.file(std::string(command) + ".out").string();
    const json size = ok_of(ipc.call(20, command, {{"savePath", target}}));
    EXPECT_EQ(size.get<std::uint64_t>(), fs::file_size(target)) << command;
  }

  // Exporting is no edit: still dirty, and undo takes back the title.
  EXPECT_EQ(ok_of(ipc.call(10, "is_document_dirty")), true);
  // The file had no title before the edit, so the undone state reports null.
  EXPECT_EQ(ok_of(ipc.call(11, "undo"))["title"], json());
  // The title was the only step, so none of the exports added one.
  EXPECT_EQ(ipc.call(12, "undo"), json({{"id", 12}, {"error", "Nothing to undo"}}));
}

TEST(ExportCommands, TextAndPackageFormatsAnswerTheirSize) {
  TempDir dir;
  const std::string pdf = write_text_pdf(dir, "in.pdf", {"BT /F1 12 Tf 72 700 Td (caf\\351 Secret) Tj ET"});
  IpcChild ipc;
  const std::string early = dir.file("early.txt").string();
  EXPECT_EQ(error_of(ipc.call(1, "convert_to_txt", {{"savePath", early}})), "No document open");
  EXPECT_FALSE(fs::exists(early));
  ok_of(ipc.call(2, "open_pdf", {{"path", pdf}}));
  ok_of(ipc.call(3, "set_metadata", {{"key", "Title"}, {"value", "Edited"}}));
  // Each format has a text that only a proper conversion contains. The HTML title is the unsaved
  // edit, RTF writes the accented letter as its code number with a "?" for old readers, and the
  // OFD package is a zip file, which begins with "PK".
  const std::pair<const char*, const char*> commands[] = {
      {"convert_to_html", "<title>Edited</title>"}, {"convert_to_json", "\"text\":\"caf\xC3\xA9 Secret\""},
      {"convert_to_rtf", "caf\\u233? Secret"},     {"convert_to_txt", "caf\xC3\xA9 Secret"},
      {"convert_to_markdown", "<!-- Exported with Velora -->\n\n"}, {"convert_to_ofd", "PK"},
  };
  for (const auto& [command, expected] : commands) {
    const std::string target = dir.file(std::string(command) + ".out").string();
    const json size = ok_of(ipc.call(4, command, {{"savePath", target}}));
    EXPECT_EQ(size.get<std::uint64_t>(), fs::file_size(target)) << command;
    EXPECT_NE(quira::testing::read_file(target).find(expected), std::string::npos) << command;
  }
  // The text counts UTF-8 bytes: é is two.
  const std::string txt = quira::testing::read_file(dir.file("convert_to_txt.out"));
  EXPECT_EQ(txt.size(), fs::file_size(dir.file("convert_to_txt.out")));
  // The first "caf" in the text must be the one followed by the correctly encoded letter.
  EXPECT_EQ(txt.find("caf\xC3\xA9 Secret"), txt.find("caf"));
  EXPECT_EQ(ok_of(ipc.call(5, "is_document_dirty")), true);
  EXPECT_EQ(ok_of(ipc.call(6, "undo"))["title"], json());
}

// A package's parts as one text: every entry unzipped.
std::string unzipped(const fs::path& package) {
  // The parts of a package are compressed, so searching the file itself could miss text that is in
  // it.
  return quira::testing::run_command("unzip -p '" + package.string() + "'").output;
}

TEST(ExportCommands, PendingMarksAreAppliedToTheCopyEachExportConverts) {
  ASSERT_TRUE(quira::testing::require_program("unzip"));
  TempDir dir;
  // The mark is already in the file when it is opened, so the session starts clean, with a pending
  // redaction and no undo step.
  const std::string pdf = write_pdf(dir, "marked.pdf", pending_mark_pdf_bytes());
  IpcChild ipc;
  ok_of(ipc.call(1, "open_pdf", {{"path", pdf}}));
  struct Case {
    const char* command;
    bool package;
  };
  const Case cases[] = {
      {"convert_to_docx", true},  {"convert_to_xlsx", true},      {"convert_to_pptx", true},
      {"convert_to_ofd", true},   {"export_page_tables", true},   {"convert_to_html", false},
      {"convert_to_json", false}, {"convert_to_csv", false},      {"convert_to_rtf", false},
      {"convert_to_txt", false},  {"convert_to_markdown", false},
  };
  for (const Case& c : cases) {
    const fs::path target = dir.file(std::string(c.command) + ".out");
    json args = {{"savePath", target.string()}};
    // This is the one command in the table that works on a single page and needs its index.
    if (std::string_view(c.command) == "export_page_tables") args["pageIndex"] = 0;
    ok_of(ipc.call(2, c.command, args));
    const std::string content = c.package ? unzipped(target) : quira::testing::read_file(target);
    // Checked first for a reason: an empty or unreadable output would pass the search for "Secret"
    // too.
    EXPECT_NE(content.find("Public"), std::string::npos) << c.command;
    EXPECT_EQ(content.find("Secret"), std::string::npos) << c.command;
  }
  // The open document still holds its mark, unchanged and not dirty.
  EXPECT_EQ(ok_of(ipc.call(3, "pending_redaction_total")), 1);
  EXPECT_EQ(ok_of(ipc.call(4, "is_document_dirty")), false);
  EXPECT_EQ(error_of(ipc.call(5, "undo")), "Nothing to undo");
}

TEST(ExportCommands, EngineFailureKeepsTheOldFile) {
  TempDir dir;
  // More columns than a worksheet holds.
  std::string wide = "BT /F1 1 Tf ";
  // Runs from 0 to 16,384 inclusive, which gives 16,385 columns, one more than a worksheet's
  // 16,384. Steps of 6 units at font size 1 keep the letters apart, so each becomes a column.
  for (int i = 0; i <= 16'384; ++i) wide += "6 0 Td (a) Tj ";
  const std::string pdf = write_text_pdf(dir, "wide.pdf", {wide + "ET"});
  const std::string target = dir.file("old.xlsx").string();
  // An existing target shows whether a failed conversion touches the file it was meant to replace.
  quira::testing::write_file(target, "old content");
  IpcChild ipc;
  ok_of(ipc.call(1, "open_pdf", {{"path", pdf}}));
  EXPECT_EQ(error_of(ipc.call(2, "convert_to_xlsx", {{"savePath", target}})),
            "Page 1 has more columns than a worksheet holds");
  EXPECT_EQ(quira::testing::read_file(target), "old content");
  EXPECT_EQ(ok_of(ipc.call(3, "is_document_dirty")), false);
  std::size_t entries = 0;
  // Counts the names that begin with a dot, the form a leftover temporary file would have.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename().string()[0] == '.';
  EXPECT_EQ(entries, 0u);  // no temporary file left behind
}

}  // namespace
}  // namespace quira::app::testing
