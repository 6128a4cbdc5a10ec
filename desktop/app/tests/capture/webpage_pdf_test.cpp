// Web pages to PDF: the target address and file name rules as tables, the
// browser's command line and every failure through the dispatcher with a
// stand-in browser (an existing output file stays byte for byte, nothing of
// the capture is left), cancel and time-out ending the browser's process
// group, and two captures by the real Chromium read back with pdftotext.
#include "capture/webpage_pdf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/private_dir.h"
#include "settings/settings_env.h"
#include "support/ipc_child.h"
#include "support/ipc_harness.h"
#include "support/loopback_server.h"
#include "support/stand_in_programs.h"

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quira::testing::read_file;
using quira::testing::TempDir;
using quira::testing::write_file;

// What webpage_to_pdf answered: the path, or the rejection text.
struct Outcome {
  bool ok = false;
  std::string text;
};

// A success answer carries JSON text, so the path arrives quoted and escaped and has to be parsed.
// A rejection is plain text and is taken as it stands. If a success answer holds anything but a
// JSON string, get throws and the test fails.
Outcome outcome_of(const Answer& answer) {
  if (!answer.ok) return {false, answer.text};
  return {true, json::parse(answer.text).get<std::string>()};
}

// Returns the refusal text, or an empty string when the address was accepted. Only CaptureError is
// caught, so an exception of another type still fails the test.
std::string url_error_of(std::string_view page) {
  try {
    webpage_pdf::target_url(page);
  } catch (const webpage_pdf::CaptureError& e) {
    return e.what();
  }
  return "";
}

constexpr const char* kUrlMessage = "URL must start with http:// or https:// (or be a local .html file).";

TEST(WebpageTarget, AddressRules) {
  TempDir dir;
  // The blank and the # both need percent-encoding. An unescaped # would start the fragment and
  // cut the path short.
  fs::create_directories(dir.file("a b#c"));
  // The upper-case extension checks that .HTM counts as HTML just as .html does.
  const fs::path local = dir.file("a b#c") / "page.HTM";
  write_file(local, "<p>x</p>");
  // The expected address is built from the canonical path, because the temporary folder may itself
  // be reached through a link.
  const std::string canonical = fs::canonical(local).string();
  // Cuts the 14 characters of "a b#c/page.HTM" and keeps the slash before them: /tmp/x/a
  // b#c/page.HTM leaves /tmp/x/.
  const std::string folder = canonical.substr(0, canonical.size() - std::string("a b#c/page.HTM").size());
  const std::string local_url = "file:///" + folder + "a%20b%23c/page.HTM";
  // Local files the browser would print that are no HTML page.
  const fs::path notes = dir.file("notes.txt"), disguised = dir.file("passwd.html");
  write_file(notes, "secret notes");
  // The name ends in .html but the file behind the link does not, so a check of the typed name
  // alone would let it through.
  fs::create_symlink(notes, disguised);
  fs::create_directories(dir.file("folder.html"));
  struct Case {
    std::string page, target;  // no target: refused with the URL message
  };
  const Case cases[] = {
      {"example.com", "https://example.com"},
      {"  news.example.org/a b", ""},  // a blank: no address
      {"HTTPS://Example.com/Path", "HTTPS://Example.com/Path"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"--renderer-cmd-prefix=x.y", "https://--renderer-cmd-prefix=x.y"},
      {" " + local.string() + "\n", local_url},
      {local_url, local_url},
      {"FILE://localhost" + folder + "a%20b%23c/page.HTM?x#y", local_url},
      {"file:///etc/passwd", ""},
      {"/etc/passwd", ""},
      {notes.string(), ""},
      {"file://" + notes.string(), ""},
      {disguised.string(), ""},  // a link named .html to a text file
      {dir.file("folder.html").string(), ""},
      {"file:///no/such/page.html", ""},
      {"file://otherhost" + local.string(), ""},
      {"/no/such/file.txt", ""},  // a path, never a host
      {"./missing.html", ""},
  };
  for (const Case& c : cases) {
    if (c.target.empty()) {
      EXPECT_EQ(url_error_of(c.page), kUrlMessage) << c.page;
    } else {
      EXPECT_EQ(webpage_pdf::target_url(c.page), c.target) << c.page;
    }
  }
  EXPECT_EQ(webpage_pdf::target_url(local.string()).rfind("file:////", 0), 0u);
  EXPECT_EQ(url_error_of(" \t\n"), "Enter a webpage URL.");
  EXPECT_EQ(url_error_of("localhost:8080"), kUrlMessage);  // a port, no dot
  EXPECT_EQ(url_error_of("my page.html"), kUrlMessage);    // names no file
  // The 12 bytes of "example.com/" come on top of a full-length run, so the text is 12 bytes over
  // the limit.
  EXPECT_EQ(url_error_of("example.com/" + std::string(webpage_pdf::kMaxPageTextBytes, 'a')),
            "Webpage URL is too long (more than 8192 bytes).");
  EXPECT_EQ(webpage_pdf::target_url("a." + std::string(webpage_pdf::kMaxPageTextBytes - 2, 'b')).size(),
            std::string("https://").size() + webpage_pdf::kMaxPageTextBytes);
}

TEST(WebpageTarget, FileNameStems) {
  // One piece on each side of the length limit: a last path piece of 40 characters joins the name,
  // one of 41 is dropped and only the host remains.
  const std::string piece40(40, 'p'), piece41(41, 'q');
  struct Case {
    std::string url, stem;
  };
  // The stem joins the host and the last path piece without its HTML extension. A local path has
  // no host, so its first folder stands there: /Users/ann/site/page.htm gives Users-page. Runs of
  // other characters become one dash, which is why the two bytes of é and the dot after them give
  // caf-fr, while underscores stay. The cut to 80 comes after the edges are trimmed: 79 letters
  // and "-b" make 81 characters, and the cut leaves a dash at the end.
  const Case cases[] = {
      {"https://news.example.com/a/b/story.html?id=1", "news-example-com-story"},
      {"https://www.example.com", "www-example-com"},
      {"file:////Users/ann/site/page.htm", "Users-page"},
      {"https://h.org/x/" + piece40 + ".html", "h-org-" + piece40},
      {"https://h.org/x/" + piece41 + ".html", "h-org"},
      {"https://h.org/x/" + piece41 + ".html.html", "h-org"},
      {"https://h.org/page.htm.html", "h-org-page"},
      {"https://.../,,,/", "webpage"},
      {"https://", "webpage"},
      {"https://h.org/#frag/x", "h-org"},
      {"HTTPS://Example.com", "HTTPS-Example-com"},  // the removal minds case
      {"https://https://http://x.org/a--b__c", "x-org-a-b__c"},
      {"https://caf\xC3\xA9.fr/", "caf-fr"},
      {"https://" + std::string(100, 'a'), std::string(80, 'a')},
      {"https://" + std::string(79, 'a') + ".b", std::string(79, 'a') + "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(webpage_pdf::filename_from_url(c.url), c.stem) << c.url;
  // Dashes at the edges go and the two dots shrink to one dash. In the next check no usable
  // character is left, so the fallback name is returned.
  EXPECT_EQ(webpage_pdf::sanitize_filename("--a..b--"), "a-b");
  EXPECT_EQ(webpage_pdf::sanitize_filename("\xE2\x80\x94"), "webpage");
}

// A missing extension is added and a foreign one replaced, while .PDF in capitals is kept as
// given. Only the last extension counts, so the dot inside v1.2 does no harm.
TEST(WebpageTarget, GivenOutputPathsEndInPdf) {
  const std::pair<std::string, std::string> cases[] = {
      {"/out/report", "/out/report.pdf"},
      {"/out/report.txt", "/out/report.pdf"},
      {"/out/report.PDF", "/out/report.PDF"},
      {"/out/v1.2.pdf", "/out/v1.2.pdf"},
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(webpage_pdf::output_path("https://x.org", given), expected) << given;
}

// A browser on PATH that records its arguments and its process group, then
// does what the file "mode" says.
class StandInBrowser {
 public:
  // The script answers --version before it records anything, so such a probe never overwrites the
  // recorded arguments. Each argument ends in a NUL byte, which keeps blanks and line breaks
  // inside it intact. In "hang" the sleep is a child of the shell, so killing the shell alone
  // would leave it running. Its process id is written before "started" appears, so whoever sees
  // "started" can read the id.
  StandInBrowser() {
    programs.program("google-chrome", R"SH([ "$1" = --version ] && { echo "Stand-in 1.0"; exit 0; }
for a in "$@"; do printf '%s\0' "$a"; done > "$D/argv"
for a in "$@"; do case "$a" in --print-to-pdf=*) out="${a#--print-to-pdf=}";; esac; done
case "$(cat "$D/mode")" in
  pdf) { printf '%%PDF-1.7\n'; head -c 200 /dev/zero | tr '\0' x; } > "$out";;
  nothing) ;;
  small) printf '%%PDF-1.7\n' > "$out";;
  not-pdf) head -c 200 /dev/zero | tr '\0' y > "$out";;
  stderr) echo "  net::ERR_NAME_NOT_RESOLVED  " >&2; exit 1;;
  stdout) echo "[stdout says]"; exit 0;;
  status) exit 3;;
  hang) sleep 60 & echo $! > "$D/sleep.pid"; touch "$D/started"; wait;;
esac
)SH");
    // PATH becomes this one folder, so a search along it cannot reach a browser installed on the
    // machine.
    env.set("PATH", programs.bin().string());
    mode("pdf");
  }
  // The script reads this file on each run, so a test can change the behaviour between two
  // captures.
  void mode(const std::string& m) const { write_file(programs.record("mode"), m); }
  // Each capture overwrites the record, so this gives the arguments of the latest one.
  std::vector<std::string> argv() const { return split_nul(read_file(programs.record("argv"))); }
  bool started() const { return fs::exists(programs.record("started")); }
  // Valid only once a browser in "hang" mode has written its process id. With an empty file stoi
  // throws.
  pid_t sleeper() const { return std::stoi(read_file(programs.record("sleep.pid"))); }
  // The profile folder of a capture is expected in here. The tests look inside it for leftovers.
  fs::path private_folder() const { return env.root() / "run" / "quira"; }

  StandInPrograms programs;
  SettingsEnv env;
};

// Ended: no such process, or one that only waits to be reaped.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    // Signal 0 delivers nothing and only checks that the process exists. Other errors, such as a
    // missing permission, do not mean that it is gone, hence the test for ESRCH.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The line reads "pid (name) state ...", so the state letter stands two characters after the
    // closing bracket, as in "42 (sleep) Z".
    const auto state = stat.find(") ");
    // Once its shell is dead, the sleep stays a zombie until its new parent reaps it, and kill
    // still finds it until then. Z therefore counts as ended.
    if (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The iterator gives no fixed order, hence the sort. Names with a leading dot are listed too, so a
// leftover .velora-capture- folder would show. A missing folder throws.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WebpageCapture, BrowserCommandLineAndTheWrittenFile) {
  StandInBrowser browser;
  IpcHarness h;
  TempDir out;
  // The blanks around the address and the .txt ending are both on purpose: the checks below expect
  // a trimmed address and a file named page.pdf.
  const Outcome done = outcome_of(
      h.call("webpage_to_pdf",
             json{{"url", " example.com "}, {"outputPath", out.file("page.txt").string()}}.dump()));
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(done.text, fs::canonical(out.file("page.pdf")).string());
  EXPECT_EQ(read_file(out.file("page.pdf")).substr(0, 9), "%PDF-1.7\n");
  std::vector<std::string> argv = browser.argv();
  // Ten fixed flags, then the profile, the print target and the address make 13. Root needs one
  // more, since Chromium does not start as root with its sandbox on.
  ASSERT_EQ(argv.size(), ::geteuid() == 0 ? 14u : 13u);
  const std::vector<std::string> fixed = {"--headless=new",
                                          "--disable-gpu",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-extensions",
                                          "--disable-background-networking",
                                          "--hide-scrollbars",
                                          "--virtual-time-budget=15000",
                                          "--run-all-compositor-stages-before-draw",
                                          "--no-pdf-header-footer"};
  // Compares the order of the flags as well as their text.
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 10), fixed);
  if (::geteuid() == 0) {
    EXPECT_EQ(argv[10], "--no-sandbox");
  }
  // Counted from the end, so the optional root flag does not matter: 13 arguments give index 10,
  // 14 give index 11.
  const std::size_t at = argv.size() - 3;
  // A fresh profile in the private folder, the PDF into a new folder beside
  // the output; both gone now.
  const std::string profile_flag =
      "--user-data-dir=" + browser.private_folder().string() + "/webview-profile-";
  EXPECT_EQ(argv[at].rfind(profile_flag, 0), 0u) << argv[at];
  const std::string print_flag = "--print-to-pdf=" + out.path().string() + "/.velora-capture-";
  EXPECT_EQ(argv[at + 1].rfind(print_flag, 0), 0u) << argv[at + 1];
  EXPECT_EQ(argv[at + 2], "https://example.com");
  // The hidden folder that the PDF was printed into would be listed here if it had stayed.
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"page.pdf"});
  EXPECT_TRUE(folder_names(browser.private_folder()).empty());
}

TEST(WebpageCapture, DefaultFolderTakesFreeNamesAndMovesTheOlderFolder) {
  StandInBrowser browser;
  TempDir docs;
  browser.env.set("XDG_DOCUMENTS_DIR", docs.path().string());
  // A folder under the older name with a file in it, which must turn up under Velora/Webpages.
  fs::create_directories(docs.path() / "Quira" / "Webpages");
  write_file(docs.path() / "Quira" / "Webpages" / "old.pdf", "kept");
  IpcHarness h;
  std::vector<std::string> paths;
  // The same address three times: a taken name is not overwritten but gets the next free number,
  // starting at -2.
  for (int i = 0; i < 3; ++i) {
    const Outcome done = outcome_of(
        h.call("webpage_to_pdf", R"({"url":"https://news.example.com/a/story.html","outputPath":null})"));
    ASSERT_TRUE(done.ok) << done.text;
    paths.push_back(fs::path(done.text).filename().string());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"news-example-com-story.pdf", "news-example-com-story-2.pdf",
                                             "news-example-com-story-3.pdf"}));
  const fs::path folder = fs::canonical(docs.path() / "Velora" / "Webpages");
  EXPECT_EQ(read_file(folder / "old.pdf"), "kept");
  EXPECT_FALSE(fs::exists(docs.path() / "Quira" / "Webpages"));
  // outputPath absent means the same as null.
  const Outcome absent =
      outcome_of(h.call("webpage_to_pdf", R"({"url":"https://news.example.com/a/story.html"})"));
  EXPECT_EQ(absent.text, (folder / "news-example-com-story-4.pdf").string());
}

// No documents folder: the private folder holds the captures, never a
// shared temporary folder another user could have made first.
TEST(WebpageCapture, WithoutADocumentsFolderTheCaptureGoesToThePrivateFolder) {
  StandInBrowser browser;
  // With the variable unset and the configuration folder pointing to a place that was never
  // created, neither source can name a documents folder.
  browser.env.set("XDG_DOCUMENTS_DIR", std::nullopt);
  browser.env.set("XDG_CONFIG_HOME", (browser.env.root() / "no-user-dirs").string());
  IpcHarness h;
  const Outcome done = outcome_of(h.call("webpage_to_pdf", R"({"url":"https://example.com/page"})"));
  ASSERT_TRUE(done.ok) << done.text;
  const fs::path folder = fs::canonical(browser.private_folder()) / "Velora" / "Webpages";
  EXPECT_EQ(done.text, (folder / "example-com-page.pdf").string());
}

TEST(WebpageCapture, FailuresKeepTheOutputFileAndLeaveNothing) {
  StandInBrowser browser;
  IpcHarness h;
  TempDir out;
  const std::string original = "%PDF-1.4 the user's own file\n";
  write_file(out.file("keep.pdf"), original);
  struct Case {
    const char* mode;
    std::string error;
  };
  // "nothing" ends with status 0 but writes no file. "small" has the right header but only 9
  // bytes, so its size is what fails. "not-pdf" has 200 bytes, so its header is what fails. Text
  // on either output stream is reported with the blanks around it trimmed. With both streams
  // empty, the exit status is named instead.
  const Case cases[] = {
      {"nothing", "Webpage capture failed: browser finished but PDF was not created"},
      {"small", "Webpage capture produced an empty PDF. The page may have blocked headless browsers."},
      {"not-pdf", "Webpage capture produced an invalid PDF"},
      {"stderr", "Webpage capture failed: net::ERR_NAME_NOT_RESOLVED"},
      {"stdout", "Webpage capture failed: [stdout says]"},
      {"status", "Webpage capture failed: exit code exit status: 3"},
  };
  const std::string args =
      json{{"url", "https://x.org"}, {"outputPath", out.file("keep.pdf").string()}}.dump();
  for (const Case& c : cases) {
    browser.mode(c.mode);
    const Outcome failed = outcome_of(h.call("webpage_to_pdf", args));
    EXPECT_FALSE(failed.ok) << c.mode;
    EXPECT_EQ(failed.text, c.error) << c.mode;
    // Checked after every mode, including the two that do write a file: what the browser printed
    // must not reach the user's file before it has passed the checks.
    EXPECT_EQ(read_file(out.file("keep.pdf")), original) << c.mode;
    EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"keep.pdf"}) << c.mode;
    EXPECT_TRUE(folder_names(browser.private_folder()).empty()) << c.mode;
  }
  // This folder holds no browser, and PATH stays this way to the end of the test. The two later
  // errors therefore also show that the address and the output folder are checked before a missing
  // browser is reported.
  browser.env.set("PATH", out.path().string());
  EXPECT_EQ(outcome_of(h.call("webpage_to_pdf", args)).text,
            "No supported browser found. Install Google Chrome or Microsoft Edge to save webpages as PDF.");
  EXPECT_EQ(outcome_of(h.call("webpage_to_pdf", R"({"url":"  "})")).text, "Enter a webpage URL.");
  // A regular file stands where a parent folder is needed, so the folder cannot be created. Only
  // the start of the message is compared, because the system's own error text follows it.
  write_file(out.file("file"), "");
  const std::string blocked =
      json{{"url", "x.org"}, {"outputPath", out.file("file").string() + "/sub/a.pdf"}}.dump();
  EXPECT_EQ(outcome_of(h.call("webpage_to_pdf", blocked)).text.rfind("Failed to create output folder: ", 0),
            0u);
}

TEST(WebpageCapture, CancelEndsTheBrowsersGroup) {
  StandInBrowser browser;
  browser.mode("hang");
  IpcHarness h;
  TempDir out;
  write_file(out.file("keep.pdf"), "mine");
  // A stop request left from before is cleared when the capture starts.
  h.state->capture_cancel->store(true);
  // start returns while the capture is still running, which leaves this thread free to send the
  // cancel.
  PendingCall pending = h.start(
      "webpage_to_pdf", json{{"url", "https://x.org"}, {"outputPath", out.file("keep.pdf").string()}}.dump());
  // Waits up to 5 seconds for the browser. A cancel sent too early could be lost, because the
  // start of a capture clears the stop request.
  for (int i = 0; i < 500 && !browser.started(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(browser.started());
  // The cancel call succeeds with null whatever becomes of the capture. The capture's own call
  // then answers with the rejection.
  EXPECT_EQ(h.call("cancel_capture"), (Answer{true, true, "null"}));
  const auto answer = pending.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (Answer{true, false, "Webpage capture cancelled"}));
  // The sleep is a child of the browser's shell, so it ends in time only if the whole process
  // group is ended.
  EXPECT_TRUE(process_gone(browser.sleeper()));
  EXPECT_EQ(read_file(out.file("keep.pdf")), "mine");
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"keep.pdf"});
}

TEST(WebpageCapture, TimeLimitEndsTheBrowsersGroup) {
  StandInBrowser browser;
  browser.mode("hang");
  TempDir out;
  std::atomic<bool> cancel{false};
  try {
    // Called directly rather than through the dispatcher, so that a limit of 1 second can be
    // passed in. The last line of the test pins the normal limit of 120 seconds.
    webpage_pdf::webpage_to_pdf("x.org", out.file("a.pdf").string(), {&cancel, std::chrono::seconds(1)});
    ADD_FAILURE() << "no time-out";
  } catch (const webpage_pdf::CaptureError& e) {
    EXPECT_STREQ(e.what(), "Webpage capture failed: timed out after 1 s");
  }
  EXPECT_TRUE(process_gone(browser.sleeper()));
  // An empty folder means more than a missing a.pdf: the capture's hidden folder must be gone as
  // well.
  EXPECT_TRUE(fs::is_empty(out.path()));
  EXPECT_EQ(webpage_pdf::kCaptureTimeout, std::chrono::seconds(120));
}

TEST(WebpageCapture, ReachableThroughVeloraIpc) {
  StandInBrowser browser;
  TempDir out;
  IpcChild ipc;
  const json done =
      ipc.call(1, "webpage_to_pdf", {{"url", "example.com"}, {"outputPath", out.file("a").string()}});
  EXPECT_EQ(done.value("ok", json()), fs::canonical(out.file("a.pdf")).string()) << done.dump();
  // The default of 1 tells a missing "ok" member apart from one that is null.
  EXPECT_EQ(ipc.call(2, "cancel_capture").value("ok", json(1)), json());
  // Local files that are no HTML page are refused before any browser runs.
  write_file(out.file("notes.txt"), "private notes");
  for (const std::string& url :
       {std::string("file:///etc/passwd"), std::string("/etc/passwd"), out.file("notes.txt").string()}) {
    const json refused =
        ipc.call(3, "webpage_to_pdf", {{"url", url}, {"outputPath", out.file("b").string()}});
    EXPECT_EQ(refused.value("error", ""), kUrlMessage) << url;
  }
  // The name "b" would have become b.pdf, so this is the file a wrongly accepted page would have
  // left.
  EXPECT_FALSE(fs::exists(out.file("b.pdf")));
}

// The real browser, as a person would use it: a page served on this
// machine into the default folder, and a local file in a folder whose name
// needs percent-encoding.
TEST(WebpageCapture, RealChromiumPrintsPagesThatPdftotextReads) {
  ASSERT_TRUE(quira::testing::require_program("chromium"));
  ASSERT_TRUE(quira::testing::require_program("pdftotext"));
  SettingsEnv env;
  TempDir docs, site;
  env.set("XDG_DOCUMENTS_DIR", docs.path().string());
  // Answers every path with the same page, so the path in the address matters only for the file
  // name.
  LoopbackServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><h1>Served over loopback</h1></body></html>", "text/html");
  });
  IpcHarness h;
  const std::string url = server.url("/pages/served.html");
  const Outcome served =
      outcome_of(h.call("webpage_to_pdf", json{{"url", url}, {"outputPath", nullptr}}.dump()));
  ASSERT_TRUE(served.ok) << served.text;
  const std::string port = url.substr(url.rfind(':') + 1, url.find('/', url.rfind(':')) - url.rfind(':') - 1);
  EXPECT_EQ(
      served.text,
      (fs::canonical(docs.path()) / "Velora" / "Webpages" / ("127-0-0-1-" + port + "-served.pdf")).string());

  fs::create_directories(site.file("a b#c"));
  write_file(site.file("a b#c") / "local.html", "<html><body><p>Read from a local file</p></body></html>");
  const std::string page = (site.file("a b#c") / "local.html").string();
  const Outcome local = outcome_of(
      h.call("webpage_to_pdf", json{{"url", page}, {"outputPath", site.file("local").string()}}.dump()));
  ASSERT_TRUE(local.ok) << local.text;
  EXPECT_EQ(local.text, fs::canonical(site.file("local.pdf")).string());

  // The path goes through a shell, hence the quotes, and it must not contain a single quote
  // itself. The final dash makes pdftotext write to standard output.
  const auto text_of = [](const std::string& pdf) {
    return quira::testing::run_command("pdftotext '" + pdf + "' -").output;
  };
  EXPECT_NE(text_of(served.text).find("Served over loopback"), std::string::npos);
  EXPECT_NE(text_of(local.text).find("Read from a local file"), std::string::npos);
  // The real browser fills its profile with many files, and that folder must be gone too.
  EXPECT_TRUE(fs::is_empty(env.root() / "run" / "quira"));
}

}  // namespace
}  // namespace quira::app::testing
