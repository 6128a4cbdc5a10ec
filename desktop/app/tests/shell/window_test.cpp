// The real program in a real window: velora (built with the shell's check
// page) runs under an Xvfb server and a session bus of the test's own. The
// page paints one cell per check in a colour of its own when the check
// passes; the test reads the screen, hands a second launch's file over, and
// keeps the last screenshot as an artifact.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "shell/app_context.h"
#include "shell/shell.h"

extern char** environ;

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kChecks = 9;          // the cells of the check page
constexpr int kHandoverCheck = 8;   // the cell that waits for the second launch
constexpr int kFailRed = 220;

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// A child process started from an argument vector, its output in a file.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& log, int pass_fd = -1) {
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  ~Child() { stop(); }

  bool started() const { return pid_ > 0; }
  // The exit status once the child has ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait(5s)) {
      kill(pid_, SIGKILL);
      wait(5s);
    }
  }

 private:
  pid_t pid_ = -1;
};

// A line a child writes to the descriptor handed to it as fd 3.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  std::uint32_t pixel(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
  std::map<std::uint32_t, int> histogram() const {
    std::map<std::uint32_t, int> counts;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) ++counts[pixel(x, y)];
    return counts;
  }
  void save_png(const fs::path& path) const {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                                 width * 3, nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
};

// The X server, a session bus and private folders for one program run.
class Desktop {
 public:
  Desktop() : root_(fs::temp_directory_path() / ("quira-shell-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    for (auto d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  ~Desktop() {
    bus_.reset();
    xvfb_.reset();
    fs::remove_all(root_);
  }

  // Empty when both servers run; else what is missing.
  std::string start() {
    std::string xvfb = find_program("Xvfb"), dbus = find_program("dbus-daemon");
    if (xvfb.empty()) return "Xvfb is missing (Debian package xvfb)";
    if (dbus.empty()) return "dbus-daemon is missing (Debian package dbus)";
    display_ = start_server({xvfb, "-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp",
                             "-noreset"},
                            xvfb_, "xvfb.log");
    if (display_.empty()) return "Xvfb did not start: " + read_text(root_ / "xvfb.log");
    display_ = ":" + display_;
    bus_address_ = start_server({dbus, "--session", "--nofork", "--nopidfile", "--print-address=3"}, bus_,
                                "dbus.log");
    if (bus_address_.empty()) return "dbus-daemon did not start: " + read_text(root_ / "dbus.log");
    return {};
  }

  std::vector<std::string> environment(bool with_display = true) const {
    std::vector<std::string> env = {
        "HOME=" + (root_ / "home").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
        "NO_AT_BRIDGE=1",
        "GDK_BACKEND=x11",
        // GTK, GLib and fontconfig keep their caches for the life of the process.
        "ASAN_OPTIONS=detect_leaks=0",
    };
    if (with_display) env.push_back("DISPLAY=" + display_);
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
  }

  std::optional<Screenshot> screenshot() const {
    Display* x = XOpenDisplay(display_.c_str());
    if (!x) return std::nullopt;
    Window root = DefaultRootWindow(x);
    XWindowAttributes attrs;
    XGetWindowAttributes(x, root, &attrs);
    XImage* image = XGetImage(x, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    std::optional<Screenshot> shot;
    if (image) {
      shot = Screenshot{attrs.width, attrs.height, {}};
      shot->rgb.reserve(static_cast<std::size_t>(attrs.width) * attrs.height * 3);
      for (int py = 0; py < attrs.height; ++py) {
        for (int px = 0; px < attrs.width; ++px) {
          unsigned long v = XGetPixel(image, px, py);
          shot->rgb.push_back((v & image->red_mask) >> 16);
          shot->rgb.push_back((v & image->green_mask) >> 8);
          shot->rgb.push_back(v & image->blue_mask);
        }
      }
      XDestroyImage(image);
    }
    XCloseDisplay(x);
    return shot;
  }

  const fs::path& root() const { return root_; }

 private:
  std::string start_server(std::vector<std::string> argv, std::unique_ptr<Child>& child, const char* log) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    child = std::make_unique<Child>(std::move(argv), environment(false), root_ / log, fds[1]);
    close(fds[1]);
    std::string line = child->started() ? read_line(fds[0], 10s) : std::string();
    close(fds[0]);
    return line;
  }

  fs::path root_;
  std::string display_, bus_address_;
  std::unique_ptr<Child> xvfb_, bus_;
};

std::uint32_t pass_colour(int index) { return (160u << 8) | static_cast<std::uint32_t>(10 * index); }

// Which checks show their pass colour, and which show red, in a screenshot.
struct CheckState {
  std::set<int> passed;
  bool any_failed = false;
};

CheckState read_checks(const Screenshot& shot) {
  auto counts = shot.histogram();
  CheckState state;
  for (int i = 0; i < kChecks; ++i)
    if (counts[pass_colour(i)] > 1000) state.passed.insert(i);
  state.any_failed = counts[(static_cast<std::uint32_t>(kFailRed) << 16) | (30u << 8) | 30u] > 1000;
  return state;
}

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing = desktop.start();
    ASSERT_TRUE(missing.empty()) << missing;
  }
  std::vector<std::string> velora(std::vector<std::string> args) {
    args.insert(args.begin(), VELORA_TEST_PAGE_PATH);
    return args;
  }
  Desktop desktop;
};

TEST_F(ShellWindow, TheProgramShowsTheEmbeddedPageAndItsBridgeWorks) {
  fs::path log = desktop.root() / "velora.log";
  Child first(velora({"first-launch.pdf"}), desktop.environment(), log);
  ASSERT_TRUE(first.started());

  std::optional<Screenshot> shot;
  CheckState state;
  bool handed_over = false;
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until && !state.any_failed) {
    std::this_thread::sleep_for(250ms);
    ASSERT_FALSE(first.wait(0ms)) << "velora ended early:\n" << read_text(log);
    shot = desktop.screenshot();
    if (!shot) continue;
    state = read_checks(*shot);
    if (state.passed.size() == kChecks) break;
    if (!handed_over && state.passed.size() == kChecks - 1 && !state.passed.count(kHandoverCheck)) {
      // The second launch hands its file to the running window and ends.
      Child second(velora({"second-launch.pdf"}), desktop.environment(), desktop.root() / "second.log");
      auto status = second.wait(30s);
      ASSERT_TRUE(status) << "the second launch did not end";
      EXPECT_EQ(*status, 0) << read_text(desktop.root() / "second.log");
      handed_over = true;
    }
  }
  ASSERT_TRUE(shot) << "no screenshot of the display";
  fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "shell-window.png";
  shot->save_png(artifact);
  EXPECT_TRUE(handed_over);
  for (int i = 0; i < kChecks; ++i)
    EXPECT_TRUE(state.passed.count(i)) << "check " << i << " did not pass; see " << artifact << "\n" << read_text(log);

  // Not blank: the page's frame, workspace, text and cells.
  auto counts = shot->histogram();
  EXPECT_GT(counts.size(), 20u);
  EXPECT_GT(counts[0x2c2f33], 1280 * 40) << "the page's title bar is missing";
  EXPECT_GT(counts[0xdce1e5], 1280 * 400) << "the page's workspace is missing";
  // The window's inner size is 1280 x 800 at the top left of a bare X server.
  EXPECT_EQ(shot->pixel(1279, 799), 0xdce1e5u);
  EXPECT_EQ(shot->pixel(1281, 400), 0x000000u);
  EXPECT_EQ(shot->pixel(640, 801), 0x000000u);
}

TEST_F(ShellWindow, WithoutADisplayTheProgramStopsWithItsText) {
  fs::path log = desktop.root() / "nodisplay.log";
  Child run(velora({}), desktop.environment(false), log);
  auto status = run.wait(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_NE(read_text(log).find("error running Velora Desktop: cannot open display"), std::string::npos)
      << read_text(log);
}

TEST_F(ShellWindow, AFailingSetUpStepStopsTheProgramWithItsText) {
  GTEST_FLAG_SET(death_test_style, "fast");
  auto env = desktop.environment();
  EXPECT_EXIT(
      {
        for (auto& e : env) putenv(e.data());
        ShellBuilder builder;
        builder.setup([](const ShellHandle&) -> std::optional<std::string> { return "no state today"; });
        char arg0[] = "velora";
        char* argv[] = {arg0, nullptr};
        auto shell = build_shell(std::move(builder), run::inner(), 1, argv);
        run_shell(shell, nullptr);
      },
      testing::ExitedWithCode(101), "Failed to setup app: no state today");
}

}  // namespace
}  // namespace quira::app::shell
