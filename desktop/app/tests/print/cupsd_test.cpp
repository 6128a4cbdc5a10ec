// Printing to a real print server: a private cupsd on a loopback port with
// every file in the test's folder, and one queue whose device is a file.
// The queue's driver passes the job's bytes through unchanged (a raw queue
// would do the same, but the server sends a single raw file to no program
// at all when the device is a file, so nothing would be written), so what
// lp was given is what the file holds.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "session/session_harness.h"
#include "support/scoped_env.h"

// Prints through a cupsd started for each test and reads back the file that stands for the
// printer. PrivateCupsd writes the configuration, starts the server, waits until it answers and
// then adds the queue; ready() turns true only when all of that worked. RealCupsd opens documents
// through the session harness, prints them with fixed options and a varying page list, and takes
// the text from the output. A job is written after the print call has returned, so settled() must
// come before any look at the output.
extern char** environ;

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quira::testing::read_file;
using quira::testing::run_command;
using quira::testing::write_file;

// The printer list test spells this name out in its expected JSON, so the two change together.
constexpr const char* kQueue = "VeloraTest";

// A driver description that sends PDF through the pass-through filter.
constexpr const char* kPassThroughPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VELORA.PPD"
*Manufacturer: "Velora"
*Product: "(Velora Test)"
*ModelName: "Velora Test"
*ShortNickName: "Velora Test"
*NickName: "Velora Test"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*cupsFilter: "application/pdf 0 gziptoany"
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter: ""
*CloseUI: *PageSize
*DefaultImageableArea: Letter
*ImageableArea Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter: "612 792"
)PPD";

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port is left at 0, which makes the kernel pick a free one; getsockname then tells which.
  // The socket is closed before returning so that cupsd can bind the port itself, and 0 comes back
  // if a step failed.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// The server runs its filters as an unprivileged user: as root it refuses
// root, so it takes lp; otherwise it is the user running the test.
std::pair<std::string, std::string> filter_user() {
  if (::getuid() == 0) return {"lp", "lp"};
  const passwd* user = ::getpwuid(::getuid());
  const group* primary = ::getgrgid(::getgid());
  return {user ? user->pw_name : "nobody", primary ? primary->gr_name : "nogroup"};
}

// The server and its queue, for one test; CUPS_SERVER points lp and lpstat
// at it, and the private folder is the test's.
class PrivateCupsd {
 public:
  PrivateCupsd() {
    // The filter user reads the spooled job under this folder.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    // The first four match the directories named in the two configuration files. The queue's
    // device file goes to out, and runtime serves as XDG_RUNTIME_DIR.
    for (const char* sub : {"spool", "cache", "state", "log", "out", "runtime"})
      fs::create_directories(dir_.path() / sub);
    const std::string root = dir_.path().string();
    const auto [user, group] = filter_user();
    // Listens on loopback alone and asks for no login, so that lpadmin can add the queue without a
    // password.
    write_file(dir_.file("cupsd.conf"), "Listen 127.0.0.1:" + std::to_string(port_) +
                                            "\nLogLevel debug\nBrowsing No\nWebInterface No\n"
                                            "DefaultAuthType None\n<Location />\n  Order allow,deny\n"
                                            "  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n"
                                            "    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n");
    // FileDevice Yes is needed because cupsd otherwise refuses a queue whose device is a file.
    write_file(dir_.file("cups-files.conf"),
               "FileDevice Yes\nServerRoot " + root + "\nRequestRoot " + root + "/spool\nCacheDir " + root +
                   "/cache\nStateDir " + root + "/state\nTempDir " + root + "/spool\nErrorLog " + root +
                   "/log/error_log\nAccessLog " + root + "/log/access_log\nPageLog " + root +
                   "/log/page_log\nPrintcap " + root + "/printcap\nUser " + user + "\nGroup " + group +
                   "\nSystemGroup " + (::getuid() == 0 ? "root" : group) + "\n");
    write_file(dir_.file("velora.ppd"), kPassThroughPpd);
    start();
  }
  ~PrivateCupsd() {
    // The id is -1 when no server was started, and kill with -1 would signal every process the
    // user may signal. Waiting for the exit keeps the server from using the folder while dir_
    // removes it.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // A copy would stop the same server a second time.
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  bool ready() const { return ready_; }
  fs::path output() const { return dir_.path() / "out" / "job.out"; }
  fs::path private_folder() const { return dir_.path() / "runtime" / "quira"; }
  std::string error_log() const { return read_file(dir_.path() / "log" / "error_log"); }

  // Waits until the server holds no unfinished job; false if it still does.
  bool settled() const {
    // Up to 1000 rounds with 20 ms between them, so at least 20 seconds before giving up.
    for (int i = 0; i < 1000; ++i) {
      const auto pending = run_command("lpstat -o " + std::string(kQueue));
      // The exit code counts too: an lpstat that failed without output must not pass for an empty
      // queue.
      if (pending.exit_code == 0 && pending.output.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::size_t jobs_ever() const {
    // lpstat prints one line per job and -W all includes the finished ones, so the newlines are
    // the number of jobs.
    const auto all = run_command("lpstat -W all -o " + std::string(kQueue));
    return static_cast<std::size_t>(std::count(all.output.begin(), all.output.end(), '\n'));
  }

 private:
  void start() {
    // Leaves ready_ false, so SetUp stops the test.
    if (!quira::testing::require_program("cupsd") || !quira::testing::require_program("lpadmin")) return;
    const std::string conf = dir_.file("cupsd.conf").string(), files = dir_.file("cups-files.conf").string();
    // -f keeps cupsd in the foreground, so pid_ is the server itself and the destructor's signal
    // and wait reach it.
    const char* argv[] = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int spawned =
        posix_spawnp(&pid_, "cupsd", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno, and the id is not to be
    // relied on after a failure, hence the reset to -1.
    if (spawned != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cupsd did not start: " << std::strerror(spawned);
      return;
    }
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
      // The answer for a stopped server, "scheduler is not running", does not contain "is
      // running", so the search tells the two apart.
      running = run_command("lpstat -r").output.find("is running") != std::string::npos;
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!running) {
      ADD_FAILURE() << "cupsd is not answering:\n" << error_log();
      return;
    }
    // -E behind -p enables the queue and lets it accept jobs. The && makes it the default only if
    // it could be added.
    const auto added =
        run_command("lpadmin -p " + std::string(kQueue) + " -E -v 'file://" + output().string() + "' -P '" +
                    dir_.file("velora.ppd").string() + "' && lpadmin -d " + kQueue);
    if (added.exit_code != 0) {
      ADD_FAILURE() << "lpadmin: " << added.output;
      return;
    }
    ready_ = true;
  }

  // The order of these members matters: the environment values are built from the port and the
  // folder, and they are set before the constructor's body runs lpstat and lpadmin. On the way out
  // the folder is removed last.
  quira::testing::TempDir dir_;
  int port_ = free_loopback_port();
  ScopedEnv server_{"CUPS_SERVER", "127.0.0.1:" + std::to_string(port_)};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()};
  pid_t pid_ = -1;
  bool ready_ = false;
};

class RealCupsd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test's body, so nothing is printed to a server that is not
    // up.
    ASSERT_TRUE(cupsd.ready());
    ASSERT_TRUE(quira::testing::require_program("pdftotext"));
    ASSERT_TRUE(quira::testing::require_program("qpdf"));
  }
  Answer print(const json& pages) {
    // Removes the last job's output, so a stale file cannot pass for this job's result.
    fs::remove(cupsd.output());
    return h.call_with("print_pdf", {{"options",
                                      {{"printer", kQueue},
                                       {"copies", 1},
                                       {"grayscale", false},
                                       {"pageIndices", pages},
                                       {"scaleMode", "fit"},
                                       {"customScale", 100},
                                       {"duplex", false},
                                       {"flipShortEdge", false},
                                       {"orientation", "portrait"}}}});
  }
  // The text of each page of what the queue wrote.
  std::vector<std::string> printed_pages() {
    EXPECT_TRUE(cupsd.settled()) << cupsd.error_log();
    const auto text = run_command("pdftotext -layout '" + cupsd.output().string() + "' -");
    EXPECT_EQ(text.exit_code, 0) << text.output;
    std::vector<std::string> pages;
    std::size_t start = 0;
    // pdftotext ends each page with a form feed: "Alpha\n\fCharlie\n\f" gives two pages, and
    // nothing is left after the last one.
    for (std::size_t end; (end = text.output.find('\f', start)) != std::string::npos; start = end + 1) {
      std::string page = text.output.substr(start, end - start);
      // On a blank page the search finds nothing and the whole string is erased; the next line
      // then adds 1 to npos, which wraps to 0 and does nothing more. The page stays in the list as
      // "".
      page.erase(0, page.find_first_not_of(" \n"));
      page.erase(page.find_last_not_of(" \n") + 1);
      pages.push_back(page);
    }
    return pages;
  }
  bool private_folder_empty() const {
    // is_empty throws on a missing path, so a folder that was never made counts as empty first.
    return !fs::exists(cupsd.private_folder()) || fs::is_empty(cupsd.private_folder());
  }

  // Declared before the harness, so CUPS_SERVER and XDG_RUNTIME_DIR already point at the private
  // server when the harness is built.
  PrivateCupsd cupsd;
  SessionHarness h;
};

TEST_F(RealCupsd, ListsItsQueueAsTheDefault) {
  EXPECT_EQ(h.call("list_printers"), ok(R"([{"name":"VeloraTest","is_default":true}])"));
}

TEST_F(RealCupsd, TheQueueGetsTheChosenPagesInOrder) {
  const std::string three = write_pdf(h.dir, "three.pdf", text_pdf_bytes({"Alpha", "Bravo", "Charlie"}));
  ASSERT_TRUE(h.open(three).ok);
  // Indices count from 0, and neither their order nor repeats carry over: 2, 0, 2 prints pages 1
  // and 3, once each and in document order.
  EXPECT_EQ(print({2, 0, 2}), ok(R"("printing")"));
  EXPECT_EQ(printed_pages(), (std::vector<std::string>{"Alpha", "Charlie"}));
  EXPECT_TRUE(private_folder_empty());

  // Every page: the document itself goes out, not a copy of its pages.
  EXPECT_EQ(print({0, 1, 2}), ok(R"("printing")"));
  EXPECT_EQ(printed_pages(), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
  const auto sent = run_command("qpdf --show-npages '" + cupsd.output().string() + "'");
  EXPECT_EQ(sent.output, "3\n");
  // The bytes can be compared because the queue's filter passes them on unchanged; the right page
  // texts alone would not show that the whole document was sent.
  EXPECT_EQ(read_bytes(cupsd.output().string()), Document::from_bytes(read_bytes(three)).to_plain_bytes());
  EXPECT_TRUE(private_folder_empty());
}

TEST_F(RealCupsd, RefusedJobsNeverReachTheQueue) {
  ASSERT_TRUE(h.open(h.file("five.pdf", 5)).ok);
  const std::size_t before = cupsd.jobs_ever();
  // Index 5 is page 6 of a five-page document. The error names the first bad index, not the 9
  // after it.
  EXPECT_EQ(print({5, 9}), rejected("Page 6 is out of range (1\u20135)"));

  const std::string plain = h.file("plain.pdf", 2);
  const std::string locked = (h.dir.path() / "locked.pdf").string();
  // The empty user password lets the file open without asking, while --print=none withdraws the
  // right to print.
  const auto made =
      run_command("qpdf --encrypt '' owner 256 --print=none -- '" + plain + "' '" + locked + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_TRUE(h.open(locked).ok);
  EXPECT_EQ(print({0}), rejected("This document does not allow printing."));

  // An unchanged job count shows that both refusals came before anything was queued, not that a
  // queued job was cancelled.
  EXPECT_EQ(cupsd.jobs_ever(), before);
  EXPECT_FALSE(fs::exists(cupsd.output()));
  EXPECT_TRUE(private_folder_empty());
}

}  // namespace
}  // namespace quira::app::testing
