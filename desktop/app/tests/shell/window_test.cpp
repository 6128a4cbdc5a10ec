// The real program in a real window: velora (built with the shell's check
// page) runs under an Xvfb server and a session bus of the test's own. The
// page paints one cell per check in a colour of its own when the check
// passes; the test reads the screen, hands a second launch's file over, and
// keeps the last screenshot as an artifact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "pdf/document.h"
#include "shell/app_context.h"
#include "shell/shell.h"
#include "test_desktop.h"

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::Desktop;
using test::Screenshot;
using test::read_text;

constexpr int kChecks = 12;        // the cells of the check page
constexpr int kHandoverCheck = 8;  // the cell that waits for the second launch
constexpr int kCloseCheck = 9;     // the cell that waits for the close button
constexpr int kQuitCheck = 10;     // the cell that waits for Ctrl+Q

std::uint32_t pass_colour(int index) { return (160u << 8) | static_cast<std::uint32_t>(10 * index); }
std::uint32_t fail_colour(int index) { return (220u << 16) | (30u << 8) | static_cast<std::uint32_t>(10 * index); }

// Which checks show their pass colour, and which their fail colour.
struct CheckState {
  std::set<int> passed, failed;
  bool settled() const { return passed.size() + failed.size() == kChecks; }
  // Every check has settled but the two that wait for the test's own actions.
  bool waiting_for_test() const {
    for (int i = 0; i < kChecks; ++i)
      if (i != kHandoverCheck && i != kCloseCheck && i != kQuitCheck && !passed.count(i) && !failed.count(i))
        return false;
    return true;
  }
};

CheckState read_checks(const Screenshot& shot) {
  auto counts = shot.histogram();
  CheckState state;
  for (int i = 0; i < kChecks; ++i) {
    if (counts[pass_colour(i)] > 1000) state.passed.insert(i);
    if (counts[fail_colour(i)] > 1000) state.failed.insert(i);
  }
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
  // The page opens the file of the first launch and compresses it (from
  // the program's working folder, the desktop's root).
  Document file = Document::create();
  file.add_page(612, 792);
  file.save(desktop.root() / "first-launch.pdf");
  Child first(velora({"first-launch.pdf"}), desktop.environment(), log, -1, desktop.root());
  ASSERT_TRUE(first.started());

  std::optional<Screenshot> shot;
  CheckState state;
  bool handed_over = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(first.wait(std::chrono::milliseconds(0))) << "velora ended early:\n" << read_text(log);
    shot = desktop.screenshot();
    if (!shot) continue;
    state = read_checks(*shot);
    if (state.settled()) break;
    if (!handed_over && state.waiting_for_test()) {
      // The second launch hands its file to the running window and ends.
      Child second(velora({"second-launch.pdf"}), desktop.environment(), desktop.root() / "second.log");
      auto status = second.wait(std::chrono::seconds(30));
      ASSERT_TRUE(status) << "the second launch did not end";
      EXPECT_EQ(*status, 0) << read_text(desktop.root() / "second.log");
      handed_over = true;
      ASSERT_TRUE(desktop.close_window("Velora")) << "no window titled Velora";
      ASSERT_TRUE(desktop.press_ctrl_key("Velora", 'q')) << "no window titled Velora";
    }
  }
  ASSERT_TRUE(shot) << "no screenshot of the display";
  fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "shell-window.png";
  shot->save_png(artifact);
  EXPECT_TRUE(handed_over);
  EXPECT_TRUE(fs::exists(desktop.root() / "compressed.pdf")) << "the page's compress_pdf wrote nothing";
  for (int i = 0; i < kChecks; ++i) {
    EXPECT_TRUE(state.passed.count(i)) << "check " << i << " did not pass; see " << artifact << "\n" << read_text(log);
  }

  // Not blank: the page's frame, workspace, text and cells.
  auto counts = shot->histogram();
  EXPECT_GT(counts.size(), 20u);
  EXPECT_GT(counts[0x2c2f33], 1280 * 40) << "the page's title bar is missing";
  EXPECT_GT(counts[0xdce1e5], 1280 * 400) << "the page's workspace is missing";
  // The window is still open after its close button and Ctrl+Q, at
  // its inner size of 1280 x 800 at the top left of a bare X server.
  EXPECT_EQ(shot->pixel(1279, 799), 0xdce1e5u);
  EXPECT_EQ(shot->pixel(1281, 400), 0x000000u);
  EXPECT_EQ(shot->pixel(640, 801), 0x000000u);
}

TEST_F(ShellWindow, WithoutADisplayTheProgramStopsWithItsText) {
  fs::path log = desktop.root() / "nodisplay.log";
  Child run(velora({}), desktop.environment(false), log);
  auto status = run.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 101);
  EXPECT_NE(read_text(log).find("error running Velora Desktop: cannot open display"), std::string::npos)
      << read_text(log);
}

// The batch line runs before anything of the window exists, so it needs no
// display and ends with the batch's own status.
TEST_F(ShellWindow, ABatchRequestRunsWithoutADisplay) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string text;
  } cases[] = {{{"--batch-help"}, 0, "Velora batch automation (headless)\n"},
               {{"--batch-ocr"}, 1, "batch-ocr error: No input PDFs specified.\n"}};
  for (const auto& c : cases) {
    fs::path log = desktop.root() / "batch.log";
    Child run(velora(c.args), desktop.environment(false), log);
    auto status = run.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
    EXPECT_NE(read_text(log).find(c.text), std::string::npos) << read_text(log);
  }
}

TEST_F(ShellWindow, AFailingSetUpStepStopsTheProgramWithItsText) {
  GTEST_FLAG_SET(death_test_style, "fast");
  auto env = desktop.environment();
  auto run_failing_setup = [&env] {
    for (auto& e : env) putenv(e.data());
    ShellBuilder builder;
    builder.setup([](const ShellHandle&) -> std::optional<std::string> { return "no state today"; });
    char arg0[] = "velora";
    char* argv[] = {arg0, nullptr};
    auto shell = build_shell(std::move(builder), run::inner(), 1, argv);
    run_shell(shell, nullptr);
  };
  EXPECT_EXIT(run_failing_setup(), ::testing::ExitedWithCode(101), "Failed to setup app: no state today");
}

}  // namespace
}  // namespace quira::app::shell
