// The recent-files lists in a temporary data folder and sync folder, seen
// from the machine "alpha" while "beta" shares the sync folder.
#include "recent/recent_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "recent/places.h"
#include "session/command_error.h"
#include "settings/settings.h"
#include "support/test_support.h"

namespace quira::app::recent {
namespace {

namespace fs = std::filesystem;
// Later than the times in the table, so an entry added now sorts to the front.
constexpr std::int64_t kNow = 5000;

// An entry written as "name@time/device"; names of the files made present
// start with "have", every other name is missing on this machine.
struct World {
  // Declared first because the paths below are built from it.
  quira::testing::TempDir tmp;
  fs::path local = tmp.file("data") / "recent.json";
  fs::path sync = tmp.file("sync");
  // Where the folder list is expected, spelled out here rather than taken from cloud_manifest_path
  // so that the file checks do not depend on it.
  fs::path folder = sync / "Velora" / "recent.json";

  // Creates the data folder and the present files but not the sync folder, so cases start without
  // a folder list.
  World() {
    fs::create_directories(local.parent_path());
    for (const char* name : {"have1", "have2", "have3"}) quira::testing::write_file(tmp.file(name), "%PDF");
  }
  std::string path(const std::string& name) const { return tmp.file(name).string(); }

  // For "have1@10/alpha" the @ is at 5 and the slash at 8, so the name is have1, the two
  // characters from 6 give time 10, and the rest is the device. A row needs both marks. The path
  // lies in the temporary folder.
  Entries parse(const std::vector<std::string>& rows) const {
    Entries out;
    for (const std::string& row : rows) {
      const auto at = row.find('@'), slash = row.find('/');
      const std::string name = row.substr(0, at);
      out.push_back(
          {path(name), name, std::stoll(row.substr(at + 1, slash - at - 1)), row.substr(slash + 1)});
    }
    return out;
  }
  // The reverse of parse, so results and files compare as short texts. " as " and the name are
  // added only when the name differs from the file's own, as after an add with a new name.
  std::vector<std::string> show(const Entries& entries) const {
    std::vector<std::string> out;
    for (const RecentEntry& e : entries) {
      out.push_back(fs::path(e.path).filename().string() + "@" + std::to_string(e.timestamp) + "/" +
                    e.device_id + (e.name == fs::path(e.path).filename().string() ? "" : " as " + e.name));
    }
    return out;
  }
  // Without sync there is no folder file at all, and the recent-files calls then work on the local
  // list alone.
  RecentPlaces places(bool sync_on) const {
    return {local, sync_on ? cloud_manifest_path(true, sync.string()) : std::nullopt, "alpha"};
  }
};

using Specs = std::vector<std::string>;

// One row of the table: the files before, the call, then its result and the files after. An empty
// Specs means a file holding an empty list, which is not the same as no file. An empty error means
// the call must succeed.
struct Case {
  const char* what;
  bool sync_on;
  std::optional<Specs> local_before, folder_before;  // none: no file
  std::function<Entries(const World&, const RecentPlaces&)> run;
  Specs result;
  std::optional<Specs> local_after, folder_after;  // none: no file
  std::string error = {};
};

// Uses the row's name for both path and name, at the fixed time kNow.
Entries add(const World& w, const RecentPlaces& p, const std::string& name) {
  return add_recent_file(p, w.path(name), name, kNow);
}

// For first 0 this runs from f0@100 to f29@71, newest first. None of these files exist although
// they belong to alpha, so the case that uses them also shows that adding does not prune.
Specs thirty_from(int first) {
  Specs out;
  for (int i = 0; i < 30; ++i)
    out.push_back("f" + std::to_string(first + i) + "@" + std::to_string(100 - i) + "/alpha");
  return out;
}

// Keeps the length: the new row goes in front and the last, f29@71, falls off.
Specs with_front(std::string front, Specs rest) {
  rest.insert(rest.begin(), std::move(front));
  rest.pop_back();
  return rest;
}

// Lists are merged by path. With have1@10/alpha local and have1@30/beta in the folder, 30 wins; at
// equal times, as for have2@7, the local entry is kept. Reading prunes entries of this device
// whose file is missing, so gone@10/alpha goes while elsewhere@9/beta stays, because another
// machine's files cannot be checked here. A read that prunes nothing leaves the folder list as it
// was.
const Case kCases[] = {
    {"adding a listed path moves it to the front with a new time and name",
     false,
     Specs{"have1@10/alpha", "have2@9/alpha"},
     std::nullopt,
     [](const World& w, const RecentPlaces& p) {
       // The entry is found by its path, so the old row at time 9 is replaced and not doubled,
       // even though the name is new.
       return add_recent_file(p, w.path("have2"), "renamed", kNow);
     },
     {"have2@5000/alpha as renamed", "have1@10/alpha"},
     Specs{"have2@5000/alpha as renamed", "have1@10/alpha"},
     std::nullopt},
    {"a 31st path keeps 30 and drops the oldest", false, thirty_from(0), std::nullopt,
     [](const World& w, const RecentPlaces& p) { return add(w, p, "new"); },
     with_front("new@5000/alpha", thirty_from(0)), with_front("new@5000/alpha", thirty_from(0)),
     std::nullopt},
    {"adding with sync on merges into the folder list and stores the merge in both",
     true,
     Specs{"have1@10/alpha"},
     Specs{"b1@20/beta", "have1@30/beta"},
     [](const World& w, const RecentPlaces& p) { return add(w, p, "have2"); },
     {"have2@5000/alpha", "have1@30/beta", "b1@20/beta"},
     Specs{"have2@5000/alpha", "have1@30/beta", "b1@20/beta"},
     Specs{"have2@5000/alpha", "have1@30/beta", "b1@20/beta"}},
    {"reading merges; the larger time wins, on a tie the local entry; the local file stays unmerged",
     true,
     Specs{"have1@10/alpha", "have2@7/alpha"},
     Specs{"have1@9/beta", "have2@7/beta", "have3@8/beta"},
     [](const World&, const RecentPlaces& p) { return get_recent_files(p); },
     {"have1@10/alpha", "have3@8/beta", "have2@7/alpha"},
     Specs{"have1@10/alpha", "have2@7/alpha"},
     Specs{"have1@9/beta", "have2@7/beta", "have3@8/beta"}},
    {"a missing file of this machine goes, one of another machine stays",
     false,
     Specs{"gone@10/alpha", "elsewhere@9/beta", "have1@8/alpha"},
     std::nullopt,
     [](const World&, const RecentPlaces& p) { return get_recent_files(p); },
     {"elsewhere@9/beta", "have1@8/alpha"},
     Specs{"elsewhere@9/beta", "have1@8/alpha"},
     std::nullopt},
    {"a pruned merge is written to the folder list, not the local file",
     true,
     Specs{"have1@10/alpha"},
     Specs{"gone@20/alpha", "far@5/beta"},
     [](const World&, const RecentPlaces& p) { return get_recent_files(p); },
     {"have1@10/alpha", "far@5/beta"},
     Specs{"have1@10/alpha"},
     Specs{"have1@10/alpha", "far@5/beta"}},
    {"reading with sync on does not create the folder list",
     true,
     Specs{"have1@10/alpha"},
     std::nullopt,
     [](const World&, const RecentPlaces& p) { return get_recent_files(p); },
     {"have1@10/alpha"},
     Specs{"have1@10/alpha"},
     std::nullopt},
    {"an entry without a device makes the file empty; the next add replaces it",
     false,
     Specs{},
     std::nullopt,
     [](const World& w, const RecentPlaces& p) {
       // Overwrites the empty list written from the row with an entry that lacks device_id. One
       // bad entry discards the whole list, so x is gone after the add.
       quira::testing::write_file(w.local, R"({"entries":[{"path":"x","name":"x","timestamp":1}]})");
       EXPECT_TRUE(read_manifest(w.local).empty());
       return add(w, p, "have1");
     },
     {"have1@5000/alpha"},
     Specs{"have1@5000/alpha"},
     std::nullopt},
    {"removing an unlisted path rewrites the local list unchanged",
     false,
     Specs{"have1@10/alpha"},
     std::nullopt,
     [](const World& w, const RecentPlaces& p) { return remove_recent_file(p, w.path("never")); },
     {"have1@10/alpha"},
     Specs{"have1@10/alpha"},
     std::nullopt},
    {"removing with sync on removes from both and returns their merge",
     true,
     Specs{"have1@10/alpha", "have2@9/alpha"},
     Specs{"have2@12/beta", "b@11/beta"},
     [](const World& w, const RecentPlaces& p) { return remove_recent_file(p, w.path("have2")); },
     {"b@11/beta", "have1@10/alpha"},
     Specs{"have1@10/alpha"},
     Specs{"b@11/beta"}},
    {"clearing with sync on empties both lists",
     true,
     Specs{"have1@10/alpha"},
     Specs{"b@11/beta"},
     [](const World&, const RecentPlaces& p) {
       // Clearing returns nothing, so an empty list stands in as the result, and the real check is
       // on the two files afterwards.
       clear_recent_files(p);
       return Entries{};
     },
     {},
     Specs{},
     Specs{}},
    {"syncing writes the merge to both without pruning",
     true,
     Specs{"gone@10/alpha"},
     Specs{"b@11/beta"},
     [](const World&, const RecentPlaces& p) { return sync_recent_now(p); },
     {"b@11/beta", "gone@10/alpha"},
     Specs{"b@11/beta", "gone@10/alpha"},
     Specs{"b@11/beta", "gone@10/alpha"}},
    {"syncing with sync off fails",
     false,
     Specs{"have1@10/alpha"},
     std::nullopt,
     [](const World&, const RecentPlaces& p) { return sync_recent_now(p); },
     {},
     Specs{"have1@10/alpha"},
     std::nullopt,
     "Cloud sync is disabled or no sync folder is configured."},
    {"a failed folder write leaves the local list as it was",
     true,
     Specs{"have1@10/alpha"},
     std::nullopt,
     [](const World& w, const RecentPlaces& p) {
       // Only the folder path is changed, to a directory that does not exist, so the folder write
       // fails while the local file could still be written. The local list must not gain have2 in
       // that case, or the two would differ.
       RecentPlaces broken = p;
       broken.folder_file = w.tmp.file("no-such-folder") / "recent.json";
       return add(w, broken, "have2");
     },
     {},
     Specs{"have1@10/alpha"},
     std::nullopt,
     "No such file or directory"},
};

class RecentFiles : public ::testing::TestWithParam<Case> {};

// Runs one row in a fresh World: write the files before, make the call, compare its result or
// error, then compare both files. The files are checked after a failure too.
TEST_P(RecentFiles, Case) {
  const Case& c = GetParam();
  World w;
  if (c.local_before) {
    // write_manifest returns an error, so false means that the file was written.
    ASSERT_FALSE(write_manifest(w.local, w.parse(*c.local_before)));
  }
  // Comes before the folder list is written: nothing in World creates the sync folder, and the
  // last row of the table shows that a write into a missing folder fails.
  const RecentPlaces places = w.places(c.sync_on);
  if (c.folder_before) {
    ASSERT_FALSE(write_manifest(w.folder, w.parse(*c.folder_before)));
  }
  try {
    EXPECT_EQ(w.show(c.run(w, places)), c.result);
    // Reached only when the call did not throw, so a row that expects an error fails here instead
    // of passing unnoticed.
    EXPECT_EQ(c.error, "");
  } catch (const CommandError& e) {
    EXPECT_EQ(e.what(), c.error);
  }
  // Asks for existence first, so that a missing file and an empty list stay apart; the row about
  // not creating the folder list depends on this.
  const auto file_state = [&](const fs::path& path) -> std::optional<Specs> {
    if (!fs::exists(path)) return std::nullopt;
    return w.show(read_manifest(path));
  };
  EXPECT_EQ(file_state(w.local), c.local_after);
  EXPECT_EQ(file_state(w.folder), c.folder_after);
}

// GoogleTest accepts only letters, digits and underscores in these names and they must be unique,
// so two rows may not have texts that differ merely in punctuation. "a 31st path" becomes
// a_31st_path. The cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Table, RecentFiles, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(RecentFolder, BlankOrOffMeansNoFolderAnOldFolderIsRenamed) {
  quira::testing::TempDir tmp;
  EXPECT_FALSE(cloud_manifest_path(false, tmp.path().string()));
  // A folder of blanks counts as not set, even with sync on.
  EXPECT_FALSE(cloud_manifest_path(true, " \t "));
  // Asking for the path is what renames the folder; the list inside moves along, so the entries
  // are kept.
  fs::create_directories(tmp.file("Quira"));
  quira::testing::write_file(tmp.file("Quira") / "recent.json", R"({"entries":[]})");
  EXPECT_EQ(cloud_manifest_path(true, tmp.path().string()), tmp.file("Velora") / "recent.json");
  EXPECT_TRUE(fs::exists(tmp.file("Velora") / "recent.json"));
  EXPECT_FALSE(fs::exists(tmp.file("Quira")));
}

TEST(RecentFolder, FileFormatIsPrettyWithoutTrailingNewline) {
  quira::testing::TempDir tmp;
  // The exact text is pinned, including the key order path, name, timestamp, device_id; a plain
  // nlohmann::json object would sort its keys by name instead.
  ASSERT_FALSE(write_manifest(tmp.file("r.json"), {{"/a/b.pdf", "b.pdf", 7, "alpha"}}));
  EXPECT_EQ(quira::testing::read_file(tmp.file("r.json")),
            "{\n  \"entries\": [\n    {\n      \"path\": \"/a/b.pdf\",\n      \"name\": \"b.pdf\",\n"
            "      \"timestamp\": 7,\n      \"device_id\": \"alpha\"\n    }\n  ]\n}");
  // An empty list is still written as a file with an entries key, not left out.
  ASSERT_FALSE(write_manifest(tmp.file("e.json"), {}));
  EXPECT_EQ(quira::testing::read_file(tmp.file("e.json")), "{\n  \"entries\": []\n}");
}

// Through the commands, in a data folder of XDG_DATA_HOME with folder sync
// switched on in the settings file.
TEST(RecentCommands, UseThePrivateDataFolderAndTheSyncFolderOfTheSettings) {
  quira::testing::TempDir tmp;
  const std::string xdg = tmp.file("xdg").string();
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the text getenv returned; after this, old only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  // Asking for the folder also creates it, with access for the owner alone, as the stat below
  // shows. The settings file can be written into it only after this.
  const fs::path data = settings::app_data_dir();
  EXPECT_EQ(data, fs::path(xdg) / "quira");
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  quira::testing::write_file(
      data / "app_settings.json",
      nlohmann::json{
          {"ocr_engine", "tesseract"}, {"sync_enabled", true}, {"sync_folder", tmp.file("sync").string()}}
          .dump());
  // Has to follow the writing of the settings, since the sync switch and folder come from there.
  const RecentPlaces places = current_places();
  EXPECT_EQ(places.local_file, data / "recent.json");
  EXPECT_EQ(places.folder_file, tmp.file("sync") / "Velora" / "recent.json");
  EXPECT_EQ(places.device_id, settings::device_id());
  // The folder list did not exist before, so its single entry shows that an add with sync on
  // creates it. /x.pdf need not exist.
  add_recent_file(places, "/x.pdf", "x.pdf", 1);
  EXPECT_EQ(read_manifest(*places.folder_file).size(), 1u);
  // A variable that was unset before is removed again, since an empty value is not the same as
  // none.
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quira::app::recent
