// The document-folder walk over a real tree (times set with touch -d):
// what is listed and how deep, the order, the limit, names that are not
// UTF-8, a link cycle, the bounds, and find(1) as the oracle of the list.
#include "dms/dms_folders.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "platform/secret_store.h"
#include "settings/settings.h"
#include "support/ipc_harness.h"
#include "support/test_support.h"

namespace quira::app::dms {
namespace {

namespace fs = std::filesystem;
namespace t = quira::testing;

// A fresh temporary tree for each test. put() writes "%PDF-" and the file's own relative path, so
// a test can work out the expected size, and sets the time explicitly so that order does not
// depend on how fast files are created.
class DmsFolders : public ::testing::Test {
 protected:
  // A file with its time as Unix seconds.
  std::string put(const std::string& relative, std::int64_t seconds) {
    const fs::path path = dir.path() / relative;
    fs::create_directories(path.parent_path());
    t::write_file(path, "%PDF-" + relative);
    EXPECT_EQ(t::run_command("touch -d @" + std::to_string(seconds) + " '" + path.string() + "'").exit_code, 0);
    return path.string();
  }
  std::vector<std::string> names(const std::vector<DmsFileEntry>& entries) const {
    std::vector<std::string> out;
    // fs::relative resolves links in both paths, so a file reached through a link shows under its
    // real place. Order and repeats are kept.
    for (const auto& e : entries) out.push_back(fs::relative(e.path, dir.path()).string());
    return out;
  }
  std::string root() const { return dir.path().string(); }
  t::TempDir dir;
};

// F/a/b is two folders down and still listed, F/a/b/c is one too many. The files to be left out
// carry the newest times, 8000 and 9000, so a wrong match would come out first.
TEST_F(DmsFolders, ListsPdfsToTwoFoldersDownNewestFirst) {
  put("F/top.pdf", 1000);
  put("F/a/upper.PDF", 4000);
  put("F/a/b/mixed.Pdf", 3000);
  put("F/a/b/c/too-deep.pdf", 9000);
  put("F/not.pdfx", 8000);
  put("F/note.txt", 8000);
  put("F/.pdf", 8000);
  const auto found = list_pdfs_in({root() + "/F"}, 50);
  EXPECT_EQ(names(found), (std::vector<std::string>{"F/a/upper.PDF", "F/a/b/mixed.Pdf", "F/top.pdf"}));
  EXPECT_EQ(found[0].folder, root() + "/F");
  EXPECT_EQ(found[0].name, "upper.PDF");
  EXPECT_EQ(found[0].modified, 4000);
  EXPECT_EQ(found[0].size_bytes, std::string("%PDF-F/a/upper.PDF").size());
}

TEST_F(DmsFolders, BlankMissingAndRepeatedFoldersAndTheLimit) {
  put("G/1.pdf", 100);
  put("G/2.pdf", 500);
  put("G/3.pdf", 300);
  put("G/4.pdf", 400);
  put("G/5.pdf", 200);
  EXPECT_TRUE(list_pdfs_in({}, 50).empty());
  // A path that names a file, even a PDF, gives nothing, just like a missing folder.
  EXPECT_TRUE(list_pdfs_in({"", "   ", root() + "/missing", root() + "/G/1.pdf"}, 50).empty());
  // The limit applies after the sort: of the times 100 to 500 the two newest remain, 500 and 400,
  // not the first two scanned.
  EXPECT_EQ(names(list_pdfs_in({root() + "/G"}, 2)), (std::vector<std::string>{"G/2.pdf", "G/4.pdf"}));
  EXPECT_TRUE(list_pdfs_in({root() + "/G"}, 0).empty());
  // Listed twice, the folder gives its files twice, as the setting says.
  EXPECT_EQ(list_pdfs_in({root() + "/G", " " + root() + "/G"}, 50).size(), 5u);
  EXPECT_EQ(list_pdfs_in({root() + "/G", root() + "/G"}, 50).size(), 10u);
}

TEST_F(DmsFolders, EqualTimesKeepScanOrderAndOddNamesAreSafe) {
  put("H/x.pdf", 700);
  put("I/y.pdf", 700);
  // Two bytes that cannot occur in UTF-8. Each turns into one U+FFFD (EF BF BD) in the path, while
  // the name falls back to "document.pdf".
  put("H/\xff\xfe.pdf", 600);
  const auto found = list_pdfs_in({root() + "/H", root() + "/I"}, 50);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "x.pdf");
  EXPECT_EQ(found[1].name, "y.pdf");
  EXPECT_EQ(found[2].name, "document.pdf");
  EXPECT_EQ(found[2].path, root() + "/H/\xEF\xBF\xBD\xEF\xBF\xBD.pdf");
}

TEST_F(DmsFolders, ALinkCycleIsWalkedOnce) {
  put("L/a/in.pdf", 10);
  fs::create_directory_symlink(dir.path() / "L", dir.path() / "L/a/back");
  // in.pdf can now be reached through L/a, L/again and round through L/a/back. names() maps them
  // to the same path, so the check is that one entry comes back, whichever way it was found.
  fs::create_directory_symlink(dir.path() / "L/a", dir.path() / "L/again");
  EXPECT_EQ(names(list_pdfs_in({root() + "/L"}, 50)), (std::vector<std::string>{"L/a/in.pdf"}));
}

TEST_F(DmsFolders, BoundsStopTheWalkAndAnswerWhatWasFound) {
  for (int i = 0; i < 6; ++i) put("B/" + std::to_string(i) + ".pdf", 100 + i);
  EXPECT_EQ(list_pdfs_in({root() + "/B"}, 50, {100, 4}).size(), 4u);
  EXPECT_EQ(list_pdfs_in({root() + "/B"}, 50, {3, 100}).size(), 3u);
  // The ring buffer holds four lines, so the size check below would show a second message too. The
  // sink is popped right after the call to leave the shared logger as it was.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4);
  auto& sinks = spdlog::default_logger()->sinks();
  sinks.push_back(sink);
  list_pdfs_in({root() + "/B"}, 50, {2, 100});
  sinks.pop_back();
  const auto logged = sink->last_formatted();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("stopped in " + root() + "/B after 2 directory entries"), std::string::npos);
}

TEST_F(DmsFolders, MatchesFind) {
  ASSERT_TRUE(t::require_program("find"));
  std::int64_t time = 1'600'000'000;
  // Each file is 37 seconds newer than the one before, so there are no ties that sort and the walk
  // could break differently.
  for (const char* f : {"T/a.pdf", "T/b.PDF", "T/s/c.pdf", "T/s/t/d.Pdf", "T/s/t/u/e.pdf", "T/x.txt", "T/s/.pdf",
                        "T/s/y.pdfx", "T/s2/f.pdf", "T/s2/g.pdf"})
    put(f, time += 37);
  fs::create_directory_symlink(dir.path() / "T", dir.path() / "T/s2/loop");
  const auto ours = list_pdfs_in({root() + "/T"}, 50);
  // Depth 3 counts the file itself, which matches two folders down. With -L find follows links and
  // complains about the loop on stderr, which is dropped.
  const auto out =
      t::run_command("find -L '" + root() + "/T' -maxdepth 3 -type f -iname '*.pdf' ! -name .pdf -printf '%T@ %p\\n' "
                     "2>/dev/null | sort -rn | cut -d' ' -f2-")
          .output;
  std::vector<std::string> expected;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) expected.push_back(line);
  std::vector<std::string> got;
  for (const auto& e : ours) got.push_back(e.path);
  EXPECT_EQ(got, expected);
}

TEST_F(DmsFolders, CommandReadsTheSettingsAndDefaultsItsLimit) {
  for (int i = 0; i < 60; ++i) put("S/" + std::to_string(i) + ".pdf", 1000 + i);
  platform::MemorySecretStore secrets;
  settings::AppSettings s = settings::load_app_settings(secrets);
  // The blank entry must be skipped without hiding the real folder after it.
  s.dms_folders = {"  ", root() + "/S"};
  settings::save_app_settings(s, secrets);
  testing::IpcHarness h;
  const auto count = [&](const std::string& args) {
    const auto a = h.call("list_dms_pdfs", args);
    EXPECT_TRUE(a.ok) << a.text;
    return nlohmann::json::parse(a.text).size();
  };
  EXPECT_EQ(count("{}"), 50u);
  EXPECT_EQ(count(R"({"limit":null})"), 50u);
  EXPECT_EQ(count(R"({"limit":0})"), 0u);
  EXPECT_EQ(count(R"({"limit":80})"), 60u);
  const auto first = nlohmann::json::parse(h.call("list_dms_pdfs", R"({"limit":1})").text)[0];
  EXPECT_EQ(first, (nlohmann::json{{"path", root() + "/S/59.pdf"},
                                   {"name", "59.pdf"},
                                   {"folder", root() + "/S"},
                                   {"modified", 1059},
                                   {"size_bytes", std::string("%PDF-S/59.pdf").size()}}));
  // Removes the saved folder list so that it does not carry over into later tests.
  fs::remove(settings::settings_path());
}

}  // namespace
}  // namespace quira::app::dms
