// The program as a Linux desktop installs it: `cmake --install` into a
// temporary prefix (what it writes, checked by the desktop's own validators
// and readers), the Debian package CPack makes of the same files (read back
// with dpkg-deb), and the window's icon as the X server holds it (xprop).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "shell/app_context.h"
#include "test_desktop.h"

// POSIX leaves the declaration of this variable to the program. run_program passes it on when the
// caller gives no environment.
extern char** environ;

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

// The outcome of one finished program. A status of -1 means that not even the pipe could be made.
// Otherwise it is the exit status, or 128 plus the signal number when a signal ended the program,
// so SIGTERM (15) gives 143.
struct ProgramRun {
  int status = -1;  // 127 when the program could not be started
  std::string output;  // standard output and error together
};

// Runs argv[0] (looked up on PATH) to its end; `env` replaces the
// environment when given.
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  // These arrays borrow the strings' own memory, so argv and env must stay unchanged until the
  // spawn returns. Both lists end with a null pointer, as the spawn call requires.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  // The actions run in the child in the order they are added. Output and errors share one pipe,
  // which keeps them in the order written, and input comes from /dev/null, so a program that asks
  // a question reads end of file and does not hang the test.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // An empty `env` means that the test's own environment is inherited, not that the program gets
  // none.
  const int spawned =
      posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end before reading. While it held one, the read loop below
  // would never see end of file.
  close(fds[1]);
  ProgramRun run;
  char buffer[65536];
  // The output is drained before the wait. A child that fills the pipe would otherwise block on
  // writing while the parent blocked on waiting. The loop ends once the last holder of the write
  // end, descendants of the child included, has closed it.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  close(fds[0]);
  // No child exists when the spawn fails, so this returns before waitpid. The message takes the
  // place of the output, and the callers' assertions then show it.
  if (spawned != 0) {
    run.status = 127;
    run.output = argv[0] + ": cannot be started (" + std::strerror(spawned) + "); scripts/install-deps.sh installs it";
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

const AppContext& built_context() {
  // Built at the first call and kept until the process ends, so the references handed out stay
  // valid across tests.
  static const AppContext context = run::inner();
  return context;
}
// The identifier is also the base name of the installed files: com.quira.desktop gives
// com.quira.desktop.desktop for the entry and com.quira.desktop.svg for the scalable icon.
std::string app_id() { return std::string(built_context().config.identifier); }

// The side lengths of the installed PNG icons. The expected file list and the icon size test both
// follow this array, so a new size is added here once.
constexpr int kHicolorSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// What the install writes under its prefix: files only, relative paths.
std::set<std::string> expected_install() {
  // Five fixed files and eight PNG icons make thirteen. The install test and the Debian package
  // test compare against this same set for equality, so a newly installed file has to be added
  // here or both fail.
  std::set<std::string> files = {
      "bin/velora",
      "bin/velora-ipc",
      "share/applications/" + app_id() + ".desktop",
      "share/metainfo/" + app_id() + ".metainfo.xml",
      "share/icons/hicolor/scalable/apps/" + app_id() + ".svg",
  };
  for (int size : kHicolorSizes)
    files.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + app_id() +
                 ".png");
  return files;
}

// Paths come back relative to `root`, which makes them comparable with expected_install().
// Directories are left out, so an empty one goes unnoticed.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  return files;
}

// One indented line for each path, for failure messages. The set is sorted, so two listings can be
// compared by eye.
std::string joined(const std::set<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

// A prefix of the test's own, removed at the end.
class TemporaryFolder {
 public:
  // mkdtemp replaces the six X's in place with a unique ending and creates the folder, which is
  // why it needs writable memory. On failure path_ stays empty, and users of the class check for
  // that.
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "velora-install-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. An empty
  // path means that nothing was created, so nothing is removed.
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Installs the build into `prefix`, stripped as `make install` does; the
// empty text on success, else what failed.
std::string install_into(const fs::path& prefix) {
  // --prefix overrides the prefix the build was configured with, so the files land in the
  // temporary folder. The build itself must already be complete, because installing does not
  // compile anything.
  ProgramRun run =
      run_program({QUIRA_CMAKE_COMMAND, "--install", QUIRA_BUILD_DIR, "--prefix", prefix.string(), "--strip"});
  return run.status == 0 ? std::string() : "cmake --install failed:\n" + run.output;
}

// One installed copy serves the suite; its tests leave it as they found it.
class Install : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. A failure is stored and not asserted here; SetUp
  // then reports it in each test, so none of them goes on to examine a half-written prefix.
  static void SetUpTestSuite() {
    folder = std::make_unique<TemporaryFolder>();
    install_error = folder->path().empty() ? "no temporary folder" : install_into(prefix());
  }
  static void TearDownTestSuite() {
    // Destroying the folder object removes the installed copy with it.
    folder.reset();
  }
  void SetUp() override { ASSERT_TRUE(install_error.empty()) << install_error; }
  // The install goes into a subfolder that it creates itself. The accessors below build on this
  // path and are usable only while `folder` exists, that is, between the suite's set-up and
  // tear-down.
  static fs::path prefix() { return folder->path() / "prefix"; }
  static fs::path share() { return prefix() / "share"; }
  static fs::path desktop_entry() { return share() / "applications" / (app_id() + ".desktop"); }
  static fs::path metainfo() { return share() / "metainfo" / (app_id() + ".metainfo.xml"); }

  static inline std::unique_ptr<TemporaryFolder> folder;
  static inline std::string install_error;
};

// The comparison works in both directions: a missing file and an extra one both fail. Tests that
// share this installed copy must therefore remove whatever they add to it.
TEST_F(Install, WritesTheProgramsTheEntryTheMetainfoAndTheIconsAndNothingElse) {
  const std::set<std::string> written = files_under(prefix());
  std::cout << "installed under " << prefix() << ":\n" << joined(written);
  EXPECT_EQ(written, expected_install()) << "written:\n" << joined(written) << "expected:\n" << joined(expected_install());
  for (const char* program : {"bin/velora", "bin/velora-ipc"})
    EXPECT_EQ(access((prefix() / program).c_str(), X_OK), 0) << program << " is not executable";
  // CMake's own record of what the install wrote: the same files, none elsewhere.
  std::set<std::string> recorded;
  // The manifest lists absolute paths, one to a line. It can show a file written outside the
  // prefix, which walking the prefix cannot.
  std::ifstream manifest(fs::path(QUIRA_BUILD_DIR) / "install_manifest.txt");
  for (std::string line; std::getline(manifest, line);) recorded.insert(line);
  // The walked paths are relative, so the prefix is put back before the two sets are compared.
  std::set<std::string> under_prefix;
  for (const std::string& file : written) under_prefix.insert((prefix() / file).string());
  EXPECT_EQ(recorded, under_prefix) << "recorded:\n" << joined(recorded);
}

TEST_F(Install, TheDesktopsValidatorsAcceptWhatIsInstalled) {
  const struct {
    std::vector<std::string> argv;
    bool quiet;  // the validator prints nothing when all is well
  } validators[] = {
      {{"desktop-file-validate", desktop_entry().string()}, true},
      {{"appstreamcli", "validate", "--pedantic", "--no-net", metainfo().string()}, false},
      // The metainfo against the installed entry and icons.
      {{"appstreamcli", "validate-tree", "--pedantic", "--no-net", prefix().string()}, false},
  };
  // Each validator runs even if an earlier one failed, so one run shows the complaints of them
  // all.
  for (const auto& validator : validators) {
    const ProgramRun run = run_program(validator.argv);
    EXPECT_EQ(run.status, 0) << validator.argv[0] << " " << validator.argv[1] << ":\n" << run.output;
    // desktop-file-validate can print warnings and still exit with 0, so its output has to be
    // empty as well.
    if (validator.quiet) {
      EXPECT_EQ(run.output, "") << validator.argv[0];
    }
  }
}

// The width and height a PNG file's header gives; {0, 0} when it is none.
std::pair<int, int> png_size(const fs::path& file) {
  // The first 24 bytes of a PNG are enough: 8 of signature, 4 of chunk length, the 4 letters IHDR,
  // then the width at offset 16 and the height at offset 20.
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // A missing file or one shorter than 24 bytes leaves the stream in a failed state, so it is
  // answered with {0, 0} like a file of another format.
  if (!in || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return {};
  // PNG stores numbers with the highest byte first: the bytes 00 00 05 00 give 5 * 256 = 1280.
  auto be32 = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
  return {be32(16), be32(20)};
}

std::string xpath_text(const fs::path& xml, const std::string& path) {
  // string() gives the text of the first matching node, or nothing when none matches. It also
  // turns a number into text, which is how the count(...) query can be compared with "2".
  ProgramRun run = run_program({"xmllint", "--xpath", "string(" + path + ")", xml.string()});
  // The failure text is returned as if it were the value, so a comparison with the expected text
  // fails and shows the reason.
  if (run.status != 0) return "xmllint failed: " + run.output;
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run.output;
}

std::map<std::string, std::string> entry_keys(const fs::path& entry) {
  // A line is cut at its first '=', so a value may contain more of them. emplace keeps the first
  // value of a repeated key, so the main group, which comes first in a desktop entry, wins over
  // later groups. Group headings have no '=' and are skipped.
  std::map<std::string, std::string> keys;
  std::ifstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (auto eq = line.find('='); eq != std::string::npos && line[0] != '#')
      keys.emplace(line.substr(0, eq), line.substr(eq + 1));
  return keys;
}

TEST_F(Install, TheEntryAndTheMetainfoNameTheApplicationItsVersionAndPdf) {
  const AppContext& context = built_context();
  // Each expected value comes from the built-in context where it has one. The release row means
  // that a new version number also needs a new release entry at the top of the metainfo.
  const struct {
    const char* path;
    std::string expected;
  } fields[] = {
      {"/component/id", app_id()},
      {"/component/name", std::string(context.config.product_name)},
      {"/component/launchable[@type='desktop-id']", app_id() + ".desktop"},
      {"/component/provides/mediatype", "application/pdf"},
      {"/component/provides/binary", "velora"},
      {"/component/releases/release[1]/@version", std::string(context.config.version)},
      {"count(/component/screenshots/screenshot/image)", "2"},
  };
  for (const auto& field : fields) EXPECT_EQ(xpath_text(metainfo(), field.path), field.expected) << field.path;
  // Each screenshot is a shot of the window kept in the tree, as large as it says.
  for (int i = 1; i <= 2; ++i) {
    // XPath counts from 1, hence the loop's bounds.
    const std::string image = "/component/screenshots/screenshot[" + std::to_string(i) + "]/image";
    const std::string url = xpath_text(metainfo(), image);
    // atoi gives 0 for a missing or unreadable attribute, which cannot equal the 1280 by 800
    // wanted below.
    const std::pair<int, int> size = {std::atoi(xpath_text(metainfo(), image + "/@width").c_str()),
                                      std::atoi(xpath_text(metainfo(), image + "/@height").c_str())};
    EXPECT_EQ(size, std::make_pair(1280, 800)) << url;
    // Nothing is downloaded: the last part of the address picks the file of the same name in the
    // screenshot folder, and its PNG header must agree with the size the metainfo states.
    EXPECT_EQ(png_size(fs::path(QUIRA_SCREENSHOT_DIR) / fs::path(url).filename()), size) << url;
  }
  EXPECT_FALSE(xpath_text(metainfo(), "/component/summary").empty());
  EXPECT_FALSE(xpath_text(metainfo(), "/component/description/p[1]").empty());

  // The map is not const because operator[] adds an empty value for an absent key. A missing Name,
  // Icon or MimeType then fails as a plain mismatch.
  auto keys = entry_keys(desktop_entry());
  EXPECT_EQ(keys["Name"], context.config.product_name);
  EXPECT_EQ(keys["Icon"], app_id());
  EXPECT_EQ(keys["MimeType"], "application/pdf;");
  // The command is what stands before the first blank; the rest is its arguments. Without a blank,
  // find returns npos and substr keeps the whole value.
  const std::string exec = keys["Exec"].substr(0, keys["Exec"].find(' '));
  EXPECT_TRUE(fs::exists(prefix() / "bin" / exec)) << "Exec names " << exec << ", which is not installed";
}

TEST_F(Install, EveryIconHasTheSizeItsNameGives) {
  // Reads the size from each file's header, so an icon saved under the wrong folder name is
  // caught.
  for (int size : kHicolorSizes) {
    const std::string folder_name = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(share() / "icons/hicolor" / folder_name / "apps" / (app_id() + ".png")),
              std::make_pair(size, size))
        << folder_name;
  }
  const fs::path icons = QUIRA_ICON_DIR;
  // The name 128x128@2x means 128 units at double density, so that file must measure 256 pixels.
  const std::pair<const char*, int> packaging_pngs[] = {{"32x32.png", 32}, {"128x128.png", 128},
                                                        {"128x128@2x.png", 256}};
  for (const auto& [name, size] : packaging_pngs)
    EXPECT_EQ(png_size(icons / name), std::make_pair(size, size)) << name;

  // The Windows and macOS files, as their own tools list them.
  const struct {
    // The command that lists the container's images, with the file as its third word; the failure
    // message below relies on that position.
    std::vector<std::string> argv;
    // Pieces of text that must each occur somewhere in the listing. Their order is not checked,
    // and further images do not fail the test.
    std::vector<std::string> lines;
  } containers[] = {
      {{"icotool", "-l", (icons / "icon.ico").string()},
       {"--width=16 --height=16", "--width=32 --height=32", "--width=48 --height=48", "--width=256 --height=256"}},
      {{"icns2png", "-l", (icons / "icon.icns").string()},
       {"16x16 32-bit icon", "32x32 32-bit icon", "128x128 32-bit icon", "256x256 32-bit icon",
        "512x512 32-bit icon"}},
  };
  for (const auto& container : containers) {
    const ProgramRun run = run_program(container.argv);
    ASSERT_EQ(run.status, 0) << run.output;
    for (const std::string& line : container.lines)
      EXPECT_NE(run.output.find(line), std::string::npos) << container.argv[2] << " lacks " << line << ":\n"
                                                          << run.output;
  }
}

// The context's default window icon is the installed 32 px drawing, pixel
// for pixel, and that drawing is the artwork: a transparent rounded corner
// around opaque accent, page and mark.
TEST_F(Install, TheDefaultWindowIconIsTheInstalled32PixelIcon) {
  const fs::path png = share() / "icons/hicolor/32x32/apps" / (app_id() + ".png");
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_TRUE(pixbuf) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), kIconSize);
  // Four channels mean that alpha is present, so a row holds kIconSize * 4 bytes, the layout of
  // the default icon. Without this the comparison below would read the wrong bytes.
  ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // A pixbuf may pad its rows, so rows start a stride apart, while the default icon's rows follow
  // each other directly. That is why the rows are compared one by one.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const DefaultIcon& icon = built_context().default_icon;
  int differing = 0;
  for (int y = 0; y < kIconSize; ++y)
    differing += std::memcmp(pixels + y * stride, icon.data() + y * kIconSize * 4, kIconSize * 4) != 0;
  // The pixel memory belongs to the pixbuf, so it is released only after the last comparison.
  g_object_unref(pixbuf);
  EXPECT_EQ(differing, 0) << "rows of the default icon differ from " << png;

  // Alpha is the fourth byte of a pixel. For the centre (16, 16) the index is (16 * 32 + 16) * 4 +
  // 3 = 2115.
  auto alpha = [&](int x, int y) { return icon[(y * kIconSize + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(kIconSize / 2, kIconSize / 2), 255);
  // Partly transparent pixels are left out, so a colour counts only where it is drawn at full
  // opacity. The bytes e5 49 2d are packed as 0xe5492d.
  std::set<std::uint32_t> opaque_colours;
  for (int i = 0; i < kIconSize * kIconSize; ++i)
    if (icon[i * 4 + 3] == 255) opaque_colours.insert((icon[i * 4] << 16) | (icon[i * 4 + 1] << 8) | icon[i * 4 + 2]);
  for (std::uint32_t colour : {0xe5492du, 0xffffffu, 0xb3311bu})
    EXPECT_TRUE(opaque_colours.count(colour)) << std::hex << colour << " is not drawn";
}

// Each usage line of the batch line starts with a program that is installed.
TEST_F(Install, TheBatchUsageNamesTheInstalledProgram) {
  // Runs the installed copy by its full path, so another velora on PATH cannot answer in its
  // place.
  const ProgramRun run = run_program({(prefix() / "bin/velora").string(), "--batch-help"});
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream lines(run.output);
  int commands = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" --batch-") == std::string::npos) continue;
    ++commands;
    // The first word of a usage line is what a user would type, so a program of that name must lie
    // in the installed bin folder.
    const std::string program = line.substr(0, line.find(' '));
    EXPECT_TRUE(fs::exists(prefix() / "bin" / program)) << "the usage names " << program << ": " << line;
  }
  // The exact count keeps the loop from passing on a help text without usage lines. Adding or
  // removing a batch command means changing this number.
  EXPECT_EQ(commands, 4) << run.output;
}

// The program of this name on PATH; the name alone when none is found.
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Falls back to the usual system folders when PATH is not set. Empty parts, which a shell would
  // take as the current folder, are skipped.
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((fs::path(folder) / name).c_str(), X_OK) == 0) return fs::path(folder) / name;
  return name;
}

// The process whose command line is exactly `argv`; -1 when none runs.
pid_t process_with_command_line(const std::vector<std::string>& argv) {
  // The kernel ends each argument in /proc/<pid>/cmdline with a zero byte, so the wanted text is
  // built the same way. This keeps {"a b"} apart from {"a", "b"}.
  std::string wanted;
  for (const std::string& a : argv) wanted += a + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // Entries that are not processes, and processes that have just ended, read as empty text and
    // so cannot match.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The folder name is turned into a number only after a match, because /proc also holds names
    // that are not numbers.
    if (cmdline == wanted) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return -1;
}

std::vector<std::string> with_variables(std::vector<std::string> env, const std::vector<std::string>& replaced) {
  for (const std::string& variable : replaced) {
    // The name keeps its '=', so replacing PATH= does not touch a variable whose name merely
    // starts with PATH. Old entries are erased before the new one is added, which leaves a single
    // definition.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(variable);
  }
  return env;
}

// After the desktop database and the user's default for PDF name the
// installed entry, xdg-open hands a PDF to the installed program.
TEST_F(Install, XdgOpenHandsAPdfToTheInstalledProgram) {
  test::Desktop desktop;
  const std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  const char* path = std::getenv("PATH");
  // The installed share folder makes the entry and its icons visible to the desktop tools. The
  // installed bin folder goes first on PATH because the entry names its program without a folder.
  const std::vector<std::string> env = with_variables(
      desktop.environment(), {"XDG_DATA_DIRS=" + share().string() + ":/usr/share",
                              "PATH=" + (prefix() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")});
  // Writes mimeinfo.cache beside the installed entry; the lookup by file type reads it.
  ProgramRun run = run_program({"update-desktop-database", (share() / "applications").string()}, env);
  ASSERT_EQ(run.status, 0) << run.output;
  // The cache is not part of the install, and the suite's file list test would count it as an
  // extra file. A destructor removes it on each way out of the test, including the early returns
  // of ASSERT and FAIL.
  struct RemoveCache {
    fs::path cache;
    ~RemoveCache() { fs::remove(cache); }
  } remove_cache{share() / "applications/mimeinfo.cache"};
  run = run_program({"xdg-mime", "default", app_id() + ".desktop", "application/pdf"}, env);
  ASSERT_EQ(run.status, 0) << run.output;
  run = run_program({"xdg-mime", "query", "default", "application/pdf"}, env);
  // Confirms that the default was stored before xdg-open relies on it. The tool ends its answer
  // with a newline.
  EXPECT_EQ(run.output, app_id() + ".desktop\n");

  const fs::path file = desktop.root() / "opened.pdf";
  std::ofstream(file, std::ios::binary) << test::helvetica_page_pdf("BT /F1 24 Tf 72 700 Td (Opened) Tj ET");
  const fs::path log = desktop.root() / "xdg-open.log";
  test::Child opener({program_on_path("xdg-open"), file.string()}, env, log);
  ASSERT_TRUE(opener.started()) << "xdg-open cannot be started; scripts/install-deps.sh installs it";
  pid_t launched = -1;
  bool windowed = false;
  // Waits up to 240 * 250 ms = 60 seconds for both signs, the process and its window, which may
  // appear in different rounds.
  for (int attempt = 0; attempt < 240 && !(launched > 0 && windowed); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The match needs the installed program's full path and this very file, so a velora started
    // elsewhere does not count. Once found, the process id is kept and not looked up again.
    if (launched <= 0) launched = process_with_command_line({(prefix() / "bin/velora").string(), file.string()});
    // xprop exits with a failure while no window has this title, so its status alone tells whether
    // the window is there.
    windowed = windowed || run_program({"xprop", "-name", "Velora", "WM_NAME"}, env).status == 0;
    // A wait of zero only polls. xdg-open stays as long as the program it started, so an early end
    // means that the hand-over did not work, and the test stops without using up the minute.
    if (auto ended = opener.wait(std::chrono::milliseconds(0)))
      FAIL() << "xdg-open ended with " << *ended << ":\n" << test::read_text(log);
  }
  EXPECT_GT(launched, 0) << "no installed velora runs with " << file << ":\n" << test::read_text(log);
  EXPECT_TRUE(windowed) << "no window titled Velora:\n" << test::read_text(log);
  // The window is the entry's: its class is the one the entry names.
  const std::string wm_class = run_program({"xprop", "-name", "Velora", "WM_CLASS"}, env).output;
  // xprop prints the class names in double quotes. Searching with the quotes included demands the
  // whole name, not a part of a longer one.
  EXPECT_NE(wm_class.find('"' + entry_keys(desktop_entry())["StartupWMClass"] + '"'), std::string::npos) << wm_class;
  // xdg-open waits for the program it started: ending the program ends it.
  if (launched > 0) kill(launched, SIGTERM);
  EXPECT_TRUE(opener.wait(std::chrono::seconds(30)));
}

// The value of one field of a package's control file.
std::string control_field(const fs::path& deb, const std::string& field) {
  // Asked for a single field, dpkg-deb prints its value without the field's name. A failure is
  // returned as text, so the caller's comparison shows it.
  const ProgramRun run = run_program({"dpkg-deb", "-f", deb.string(), field});
  std::string value = run.status == 0 ? run.output : "dpkg-deb failed: " + run.output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// The package names of a Depends-like field, without their versions.
std::set<std::string> package_names(const std::string& field) {
  // Turns "libc6 (>= 2.34), xdg-utils" into {libc6, xdg-utils}. Of alternatives written "a | b",
  // the first name is kept.
  std::set<std::string> names;
  std::istringstream items(field);
  for (std::string item; std::getline(items, item, ',');) {
    // For an item of blanks alone the search gives npos, so the whole item is erased and then
    // skipped.
    item.erase(0, item.find_first_not_of(" \n"));
    if (!item.empty()) names.insert(item.substr(0, item.find_first_of(" (\n")));
  }
  return names;
}

// The Debian packages holding the shared libraries a program names itself
// (readelf's NEEDED entries), where the loader finds them (ldd) and as dpkg
// records their owners; what none holds is added to `failures`.
std::set<std::string> library_packages(const fs::path& program, std::string& failures) {
  // Only the libraries the program names itself are collected, such as libgtk-3.so.0 from a line
  // ending in [libgtk-3.so.0]. What those load in turn is the business of their own packages.
  std::vector<std::string> needed;
  std::istringstream dynamic(run_program({"readelf", "-d", program.string()}).output);
  for (std::string line; std::getline(dynamic, line);)
    if (line.find("(NEEDED)") != std::string::npos && line.find('[') != std::string::npos)
      needed.push_back(line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1));
  if (needed.empty()) failures += program.string() + ": readelf names no library\n";
  // ldd also lists indirect libraries, so this map serves only to look up the path of a needed
  // name. A line "libc.so.6 => /lib/libc.so.6 (0x...)" gives the text before the arrow as key and
  // the path up to the bracket as value.
  std::map<std::string, std::string> found;  // soname -> path
  std::istringstream loaded(run_program({"ldd", program.string()}).output);
  for (std::string line; std::getline(loaded, line);)
    if (auto arrow = line.find(" => /"); arrow != std::string::npos)
      found[line.substr(line.find_first_not_of(" \t"), arrow - line.find_first_not_of(" \t"))] =
          line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
  // The merged /usr: dpkg knows each file under one of its two paths.
  std::vector<std::string> query = {"dpkg", "-S"};
  for (const std::string& soname : needed) {
    const std::string& path = found[soname];
    // A library without a path cannot be asked for here. It is reported in the last loop, where no
    // owner is found for it.
    if (path.empty()) continue;
    query.push_back(path);
    // The other spelling of the same file: /usr/lib/x becomes /lib/x by dropping four characters,
    // and /lib/x becomes /usr/lib/x.
    query.push_back(path.starts_with("/usr/") ? path.substr(4) : "/usr" + path);
  }
  std::map<std::string, std::string> owner;  // path -> package
  // The exit status is ignored on purpose: dpkg -S fails when it does not know one of the paths,
  // which is to be expected when each file is asked for under two. The package name ends at the
  // first ':' or ',', so libc6:amd64 becomes libc6.
  std::istringstream owners(run_program(query).output);
  for (std::string line; std::getline(owners, line);)
    if (auto colon = line.find(": /"); colon != std::string::npos && !line.starts_with("diversion"))
      owner[line.substr(colon + 2)] = line.substr(0, line.find_first_of(":,"));
  std::set<std::string> packages;
  for (const std::string& soname : needed) {
    const std::string& path = found[soname];
    const std::string other = path.starts_with("/usr/") ? path.substr(4) : "/usr" + path;
    // Either spelling settles the owner. The caller expects `failures` to stay empty, so a library
    // without an owner fails the test there.
    if (owner.count(path)) packages.insert(owner[path]);
    else if (owner.count(other)) packages.insert(owner[other]);
    else failures += program.string() + ": " + soname + " (" + path + ") is held by no package\n";
  }
  return packages;
}

TEST(DebianPackage, HoldsTheInstalledFilesAndNamesEverythingTheProgramNeeds) {
  TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // Packs the existing build into a folder of the test's own, so no older package can be picked up
  // below.
  const ProgramRun cpack = run_program({QUIRA_CPACK_COMMAND, "-G", "DEB", "--config",
                                        std::string(QUIRA_BUILD_DIR) + "/CPackConfig.cmake", "-B",
                                        (folder.path() / "out").string()});
  ASSERT_EQ(cpack.status, 0) << cpack.output;
  const AppContext& context = built_context();
  std::vector<fs::path> debs;
  for (const auto& entry : fs::directory_iterator(folder.path() / "out"))
    if (entry.path().extension() == ".deb") debs.push_back(entry.path());
  ASSERT_EQ(debs.size(), 1u) << cpack.output;
  const fs::path deb = debs[0];
  // Debian file names run name_version_architecture, here velora-desktop_0.3.17_ and the rest. The
  // architecture is left open, as it depends on the machine.
  EXPECT_TRUE(deb.filename().string().starts_with(std::string(context.package.package_name) + "_" +
                                                  std::string(context.config.version) + "_"))
      << deb;
  EXPECT_EQ(control_field(deb, "Package"), context.package.package_name);
  EXPECT_EQ(control_field(deb, "Version"), context.config.version);

  // Its files are exactly what the install writes, under /usr: removing the
  // package removes every one, and no maintainer script writes others.
  const ProgramRun contents = run_program({"dpkg-deb", "-c", deb.string()});
  ASSERT_EQ(contents.status, 0) << contents.output;
  std::set<std::string> packaged;
  std::istringstream lines(contents.output);
  for (std::string line; std::getline(lines, line);) {
    // The listing looks like that of tar -tv, where a leading 'd' marks a folder. Folders are
    // skipped because expected_install() names files only.
    if (line.empty() || line[0] == 'd') continue;
    const auto at = line.find(" ./usr/");
    ASSERT_NE(at, std::string::npos) << "outside /usr: " << line;
    // The searched text is seven characters long, so " ./usr/bin/velora" leaves bin/velora, the
    // form expected_install() uses.
    packaged.insert(line.substr(at + 7));
  }
  EXPECT_EQ(packaged, expected_install()) << "packaged:\n" << joined(packaged);
  const fs::path control = folder.path() / "control";
  // Unpacks the control files, among which maintainer scripts would lie under these four fixed
  // names.
  ASSERT_EQ(run_program({"dpkg-deb", "-e", deb.string(), control.string()}).status, 0);
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
    EXPECT_FALSE(fs::exists(control / script)) << script;

  // Depends: every library the programs load, the fonts, xdg-utils.
  const std::set<std::string> depends = package_names(control_field(deb, "Depends"));
  const std::set<std::string> recommends = package_names(control_field(deb, "Recommends"));
  // The programs are examined as unpacked from the package, so the check covers the very files a
  // user would get.
  const fs::path staged = folder.path() / "staged";
  ASSERT_EQ(run_program({"dpkg-deb", "-x", deb.string(), staged.string()}).status, 0);
  std::string failures;
  for (const char* program : {"usr/bin/velora", "usr/bin/velora-ipc"})
    for (const std::string& package : library_packages(staged / program, failures)) {
      // A library's package may be named by a name it provides (its ABI's).
      std::set<std::string> names =
          package_names(run_program({"dpkg-query", "-W", "-f=${Provides}", package}).output);
      // The package's own name counts as well as the names it provides; one of them in Depends is
      // enough.
      names.insert(package);
      EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) { return depends.count(n); }))
          << program << " loads a library of " << package << ", which Depends does not name";
    }
  EXPECT_EQ(failures, "");
  // The fonts and xdg-utils are not linked libraries, so the loop above cannot discover them and
  // they are named here.
  for (const char* needed : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "fonts-noto-color-emoji", "fonts-dejavu-core",
                             "fonts-droid-fallback", "fonts-liberation2", "xdg-utils"})
    EXPECT_TRUE(depends.count(needed)) << needed << " is not in Depends";
  const std::set<std::string> features = {"tesseract-ocr", "tesseract-ocr-eng", "chromium", "cups-client",
                                          "sane-utils"};
  // Compared for equality, so a change to the recommended packages has to be made here too.
  EXPECT_EQ(recommends, features);
  // Each name is a package the archive knows (apt-cache fails on any other).
  std::vector<std::string> show = {"apt-cache", "show", "--no-all-versions"};
  show.insert(show.end(), depends.begin(), depends.end());
  show.insert(show.end(), recommends.begin(), recommends.end());
  // One call asks for the depended and the recommended packages together, so a single unknown name
  // makes the status nonzero.
  const ProgramRun known = run_program(show);
  // The full output holds a record for each package. Only the error, notice and warning lines are
  // kept, so that a failure stays readable.
  std::string complaints;
  std::istringstream shown(known.output);
  for (std::string line; std::getline(shown, line);)
    if (line.starts_with("E:") || line.starts_with("N:") || line.starts_with("W:")) complaints += line + "\n";
  EXPECT_EQ(known.status, 0) << complaints;
}

// The numbers of the window's _NET_WM_ICON: width, height and that many
// ARGB pixels, repeated for each size.
std::vector<std::uint32_t> window_icon_numbers(const std::vector<std::string>& env) {
  // The format makes xprop print the property as plain 32-bit numbers after one '=', separated by
  // commas. The backslash is doubled because xprop itself interprets the \n.
  const ProgramRun run =
      run_program({"xprop", "-name", "Velora", "-notype", "-f", "_NET_WM_ICON", "32c", "=$0+\\n", "_NET_WM_ICON"}, env);
  std::vector<std::uint32_t> numbers;
  const auto eq = run.output.find('=');
  // No window yet, or a window without the property, gives an empty list, which the caller's loop
  // takes as a reason to try again.
  if (run.status != 0 || eq == std::string::npos) return numbers;
  std::istringstream values(run.output.substr(eq + 1));
  for (std::string value; std::getline(values, value, ',');) numbers.push_back(std::stoul(value));
  return numbers;
}

// One square icon: `argb` holds size * size pixels, row by row, with alpha in the highest byte.
struct WindowIcon {
  int size = 0;
  std::vector<std::uint32_t> argb;
};

std::vector<WindowIcon> split_icons(const std::vector<std::uint32_t>& numbers) {
  std::vector<WindowIcon> icons;
  for (std::size_t at = 0; at + 2 <= numbers.size();) {
    const std::size_t w = numbers[at], h = numbers[at + 1];
    // Stops at a header that is not square, is larger than 1024, or promises more pixels than are
    // left; the icons read before it are kept. A 32 px icon takes 2 + 1024 numbers, so the next
    // header stands at index 1026.
    if (w != h || w > 1024 || at + 2 + w * h > numbers.size()) break;
    icons.push_back({static_cast<int>(w), {numbers.begin() + at + 2, numbers.begin() + at + 2 + w * h}});
    at += 2 + w * h;
  }
  return icons;
}

void save_icon_on_white(const WindowIcon& icon, const fs::path& png) {
  test::Screenshot shot;
  shot.width = shot.height = icon.size;
  // Blends each channel with white by its alpha, as the screenshot has no transparency: black at
  // alpha 128 becomes 255 * 127 / 255 = 127. The shifts 16, 8, 0 append red, green and blue in
  // that order.
  for (std::uint32_t argb : icon.argb) {
    const std::uint32_t a = argb >> 24;
    for (int shift : {16, 8, 0})
      shot.rgb.push_back(static_cast<std::uint8_t>((((argb >> shift) & 0xff) * a + 255 * (255 - a)) / 255));
  }
  shot.save_png(png);
}

// The window carries the context's 32 px icon first; where the desktop's
// icon theme has the application's icon (here: the build's hicolor tree,
// laid out as the install's), its other sizes follow.
TEST(WindowIcon, TheWindowCarriesTheDefaultIconThenTheThemesSizes) {
  const DefaultIcon& icon = built_context().default_icon;
  // Repacks the icon's RGBA bytes into the window property's form: e5 49 2d with alpha ff becomes
  // 0xffe5492d.
  std::vector<std::uint32_t> default_argb;
  for (int i = 0; i < kIconSize * kIconSize; ++i)
    default_argb.push_back((std::uint32_t(icon[i * 4 + 3]) << 24) | (icon[i * 4] << 16) | (icon[i * 4 + 1] << 8) |
                           icon[i * 4 + 2]);
  const struct {
    const char* desktop_name;
    bool themed;
    // The order matters. The context's own 32 px icon comes first and is not repeated among the
    // theme's sizes that follow.
    std::vector<int> sizes;
  } cases[] = {
      {"with no data folder", false, {32}},
      {"with the application's icon in the theme", true, {32, 16, 24, 48, 64, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop_name);
    test::Desktop desktop;
    const std::string missing = desktop.start();
    ASSERT_TRUE(missing.empty()) << missing;
    // /usr/share gives the hicolor theme's index; the case without a theme
    // leaves it out, as an installed copy there would give the icon.
    const std::string data_dirs = c.themed ? fs::path(QUIRA_ICON_DIR).parent_path().string() + ":/usr/share"
                                           : (desktop.root() / "no-data").string();
    // Set for velora and for the xprop calls alike, as both must reach the same display.
    const std::vector<std::string> env = with_variables(desktop.environment(), {"XDG_DATA_DIRS=" + data_dirs});
    const fs::path log = desktop.root() / "velora.log";
    test::Child velora({VELORA_TEST_PAGE_PATH}, env, log);
    ASSERT_TRUE(velora.started());
    std::vector<WindowIcon> icons;
    for (int attempt = 0; attempt < 240 && icons.empty(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      // Polling for the program's end on each round, for up to a minute, reports a crash at once
      // together with its log.
      ASSERT_FALSE(velora.wait(std::chrono::milliseconds(0))) << "velora ended:\n" << test::read_text(log);
      icons = split_icons(window_icon_numbers(env));
    }
    std::vector<int> sizes;
    for (const WindowIcon& i : icons) sizes.push_back(i.size);
    EXPECT_EQ(sizes, c.sizes);
    ASSERT_FALSE(icons.empty()) << "no _NET_WM_ICON on the window titled Velora:\n" << test::read_text(log);
    // Compared as a plain truth value, so a mismatch does not print two lists of 1024 numbers.
    EXPECT_TRUE(icons[0].argb == default_argb) << "the first icon is not the context's default";
    // Saves the last icon. Both cases write the same file, so after a full run it shows the 128 px
    // icon of the themed case.
    save_icon_on_white(icons.back(), fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "window-icon.png");
  }
}

}  // namespace
}  // namespace quira::app::shell
