// What the window tests run the program in: child processes started from
// argument vectors, an Xvfb server and a session bus of their own with
// private home and XDG folders, screenshots of the X display, and a
// keyboard and mouse that find controls by name on its accessibility bus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quira::app::shell::test {

std::string read_text(const std::filesystem::path& path);
// A PDF file of these object bodies, numbered from 1 (the catalog), with
// its classic table.
std::string pdf_of_objects(const std::vector<std::string>& objects);
// A one-page PDF (US Letter) of this content stream, Helvetica as /F1.
std::string helvetica_page_pdf(const std::string& content);

// A child process, its standard output and error appended to `log`; fd 3
// of the child is `pass_fd` when one is given. Stopped when destroyed.
class Child {
 public:
  // Runs in `folder` when one is given, else in the test's own.
  Child(std::vector<std::string> argv, std::vector<std::string> env, const std::filesystem::path& log,
        int pass_fd = -1, const std::filesystem::path& folder = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool started() const { return pid_ > 0; }
  // The exit status (128 + signal for a signal) once the child has ended
  // within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void stop();

 private:
  pid_t pid_ = -1;
};

struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  std::uint32_t pixel(int x, int y) const;  // 0xRRGGBB
  std::unordered_map<std::uint32_t, int> histogram() const;
  // The longest run of this colour in any row: over a dimmed window only a
  // dialog's box keeps its white.
  int widest_run(std::uint32_t rgb) const;
  void save_png(const std::filesystem::path& path) const;
};

// A mapped top-level window of the display: its title, and its kind as the
// toolkit names it ("_NET_WM_WINDOW_TYPE_POPUP_MENU" for a menu, ..._TOOLTIP
// for a tooltip, ..._DIALOG for a dialog; empty when it names none).
struct TopLevel {
  std::string name;
  std::string type;
};

// How long click, drag and shows look for a control before they give up: a
// sanitized program beside a full test run can take this long to start.
inline constexpr std::chrono::seconds kControlWait{30};

// What a control tells beside its name: whether it takes input, and its tooltip.
struct ControlLook {
  bool enabled = false;
  std::string description;
};

class Desktop {
 public:
  Desktop();
  ~Desktop();
  // Empty when Xvfb and the bus run; else what is missing or failed.
  std::string start();
  // The environment of a program on this desktop (without DISPLAY on request).
  std::vector<std::string> environment(bool with_display = true) const;
  std::optional<Screenshot> screenshot() const;
  // Presses the close button of the top-level window with this title, as a
  // window manager does (WM_DELETE_WINDOW); false when there is none.
  bool close_window(const std::string& title) const;
  // Sends Ctrl+<key> to that window.
  bool press_ctrl_key(const std::string& title, char key) const;
  // Keys through the X server's test extension, as a keyboard sends them, to
  // whatever holds the focus under the pointer (moved to the screen's middle
  // first): chords such as "ctrl+shift+p Return" separated by spaces, or
  // plain text of lower-case letters and spaces. False without the extension.
  bool press_keys(const std::string& chords) const;
  bool type_text(const std::string& text) const;
  // Programs started after this call expose their controls on the desktop's
  // accessibility bus (started here); empty when it runs, else why not.
  std::string start_accessibility();
  // Presses, with the X server's test extension, the middle of the control
  // named `name` (its label or aria-label) in the top-level window titled
  // `title`, found through the accessibility bus; false when none shows
  // inside the window within kControlWait. Needs start_accessibility before
  // the program started.
  bool click(const std::string& title, const std::string& name) const;
  // Presses the left button at `from` pixels off that control's middle, moves
  // in steps to `to` and releases there, as a hand drags; false as click does.
  bool drag(const std::string& title, const std::string& name, std::pair<int, int> from,
            std::pair<int, int> to) const;
  // Two presses at `at` pixels off that control's middle, close enough in
  // time to make a double-click; false as click does.
  bool double_click(const std::string& title, const std::string& name, std::pair<int, int> at) const;
  // Presses and releases the right button at a point of the screen.
  bool right_click(int x, int y) const;
  std::vector<TopLevel> top_levels() const;
  // Whether such a control shows within kControlWait.
  bool shows(const std::string& title, const std::string& name) const;
  // The look of such a control once it shows within kControlWait.
  std::optional<ControlLook> look_of(const std::string& title, const std::string& name) const;
  // Whether a showing node holds exactly this text within kControlWait.
  bool shows_text(const std::string& title, const std::string& text) const;
  // Whether such a control stops showing within kControlWait.
  bool hides(const std::string& title, const std::string& name) const;
  // The window's showing controls, one a line (role, name, box): what a
  // test prints when a click finds nothing.
  std::string controls(const std::string& title) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  // Runs `send` on the top-level window with this title; false when none.
  bool with_window(const std::string& title, void (*send)(void* display, unsigned long window, char key),
                   char key) const;
  // The middle of that control in screen pixels, once it shows.
  std::optional<std::pair<int, int>> find_control(const std::string& title, const std::string& name) const;
  std::string start_server(std::vector<std::string> argv, std::unique_ptr<Child>& child, const char* log);

  std::filesystem::path root_;
  std::string display_, bus_address_, accessibility_address_;
  std::unique_ptr<Child> xvfb_, bus_;
};

}  // namespace quira::app::shell::test
