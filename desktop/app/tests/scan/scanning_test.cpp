// Scanning: the device list and progress reports read from scanimage, real
// scans through SANE's test backend turned into new tabs, a stand-in
// scanimage on PATH that records its arguments, fails, or hangs until the
// scan is cancelled, and the import of image files scanned elsewhere.
#include "scan/scanning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ocr/scan_cleanup.h"
#include "render/png.h"
#include "session/scan_import.h"
#include "session/session_harness.h"
#include "support/scoped_env.h"
#include "support/stand_in_programs.h"

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quira::testing::read_file;
using quira::testing::write_file;

// Holds pixels when read from a PNG and points when read from a PDF. The tests compare the two
// directly, so they require a page of one point per pixel of the cleaned image.
struct Size {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Lets a failed comparison print sizes as "314x393". It has to stay in the namespace of Size,
// where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.width << "x" << s.height; }

// Reads four bytes, most significant first; 00 00 01 3A gives 314. Bytes are widened before
// shifting, because a byte promoted to signed int could overflow when shifted by 24. The caller
// must make sure that at + 3 is within the view.
std::uint32_t be32(ByteView bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// The size an IHDR chunk gives.
Size png_size(ByteView png) {
  // Width and height end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type,
  // then 4 for each dimension. Anything shorter gives 0x0, and the signature itself is not
  // checked.
  if (png.size() < 24) return {};
  return {be32(png, 16), be32(png, 20)};
}

// Runs the clean-up with the options all on and measures the result. Expected page sizes are
// computed this way because cleaning can change the size of an image.
Size cleaned_size(const std::string& path) {
  return png_size(ocr::preprocess_scan_image(read_bytes(path), ocr::ScanEnhanceOptions::all(true)));
}

// A white sheet with a black block, so that the clean-up keeps something.
Bytes sheet_png(std::uint32_t width, std::uint32_t height, std::uint32_t block) {
  // The width is widened first so that the product is computed in size_t and not in 32 bits.
  // Filling with 255 gives opaque white.
  Bytes rgba(std::size_t{width} * height * 4, 255);
  // The block starts a quarter of the way in and is clipped at the edges. For a 200 x 260 sheet
  // with a block of 80 it covers columns 50 to 129 and rows 65 to 144. The inner loop stops before
  // the fourth channel, so alpha stays opaque.
  for (std::uint32_t y = height / 4; y < height / 4 + block && y < height; ++y)
    for (std::uint32_t x = width / 4; x < width / 4 + block && x < width; ++x)
      for (int c = 0; c < 3; ++c) rgba[(std::size_t{y} * width + x) * 4 + c] = 0;
  return renderer::encode_png(width, height, rgba);
}

// The page sizes pdfinfo reads from the file, in points.
std::vector<Size> pdfinfo_sizes(const std::string& pdf) {
  // With a page range pdfinfo prints one size line per page. The upper end of 1000 lies beyond the
  // largest document made here, which has 500 pages.
  const auto info = quira::testing::run_command("pdfinfo -f 1 -l 1000 '" + pdf + "'");
  EXPECT_EQ(info.exit_code, 0) << info.output;
  std::vector<Size> sizes;
  std::istringstream lines(info.output);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(" size: ");
    // The "Page" prefix keeps out the "File size:" line, which contains the same text.
    if (line.rfind("Page", 0) != 0 || at == std::string::npos) continue;
    Size size;
    std::string by;
    // The text searched for is 7 characters long, so reading starts at the width, and "by" takes
    // the "x" in between. This works for whole sizes; with 612.5 the rest ".5" would be taken for
    // the separator.
    std::istringstream(line.substr(at + 7)) >> size.width >> by >> size.height;
    sizes.push_back(size);
  }
  return sizes;
}

// Waits for a file that a program not waited for writes.
std::optional<std::string> eventually_read(const fs::path& path) {
  // Waits up to about five seconds and looks only for existence, so the writer must put the
  // finished file in place in one move. On a timeout the empty result makes the caller's
  // comparison fail.
  for (int i = 0; i < 500 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path);
}

// True once the process is gone or a zombie, waiting a little for a kill
// to land.
bool ended(int pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string number, name, state;
    // The fields are the pid, the program name in parentheses and the state. They are split at
    // white space, so this suits names without spaces, such as "(sleep)". A file that cannot be
    // read means that the process is gone.
    if (!(stat >> number >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A private folder, SANE's test backend (two virtual devices), and a
// folder opener that records what it was asked to open. PATH is the
// system's unless a test puts the stand-in scanimage first.
class ScanTest : public ::testing::Test {
 protected:
  ScanTest() {
    // The constructor body runs after the members are built, so the harness already exists when
    // these folders and files are made. It must not need them while it is being constructed.
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "runtime");
    fs::create_directories(dir_.path() / "sane.d");
    // Naming the test backend alone keeps real scanners on the machine out of the device list.
    write_file(dir_.file("sane.d") / "dll.conf", "test\n");
    write_file(dir_.file("sane.d") / "test.conf", "test-picture \"Color pattern\"\n");
    // Written whole under another name and moved in: a reader that sees
    // the file sees all of it.
    program("opener", "printf '%s' \"$1\" > \"$D/opened.part\" && /bin/mv \"$D/opened.part\" \"$D/opened\"\n");
  }

  // scanimage that records its arguments, then acts as the file "mode"
  // says: write (the PNG in "sheet.png"), nowrite, fail, or hang (report
  // progress, leave part of a file, then wait on a child of its own).
  void use_stand_in(const std::string& mode) {
    // The script reads this file on each run, so the behaviour can change without writing a
    // different script.
    write_file(dir_.file("mode"), mode);
    // Arguments are recorded with a NUL after each, so spaces and newlines in them survive. In
    // hang mode the order matters: the sleeper's pid and the partial file are written before the
    // progress report, so a test that has seen the report can count on both.
    program("scanimage", R"SH(for a in "$@"; do printf '%s\0' "$a"; done > "$D/scan.argv"
out=
for a in "$@"; do case "$a" in --output-file=*) out="${a#--output-file=}";; esac; done
case "$(cat "$D/mode")" in
  write) cp "$D/sheet.png" "$out";;
  nowrite) ;;
  fail) echo "scanimage: open of device failed" >&2; exit 1;;
  hang) sleep 30 & echo $! > "$D/sleeper"; printf 'part' > "$out"; printf 'Progress: 10.0%%\r' >&2; wait;;
esac
)SH");
    write_file(dir_.file("sheet.png"),
               std::string(reinterpret_cast<const char*>(sheet().data()), sheet().size()));
    // The system folders stay on PATH because the script itself needs cat, cp and sleep. emplace
    // destroys an earlier override before it creates the new one, so repeated calls do not stack.
    path_.emplace("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin");
  }
  static const Bytes& sheet() {
    static const Bytes png = sheet_png(200, 260, 80);
    return png;
  }

  std::vector<std::string> scan_argv() const { return split_nul(read_file(dir_.file("scan.argv"))); }
  fs::path scan_folder() const { return dir_.path() / "runtime" / "quira" / "scans"; }
  std::optional<std::string> opened() const { return eventually_read(dir_.file("opened")); }
  std::vector<std::string> scan_folder_files() const {
    std::vector<std::string> names;
    // Iterating over a missing folder would throw, so a folder that does not exist counts as
    // empty. The names are sorted because directory order is unspecified.
    if (fs::exists(scan_folder()))
      for (const auto& entry : fs::directory_iterator(scan_folder()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  json scan(const json& args) {
    const Answer answer = h.call_with("scan_from_device", args);
    // A failure is recorded here, but the caller goes on with a null value, since ASSERT cannot be
    // used in a function that returns something.
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? json::parse(answer.text) : json();
  }
  std::size_t tab_count() { return json::parse(h.call("get_tabs").text).size(); }
  Size page_size(int index) {
    const json info = json::parse(h.call_with("get_page_info", {{"pageIndex", index}}).text);
    return {info["width"].get<std::uint32_t>(), info["height"].get<std::uint32_t>()};
  }

  // The order of these members matters: the folder comes first because the variables below are
  // built from its path, and the harness comes last so that it starts with the environment set and
  // is destroyed before that environment is taken back.
  quira::testing::TempDir dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()};
  ScopedEnv sane_{"SANE_CONFIG_DIR", (dir_.path() / "sane.d").string()};
  ScopedEnv opener_{"QUIRA_URL_OPENER", (dir_.path() / "bin" / "opener").string()};
  std::optional<ScopedEnv> path_;
  SessionHarness h;

 private:
  void program(const std::string& name, const std::string& body) {
    // The folder is put between single quotes in the script, so its path must not contain one.
    write_file(dir_.path() / "bin" / name, "#!/bin/sh\nD='" + dir_.path().string() + "'\n" + body);
    fs::permissions(dir_.path() / "bin" / name, fs::perms::owner_all);
  }
};

TEST(ScannerList, DevicesAreReadFromTheFormattedListing) {
  using D = scanner::ScannerDevice;
  // Fields are separated by tabs: id, vendor, model. The name joins the last two and falls back to
  // the id when both are empty, and the backend is the part of the id before the first colon, or
  // the whole id if there is none. Blank lines and lines of bare tabs are dropped, and a carriage
  // return at the end is removed.
  EXPECT_EQ(scanner::read_scanner_list("test:0\tNoname\tfrontend-tester\n"
                                       "net:host:hpaio:/usb/Officejet?serial=X\tHP\tOfficejet 4630\r\n"
                                       "\n\t\t\n"
                                       "plain\t\t\n"
                                       "v4l:/dev/video0\tCam\t\n"),
            (std::vector<D>{{"test:0", "Noname frontend-tester", "test"},
                            {"net:host:hpaio:/usb/Officejet?serial=X", "HP Officejet 4630", "net"},
                            {"plain", "plain", "plain"},
                            {"v4l:/dev/video0", "Cam", "v4l"}}));
  EXPECT_EQ(scanner::read_scanner_list(""), std::vector<D>{});
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(scanner::read_scanner_list("bad\xFF:1\tV\tM")[0].id, "bad\xEF\xBF\xBD:1");
}

TEST(ScanProgress, ReportsAreReadAcrossPiecesOnceEach) {
  std::vector<double> told;
  scanner::ProgressReader reader([&](double p) { told.push_back(p); });
  // The first report is cut after "1" and the second after "Prog", so the reader must keep
  // unfinished text between calls. 12.7 and 100 come twice in a row but are told once; "50,5", 150
  // and "x" are dropped. 60 counts when the newline ends its line, and it is told although it is
  // lower than 100, so values need not rise.
  for (const char* piece :
       {"Progress: 1", "2.7%\rProg", "ress: 12.7%\r", "Progress: 39.3%\rProgress: 100.0%\r",
        "Progress: 100.0%\r", "Progress: 50,5%\r", "Progress: 150%\r", "Progress: x%\r", "Progress: 60%",
        "\nscanimage: rounded down\n"})
    reader.feed(piece);
  EXPECT_EQ(told, (std::vector<double>{12.7, 39.3, 100, 60}));

  told.clear();
  // An endless number gives no report, and it must not keep the reader from taking up the next
  // one.
  reader.feed("Progress: " + std::string(1000, '1') + "%\rProgress: 5%\r");
  EXPECT_EQ(told, std::vector<double>{5});
}

TEST(ScanArguments, TheDeviceGoesJoinedAndTheDefaultNotAtAll) {
  using Args = std::vector<std::string>;
  const Args tail = {"--format=png", "--resolution=150", "--output-file=/s/scan_1.png", "--progress"};
  EXPECT_EQ(scanner::scanimage_arguments(std::nullopt, 150, "/s/scan_1.png"), tail);
  // "default" is the id that list_scanners gives when no scanimage can be found. It names no SANE
  // device, so it must not be passed on.
  EXPECT_EQ(scanner::scanimage_arguments("default", 150, "/s/scan_1.png"), tail);
  EXPECT_EQ(scanner::scanimage_arguments("", 150, "/s/scan_1.png"), tail);
  // Joined with "=", an id that begins with a dash remains a value. As a separate argument, "-L"
  // could be taken for scanimage's own option.
  Args named = {"--device-name=-L"};
  named.insert(named.end(), tail.begin(), tail.end());
  EXPECT_EQ(scanner::scanimage_arguments("-L", 150, "/s/scan_1.png"), named);
}

TEST_F(ScanTest, RealSaneListsItsDevicesAndScansIntoANewTab) {
  ASSERT_TRUE(quira::testing::require_program("scanimage"));
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  EXPECT_EQ(json::parse(h.call("list_scanners").text),
            json::parse(R"([{"id":"test:0","name":"Noname frontend-tester","backend":"test"},
                            {"id":"test:1","name":"Noname frontend-tester","backend":"test"}])"));

  const json first = scan({{"deviceId", "test:0"}, {"dpi", 100}, {"savePath", nullptr}});
  ASSERT_EQ(first["paths"].size(), 1u) << first;
  const std::string image = first["paths"][0];
  EXPECT_EQ(fs::path(image).parent_path(), scan_folder());
  EXPECT_EQ(fs::path(image).filename().string().rfind("scan_", 0), 0u) << image;
  // The test device's 80 x 100 mm at 100 dpi.
  EXPECT_EQ(png_size(read_bytes(image)), (Size{314, 393}));
  EXPECT_EQ(first["message"], "Scanned via scanimage (SANE).");
  // Without a save path the PDF goes into the scan folder, next to the scanned image.
  EXPECT_EQ(first["pdf_path"], (scan_folder() / "Scanned Document.pdf").string());
  const auto checked =
      quira::testing::run_command("qpdf --check '" + first["pdf_path"].get<std::string>() + "'");
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_EQ(tab_count(), 1u);
  EXPECT_EQ(page_size(0), cleaned_size(image));

  const auto progress = h.events.named("scan-progress");
  ASSERT_FALSE(progress.empty());
  // Just the last report is compared, because how many arrive before it depends on the backend.
  EXPECT_EQ(json::parse(progress.back().payload), json::parse(R"({"percent":100.0})"));

  // At once again, most likely within the same second: nothing is replaced.
  const json second = scan({{"deviceId", "test:1"}, {"dpi", 100}, {"savePath", nullptr}});
  ASSERT_EQ(second["paths"].size(), 1u) << second;
  EXPECT_NE(second["paths"][0], image);
  EXPECT_EQ(second["pdf_path"], (scan_folder() / "Scanned Document (1).pdf").string());
  EXPECT_TRUE(fs::exists(image));
  EXPECT_TRUE(fs::exists(first["pdf_path"].get<std::string>()));
  EXPECT_EQ(tab_count(), 2u);

  const std::string chosen = h.dir.file("chosen.pdf").string();
  // A null device leaves the choice to scanimage, and a given path is used as it is, without the
  // scan folder.
  EXPECT_EQ(scan({{"deviceId", nullptr}, {"dpi", 100}, {"savePath", chosen}})["pdf_path"], chosen);
  EXPECT_EQ(Document::from_bytes(read_bytes(chosen)).page_count(), 1u);
}

TEST_F(ScanTest, StandInScanimageGetsTheDeviceAndResolution) {
  use_stand_in("write");
  const json scanned = scan(json::object());
  // An empty request gives 300 dpi and no device argument.
  EXPECT_EQ(scan_argv(), (std::vector<std::string>{"--format=png", "--resolution=300",
                                                   "--output-file=" + scanned["paths"][0].get<std::string>(),
                                                   "--progress"}));
  EXPECT_EQ(page_size(0), png_size(ocr::preprocess_scan_image(sheet(), ocr::ScanEnhanceOptions::all(true))));
  scan({{"deviceId", "test:1"}, {"dpi", 75}});
  EXPECT_EQ(scan_argv()[0], "--device-name=test:1");
  // The resolution moves from place 1 to place 2, because the device name now comes first.
  EXPECT_EQ(scan_argv()[2], "--resolution=75");
  EXPECT_EQ(h.call_with("scan_from_device", {{"dpi", -1}}).ok, false);
}

TEST_F(ScanTest, AScanThatCannotRunOpensTheScanFolderInstead) {
  const std::string fallback = "Could not scan with scanimage (SANE). Save scans to:\n" +
                               scan_folder().string() +
                               "\n\nThen use Import Scan, or install sane-utils for direct scanning.";
  const json none = json{{"paths", json::array()}, {"message", fallback}, {"pdf_path", nullptr}};
  // The two modes differ in the exit code: "nowrite" succeeds without leaving an image and "fail"
  // exits with 1. Both must give the same answer, which is a successful call with no paths and not
  // an error.
  for (const char* mode : {"nowrite", "fail"}) {
    use_stand_in(mode);
    // Removes the record of the round before, which opened() would otherwise return at once.
    fs::remove(dir_.file("opened"));
    EXPECT_EQ(scan(json::object()), none) << mode;
    EXPECT_EQ(opened(), scan_folder().string()) << mode;
    EXPECT_EQ(scan_folder_files(), std::vector<std::string>{}) << mode;
  }
  // This folder holds no programs, so scanimage cannot be found at all. The opener still works,
  // because it is started by its full path and itself calls /bin/mv by full path.
  path_.emplace("PATH", (dir_.path() / "runtime").string());
  fs::remove(dir_.file("opened"));
  EXPECT_EQ(scan(json::object()), none);
  EXPECT_EQ(opened(), scan_folder().string());
  EXPECT_EQ(h.call("get_doc_info"), rejected("No document open"));
  EXPECT_EQ(h.call("list_scanners"), ok(R"([{"id":"default","name":"Default scanner","backend":"sane"}])"));
}

TEST_F(ScanTest, CancelEndsAHangingScanAndLeavesNothing) {
  use_stand_in("hang");
  EXPECT_EQ(h.call("cancel_capture"), ok("null"));  // an old request: the next scan clears it
  PendingCall pending = h.start("scan_from_device", "{}");
  ASSERT_TRUE(h.events.wait_for("scan-progress", std::chrono::seconds(20)));
  EXPECT_EQ(json::parse(h.events.named("scan-progress")[0].payload), json::parse(R"({"percent":10.0})"));
  EXPECT_EQ(h.call("cancel_capture"), ok("null"));
  const auto answer = pending.wait(std::chrono::seconds(2));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, rejected("Scan cancelled"));
  EXPECT_EQ(scan_folder_files(), std::vector<std::string>{});
  EXPECT_EQ(h.call("get_doc_info"), rejected("No document open"));
  // The stand-in's own child went with it: gone, or a zombie nobody reaps
  // here, once the kill has reached it.
  const std::string sleeper = read_file(dir_.file("sleeper"));
  ASSERT_FALSE(sleeper.empty());
  EXPECT_TRUE(ended(std::stoi(sleeper)));
}

TEST_F(ScanTest, TheScanFolderIsPrivateAndStaysTheSame) {
  const Answer folder = h.call("scan_temp_dir");
  EXPECT_EQ(folder, ok(json(scan_folder().string()).dump()));
  struct stat info {};
  ASSERT_EQ(::stat(scan_folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // remove() deletes a folder only if it is empty, which holds here as nothing has been scanned.
  // The next call must create it again under the same path.
  fs::remove(scan_folder());
  EXPECT_EQ(h.call("scan_temp_dir"), folder);
  EXPECT_TRUE(fs::is_directory(scan_folder()));

  fs::remove_all(scan_folder().parent_path());
  fs::create_directories(dir_.path() / "elsewhere");
  // The parent of the scan folder is now a link to another place. Both commands must refuse it,
  // and nothing may be created behind the link.
  fs::create_directory_symlink(dir_.path() / "elsewhere", scan_folder().parent_path());
  EXPECT_FALSE(h.call("scan_temp_dir").ok);
  EXPECT_FALSE(h.call("scan_from_device", "{}").ok);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
}

class ScanImport : public ScanTest {
 protected:
  // Images go into the harness's folder, which is also where an import without a save path is
  // expected to put its PDF.
  std::string image(const std::string& name, std::uint32_t width, std::uint32_t height, std::uint32_t block) {
    const Bytes png = sheet_png(width, height, block);
    const fs::path path = h.dir.file(name);
    write_file(path, std::string(png.begin(), png.end()));
    return path.string();
  }
  Answer import(const json& paths, const json& save_path = nullptr) {
    return h.call_with("import_scans_as_pdf", {{"paths", paths}, {"savePath", save_path}});
  }
};

TEST_F(ScanImport, ImagesBecomeOnePageEachInOrderOneCleanedImageAtATime) {
  for (const char* program : {"qpdf", "pdfinfo"}) ASSERT_TRUE(quira::testing::require_program(program));
  // The sizes differ from image to image, so pages in the wrong order would show up in the size
  // comparisons.
  const std::vector<std::string> images = {image("a.png", 300, 200, 120), image("b.png", 200, 300, 60),
                                           image("c.png", 240, 240, 150), image("d.png", 180, 120, 50)};
  const std::string beside = h.dir.file("Scanned Document.pdf").string();
  // The counter lives outside the fixture and keeps the highest value reached, so earlier tests
  // could have raised it.
  reset_cleaned_scans_held();
  EXPECT_EQ(import(images), ok(json(beside).dump()));
  // Each image was a page before the next one was cleaned.
  EXPECT_EQ(most_cleaned_scans_held(), 1u);
  const auto checked = quira::testing::run_command("qpdf --check '" + beside + "'");
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  std::vector<Size> cleaned;
  for (const std::string& path : images) cleaned.push_back(cleaned_size(path));
  // The sizes are checked twice, here in the file as pdfinfo reads it and below in the open
  // document.
  EXPECT_EQ(pdfinfo_sizes(beside), cleaned);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(page_size(i), cleaned[i]) << images[i];
  EXPECT_EQ(json::parse(h.call("get_doc_info").text)["file_path"], beside);

  // A second import finds the name taken and keeps the first file.
  const Bytes first = read_bytes(beside);
  EXPECT_EQ(import({images[2]}), ok(json(h.dir.file("Scanned Document (1).pdf").string()).dump()));
  EXPECT_EQ(read_bytes(beside), first);
  EXPECT_EQ(tab_count(), 2u);

  const std::string chosen = h.dir.file("chosen.pdf").string();
  // A path chosen by the caller is overwritten, unlike the default name, which moves on to a free
  // one.
  write_file(chosen, "old");
  EXPECT_EQ(import({images[1]}, chosen), ok(json(chosen).dump()));
  EXPECT_EQ(Document::from_bytes(read_bytes(chosen)).page_count(), 1u);
}

TEST_F(ScanImport, AFailingImageWritesNothingAndOpensNoTab) {
  const std::string good = image("good.png", 100, 100, 40);
  const std::string text = h.dir.file("notes.png").string();
  write_file(text, "not an image at all");
  // The bad file stands between two good ones, so one image has already been cleaned when the
  // import fails. The message names the file at fault.
  const Answer bad = import({good, text, good});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("Failed to clean scan " + text + ": ", 0), 0u) << bad.text;

  const std::string missing = h.dir.file("gone.png").string();
  const Answer unread = import({good, missing});
  EXPECT_EQ(unread.text.rfind("Failed to read " + missing + ": ", 0), 0u) << unread.text;

  // Missing folders on the way to the chosen path are not created.
  const Answer nowhere = import({good}, h.dir.file("no/such/folder/out.pdf").string());
  EXPECT_EQ(nowhere.text.rfind("I/O error: ", 0), 0u) << nowhere.text;

  EXPECT_EQ(import(json::array()), rejected("No images selected"));
  // The paths all lead to a valid image, so the count alone is what gets this refused.
  EXPECT_EQ(import(std::vector<std::string>(kMaxScanImages + 1, good)),
            rejected("Too many images selected: 501 (at most 500)"));

  // Holds for the failed attempts above together: no file was left under the default name, and no
  // document was opened.
  EXPECT_FALSE(fs::exists(h.dir.file("Scanned Document.pdf")));
  EXPECT_EQ(h.call("get_doc_info"), rejected("No document open"));
}

TEST_F(ScanImport, FiveHundredImagesAreTakenAndHeldOneAtATime) {
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  const std::string small = image("small.png", 24, 32, 8);
  const std::string saved = h.dir.file("many.pdf").string();
  reset_cleaned_scans_held();
  // Exactly the limit is accepted, one fewer than the count refused in the test above. The same
  // file is given 500 times, and repeats are kept as pages of their own.
  EXPECT_EQ(import(std::vector<std::string>(kMaxScanImages, small), saved), ok(json(saved).dump()));
  EXPECT_EQ(most_cleaned_scans_held(), 1u);
  const auto pages = quira::testing::run_command("qpdf --show-npages '" + saved + "'");
  EXPECT_EQ(pages.output, "500\n");
}

}  // namespace
}  // namespace quira::app::testing
