/*
 * Runs a private X server and D-Bus session under a temporary folder and lets tests drive a
 * program inside it. start() brings up the two servers, start_accessibility() then asks the
 * session bus for the accessibility bus, and environment() turns the addresses gathered so far
 * into the settings of the program under test, so it has to be called after both. From then on a
 * control is found by window title and name in the accessibility tree, its box gives screen
 * pixels, and XTEST sends pointer and key events there. Screenshots and window lists come from the
 * X server itself, over a connection opened for that one call. The PDF builders at the top make
 * small documents for the program to open.
 */
#include "test_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace quira::app::shell::test {

namespace fs = std::filesystem;

namespace {

// The first folder that holds an executable of this name wins. An empty string means that none
// does, which start() turns into a message naming the package.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// A line a child writes to the descriptor handed to it.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  // Whatever has arrived is returned when the limit passes or the writer closes its end, so an
  // empty string covers both silence and a child that died early.
  std::string line;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // Waiting in slices of at most 100 ms brings the loop back to its deadline even when nothing
    // is ever written.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    // One byte at a time, so nothing after the newline is taken from the descriptor.
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

}  // namespace

// Numbers the objects from 1 in the order given and records where each one starts, which the
// cross-reference table needs. The first object must be the catalog, since the trailer names 1 0 R
// as the root, and references inside the objects must follow the same numbering.
std::string pdf_of_objects(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the offset of its "N 0 obj" line. The header
    // is 9 bytes long, hence the first object starts at 9.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table counts one entry more than there are objects: entry 0 is the head of the free list.
  // Five objects give "0 6".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    // Each entry must be exactly 20 bytes, the line end included, because readers index into the
    // table. Offset 9 becomes "0000000009 00000 n " and a newline.
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// One Letter-size page that draws `content`, whose text operators reach the font as /F1. The
// stream's length is computed from the content alone, without the line breaks that frame it.
std::string helvetica_page_pdf(const std::string& content) {
  return pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

// A file that cannot be opened reads as empty text, so a log can be put in a failure message
// before it exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// posix_spawn does not search PATH, so argv must start with the program's path. The environment is
// exactly `env`; nothing of the test's own is inherited.
Child::Child(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& log, int pass_fd,
             const fs::path& folder) {
  // These arrays point into the strings of the two by-value parameters, which stay alive until the
  // spawn has returned. Both must end in a null pointer.
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added: the log has to be open as descriptor
  // 1 before descriptor 2 is made a copy of it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The child finds the descriptor at the fixed number 3, whatever its number here. The copy stays
  // open across exec even if the original is marked close-on-exec.
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  // Changing folder comes last, so a relative log path is still resolved against the test's own
  // folder.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

// Polls every 20 ms. Returns the exit code, or 128 plus the signal number for a killed child, so
// SIGTERM (15) gives 143. Nothing is returned when the limit passes, or when there is no child
// left to wait for.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and the system may reuse its number, so it must not be signalled
      // or waited for again.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Asks politely first and kills after five seconds. Both branches go through wait(), which also
// reaps the process; calling this again afterwards does nothing.
void Child::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // This tests whether there is a result, not its value: an exit code of 0 counts as stopped.
  if (!wait(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

// Packs the three bytes as 0xRRGGBB. The coordinates are not checked and must lie inside the
// picture. In a 1400-pixel-wide shot, pixel (2, 1) starts at byte (1 * 1400 + 2) * 3 = 4206.
std::uint32_t Screenshot::pixel(int x, int y) const {
  const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return (p[0] << 16) | (p[1] << 8) | p[2];
}

// Maps each colour that occurs to its number of pixels; the counts add up to width times height.
std::unordered_map<std::uint32_t, int> Screenshot::histogram() const {
  std::unordered_map<std::uint32_t, int> counts;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ++counts[pixel(x, y)];
  return counts;
}

// The longest horizontal stretch of exactly this colour, which tells a wide box from scattered
// pixels. The parameter hides the member of the same name, which pixel() still reads.
int Screenshot::widest_run(std::uint32_t rgb) const {
  int widest = 0;
  for (int y = 0; y < height; ++y) {
    // Starting again on each row keeps a stretch at the right edge from joining one at the left
    // edge of the next row.
    int run = 0;
    for (int x = 0; x < width; ++x) {
      run = pixel(x, y) == rgb ? run + 1 : 0;
      widest = std::max(widest, run);
    }
  }
  return widest;
}

void Screenshot::save_png(const fs::path& path) const {
  // The pixbuf borrows the bytes instead of copying them, with no function to free them, so it
  // must be gone before this screenshot is. Rows are packed without padding, hence a stride of
  // width * 3.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                               width * 3, nullptr, nullptr);
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

// The process id in the name keeps test processes that run side by side apart. Two desktops alive
// in one process would share the folder, and the second would empty it under the first.
Desktop::Desktop() : root_(fs::temp_directory_path() / ("quira-shell-" + std::to_string(getpid()))) {
  // Clears what an earlier process with the same id may have left behind.
  fs::remove_all(root_);
  for (auto d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(root_ / d);
  // The XDG runtime folder has to be accessible to its owner alone.
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
}

// Both servers are let go before the folder that holds their logs and the programs' settings is
// removed.
Desktop::~Desktop() {
  bus_.reset();
  xvfb_.reset();
  fs::remove_all(root_);
}

// Returns an empty string on success and otherwise what is missing or the server's log, ready for
// an assertion message.
std::string Desktop::start() {
  std::string xvfb = find_program("Xvfb"), dbus = find_program("dbus-daemon");
  if (xvfb.empty()) return "Xvfb is missing (Debian package xvfb)";
  if (dbus.empty()) return "dbus-daemon is missing (Debian package dbus)";
  // With -displayfd the server picks a free display number and writes it to descriptor 3 once it
  // is up, so no number is fixed here and no separate wait is needed. The 24-bit depth is what
  // screenshot() relies on. -noreset keeps the server's state when its last client leaves, which
  // matters as the helpers below connect and disconnect for each action.
  display_ = start_server(
      {xvfb, "-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp", "-noreset"}, xvfb_,
      "xvfb.log");
  if (display_.empty()) return "Xvfb did not start: " + read_text(root_ / "xvfb.log");
  // The server writes the bare number: "99" becomes the display name ":99".
  display_ = ":" + display_;
  bus_address_ =
      start_server({dbus, "--session", "--nofork", "--nopidfile", "--print-address=3"}, bus_, "dbus.log");
  if (bus_address_.empty()) return "dbus-daemon did not start: " + read_text(root_ / "dbus.log");
  return {};
}

// The complete environment of a child: folders under the desktop's root, the addresses known at
// this moment, and PATH and TSAN_OPTIONS from the test when they are set. Without a preceding
// successful start_accessibility() it turns the toolkit's accessibility bridge off, and the
// program's controls cannot be found.
std::vector<std::string> Desktop::environment(bool with_display) const {
  std::vector<std::string> env = {
      "HOME=" + (root_ / "home").string(),
      "XDG_DATA_HOME=" + (root_ / "data").string(),
      "XDG_CONFIG_HOME=" + (root_ / "config").string(),
      "XDG_CACHE_HOME=" + (root_ / "cache").string(),
      "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
      "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
      accessibility_address_.empty() ? "NO_AT_BRIDGE=1" : "AT_SPI_BUS_ADDRESS=" + accessibility_address_,
      "GDK_BACKEND=x11",
      // Core X input, so that the key presses the test sends reach GTK.
      "GDK_CORE_DEVICE_EVENTS=1",
      // GTK, GLib and fontconfig keep their caches for the life of the process.
      "ASAN_OPTIONS=detect_leaks=0",
  };
  // Left out for the servers themselves: Xvfb is the one that chooses the display.
  if (with_display) env.push_back("DISPLAY=" + display_);
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  // Under ThreadSanitizer the program stops at its first report, as the tests do.
  if (const char* tsan = std::getenv("TSAN_OPTIONS")) env.push_back(std::string("TSAN_OPTIONS=") + tsan);
  return env;
}

// Copies the root window, so the result holds whatever is visible on the whole screen, dialogs and
// menus included. Nothing is returned when the display cannot be opened or read.
std::optional<Screenshot> Desktop::screenshot() const {
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) return std::nullopt;
  ::Window root = DefaultRootWindow(x);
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
        // The fixed shifts fit the masks of a 24-bit screen, 0xff0000, 0xff00 and 0xff. A value of
        // 0xfdd5b1 is stored as 253, 213, 177.
        shot->rgb.push_back(static_cast<std::uint8_t>((v & image->red_mask) >> 16));
        shot->rgb.push_back(static_cast<std::uint8_t>((v & image->green_mask) >> 8));
        shot->rgb.push_back(static_cast<std::uint8_t>(v & image->blue_mask));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return shot;
}

// Calls `send` for the first direct child of the root window whose title matches exactly, and
// tells whether there was one. `send` is a plain function pointer and cannot capture anything,
// which is why the key travels as an argument.
bool Desktop::with_window(const std::string& title, void (*send)(void*, unsigned long, char), char key) const {
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) return false;
  ::Window root_window = DefaultRootWindow(x), parent, *children = nullptr;
  unsigned int count = 0;
  bool found = false;
  if (XQueryTree(x, root_window, &root_window, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      // Windows without a name are common among a toolkit's helpers and are passed over.
      if (!XFetchName(x, children[i], &name) || !name) continue;
      found = title == name;
      XFree(name);
      if (found) send(x, children[i], key);
    }
    XFree(children);
  }
  XFlush(x);
  XCloseDisplay(x);
  return found;
}

// Sends the message a window manager sends for the close button, so the program can still ask
// about unsaved work or refuse. True means that the message was sent, not that the window has
// closed.
bool Desktop::close_window(const std::string& title) const {
  return with_window(
      title,
      [](void* display, unsigned long window, char) {
        auto* x = static_cast<Display*>(display);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        // The data are read as 32-bit items: the protocol's atom first, then the time.
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &event);
      },
      0);
}

// Sends the key events straight to the titled window, wherever the focus is, unlike press_keys(),
// whose events pass through the server as if typed.
bool Desktop::press_ctrl_key(const std::string& title, char key) const {
  return with_window(
      title,
      [](void* display, unsigned long window, char k) {
        auto* x = static_cast<Display*>(display);
        XEvent event{};
        event.xkey.display = x;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(x);
        event.xkey.time = CurrentTime;
        event.xkey.same_screen = True;
        // Control is only marked as held in the event's state; no event for the Control key itself
        // is sent.
        event.xkey.state = ControlMask;
        // For Latin-1 characters the keysym equals the character code, so 'f' (0x66) can be cast
        // directly.
        event.xkey.keycode = XKeysymToKeycode(x, static_cast<KeySym>(k));
        for (int type : {KeyPress, KeyRelease}) {
          event.xkey.type = type;
          XSendEvent(x, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }
      },
      key);
}

namespace {

// One chord: its modifiers held while the last key is pressed.
void fake_chord(Display* x, const std::vector<KeySym>& keys) {
  // The last argument of the XTEST calls is a delay in milliseconds before the event, and
  // CurrentTime is 0, so these follow each other at once.
  for (KeySym key : keys) XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), True, CurrentTime);
  // Released in reverse order: for ctrl+f, f goes up while ctrl is still down, and no modifier
  // stays held for the next chord.
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, *key), False, CurrentTime);
  // Returns only when the server has processed the events; the pause then separates this chord
  // from the next.
  XSync(x, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// The short names used in chords and the space character need a case of their own. Other names go
// to Xlib as they are: "Return", "Escape", a letter or a digit.
KeySym keysym_of(const std::string& name) {
  if (name == "ctrl") return XK_Control_L;
  if (name == "shift") return XK_Shift_L;
  if (name == " ") return XK_space;
  return XStringToKeysym(name.c_str());
}

template <class Send>
bool with_keyboard(const std::string& display, Send&& send) {
  // The connection is opened once for a whole sequence of chords. False means that the display or
  // its XTEST extension is not available, in which case nothing was sent.
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  const bool available = XTestQueryExtension(x, &event, &error, &major, &minor);
  if (available) {
    const Screen* screen = DefaultScreenOfDisplay(x);
    // No window manager is started here, and by default the server gives keys to the window under
    // the pointer. The middle, (700, 500) on this screen, puts it over the program; whatever was
    // hovered before loses the pointer.
    XTestFakeMotionEvent(x, -1, screen->width / 2, screen->height / 2, CurrentTime);
    send(x);
  }
  XCloseDisplay(x);
  return available;
}

}  // namespace

// Chords are separated by white space and the keys of a chord by '+': "ctrl+f Return" is two
// chords, the first of two keys.
bool Desktop::press_keys(const std::string& chords) const {
  return with_keyboard(display_, [&](Display* x) {
    std::istringstream words(chords);
    for (std::string chord; words >> chord;) {
      std::vector<KeySym> keys;
      std::istringstream parts(chord);
      for (std::string part; std::getline(parts, part, '+');) keys.push_back(keysym_of(part));
      fake_chord(x, keys);
    }
  });
}

// Each character is a chord of its own, looked up by its one-letter name, with no modifier added.
bool Desktop::type_text(const std::string& text) const {
  return with_keyboard(display_, [&](Display* x) {
    for (char c : text) fake_chord(x, {keysym_of(std::string(1, c))});
  });
}

// Needs start() first, as it calls over the session bus, and returns an empty string on success.
// It must run before environment() is taken for the program, which otherwise starts without an
// accessibility address.
std::string Desktop::start_accessibility() {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return std::string("no session bus: ") + error->message;
  // The session bus starts at-spi2-core's launcher on this first call.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000,
                                                nullptr, &error);
  std::string failure;
  if (reply) {
    const gchar* address = nullptr;
    // "&s" lends a pointer into the reply, so the address has to be stored before the reply is
    // released.
    g_variant_get(reply, "(&s)", &address);
    accessibility_address_ = address;
    g_variant_unref(reply);
  } else {
    failure = std::string("no accessibility bus (Debian package at-spi2-core): ") + error->message;
    g_error_free(error);
  }
  g_object_unref(bus);
  return failure;
}

namespace {

// A node of the accessibility tree: the bus name of the program that holds
// it and its object path there.
struct Node {
  std::string bus, path;
};

// The accessibility bus spoken to in its own D-Bus protocol, without the
// client library: that one keeps a single bus per process and cannot join
// the next test's desktop.
class AccessibilityBus {
 public:
  // A connection that fails leaves a null pointer and no message; the waiting loops below ask
  // connected() before they search.
  explicit AccessibilityBus(const std::string& address)
      : connection_(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr)) {}
  ~AccessibilityBus() {
    if (connection_) g_object_unref(connection_);
  }
  // The destructor gives up one reference, and a copy would give up the same one twice.
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // The programs on the bus.
  std::vector<Node> programs() { return children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}); }

  // Counted and fetched one by one, as the client library does: the
  // toolkit's bridge lists no children of its widgets in GetChildren.
  std::vector<Node> children(const Node& node) {
    std::vector<Node> out;
    // A child that vanishes between the count and its own call is skipped, so the result can be
    // shorter than the count, and a position in it need not be the child's index.
    const gint32 count = child_count(node);
    for (gint32 i = 0; i < count; ++i) {
      GVariant* reply = call(node, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i), "((so))");
      if (!reply) continue;
      const gchar *bus = nullptr, *path = nullptr;
      g_variant_get(reply, "((&s&o))", &bus, &path);
      out.push_back({bus, path});
      g_variant_unref(reply);
    }
    return out;
  }

  std::string name(const Node& node) {
    std::string out;
    if (GVariant* value = property(node, "Name")) {
      // The reply type only promises some variant, so the type inside has to be checked before it
      // is read as a string.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    return out;
  }

  // A paragraph's words, which it holds as text rather than as a name.
  std::string text(const Node& node) {
    std::string out;
    // From offset 0 to -1, which stands for the end, so the whole text. A node without the Text
    // interface gives an empty string.
    if (GVariant* reply = call(node, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)")) {
      const gchar* text = nullptr;
      g_variant_get(reply, "(&s)", &text);
      out = text;
      g_variant_unref(reply);
    }
    return out;
  }

  std::string role(const Node& node) {
    std::string out;
    if (GVariant* reply = call(node, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)")) {
      const gchar* role = nullptr;
      g_variant_get(reply, "(&s)", &role);
      out = role;
      g_variant_unref(reply);
    }
    return out;
  }

  // For the states of the first word (below 32), where SHOWING and SENSITIVE are.
  bool in_state(const Node& node, AtspiStateType state) {
    bool out = false;
    if (GVariant* reply = call(node, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)")) {
      GVariantIter* iter = nullptr;
      g_variant_get(reply, "(au)", &iter);
      guint32 bits = 0;
      // The states come as an array of 32-bit words with one bit per state, and only the first
      // word is read here; SHOWING, number 25, is bit 1u << 25. A state of 32 or more would need
      // the second word.
      if (g_variant_iter_next(iter, "u", &bits)) out = bits & (1u << state);
      g_variant_iter_free(iter);
      g_variant_unref(reply);
    }
    return out;
  }

  bool showing(const Node& node) { return in_state(node, ATSPI_STATE_SHOWING); }

  std::string description(const Node& node) {
    std::string out;
    if (GVariant* value = property(node, "Description")) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    return out;
  }

  // The node's box in screen pixels; empty for a node without one.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;

    // The right and lower edges are outside: a box at x 0 of width 100 holds 99 but not 100. A box
    // of no size holds no point.
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  };
  Box box(const Node& node) {
    Box out;
    // Screen coordinates are the ones XTEST takes, so a centre worked out from this box can be
    // clicked without conversion.
    GVariant* reply = call(node, "org.a11y.atspi.Component", "GetExtents",
                           g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))");
    if (reply) {
      g_variant_get(reply, "((iiii))", &out.x, &out.y, &out.width, &out.height);
      g_variant_unref(reply);
    }
    return out;
  }

  bool connected() const { return connection_ != nullptr; }

 private:
  // Zero when the property cannot be read, which makes the node a leaf for the walk.
  gint32 child_count(const Node& node) {
    gint32 out = 0;
    if (GVariant* value = property(node, "ChildCount")) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(value);
      g_variant_unref(value);
    }
    return out;
  }

  // A property of the node's Accessible interface, owned by the caller.
  GVariant* property(const Node& node, const char* name) {
    GVariant* reply = call(node, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The value holds a reference of its own and outlives the reply it came from.
    g_variant_unref(reply);
    return value;
  }

  // The reply, owned by the caller; null when the call failed (a node gone
  // since its parent listed it, or one without that interface).
  GVariant* call(const Node& node, const char* interface, const char* method, GVariant* args, const char* reply) {
    // A reply of another type than `reply` counts as a failed call, so callers unpack without
    // checking again. The limit is two seconds per call. Freshly made arguments are taken over by
    // the call and need no release.
    return g_dbus_connection_call_sync(connection_, node.bus.c_str(), node.path.c_str(), interface, method, args,
                                       G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  }

  GDBusConnection* connection_;
};

// Depth-first below `node` until `visit` returns true. The window's own
// widgets are not marked showing, so the walk passes every node and the
// visitor looks at the state; the depth guard stops a cycle of a broken tree.
template <class Visit>
bool walk(AccessibilityBus& bus, const Node& node, int depth, Visit&& visit) {
  // A child is visited before its own children, and `node` itself is not visited. True passes up
  // through all levels and ends the walk at once. Every child costs at least one call over the
  // bus, so a full walk of a large tree takes time.
  for (const Node& child : bus.children(node))
    if (visit(child, depth) || (depth < 64 && walk(bus, child, depth + 1, visit))) return true;
  return false;
}

// The top-level windows with this title: the program's window, and the
// dialogs it titles with its name.
std::vector<Node> find_windows(AccessibilityBus& bus, const std::string& title) {
  std::vector<Node> out;
  for (const Node& program : bus.programs())
    for (const Node& window : bus.children(program))
      if (bus.name(window) == title) out.push_back(window);
  return out;
}

// The middle of the showing control with this name, when it lies inside
// its window (a ribbon's overflow is showing, but beyond the window's edge).
std::optional<std::pair<int, int>> centre_of(AccessibilityBus& bus, const std::string& title,
                                             const std::string& name) {
  // A node with the right name that is hidden, has no size or lies outside the window does not end
  // the search: another control of the same name, deeper or in a later window, may still qualify.
  std::optional<std::pair<int, int>> centre;
  for (const Node& window : find_windows(bus, title)) {
    const auto frame = bus.box(window);
    walk(bus, window, 0, [&](const Node& node, int) {
      if (bus.name(node) != name || !bus.showing(node)) return false;
      const auto box = bus.box(node);
      // A box at 100,40 of 80x20 gives the point 140,50.
      const int x = box.x + box.width / 2, y = box.y + box.height / 2;
      if (box.width > 0 && box.height > 0 && frame.contains(x, y)) centre = std::pair{x, y};
      return centre.has_value();
    });
    if (centre) break;
  }
  return centre;
}

}  // namespace

// The result is a point on the screen, ready for a pointer event. Without an accessibility address
// or a connection it gives up at once instead of waiting.
std::optional<std::pair<int, int>> Desktop::find_control(const std::string& title, const std::string& name) const {
  if (accessibility_address_.empty()) return std::nullopt;
  AccessibilityBus bus(accessibility_address_);
  // The tree follows the page a moment after it changes, and a busy machine
  // (two cores running the other tests) stretches that moment.
  const auto deadline = std::chrono::steady_clock::now() + kControlWait;
  while (bus.connected()) {
    // The search comes before the look at the clock, so at least one full pass is made even if
    // that pass outlasts the limit.
    if (auto centre = centre_of(bus, title, name)) return centre;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Waits like find_control(), so a false answer takes the full time; hides() is the quicker way to
// check that something has gone.
bool Desktop::shows(const std::string& title, const std::string& name) const {
  return find_control(title, name).has_value();
}

std::optional<ControlLook> Desktop::look_of(const std::string& title, const std::string& name) const {
  // This lookup does the waiting. The second walk reads the state afresh, and the result is empty
  // if the control disappeared in between.
  if (!find_control(title, name)) return std::nullopt;
  AccessibilityBus bus(accessibility_address_);
  std::optional<ControlLook> look;
  for (const Node& window : find_windows(bus, title)) {
    walk(bus, window, 0, [&](const Node& node, int) {
      if (bus.name(node) != name || !bus.showing(node)) return false;
      look = ControlLook{bus.in_state(node, ATSPI_STATE_SENSITIVE), bus.description(node)};
      return true;
    });
    if (look) break;
  }
  return look;
}

// Compares the whole text of a node, not a part of it, and ignores names. It waits as
// find_control() does.
bool Desktop::shows_text(const std::string& title, const std::string& text) const {
  if (accessibility_address_.empty()) return false;
  AccessibilityBus bus(accessibility_address_);
  const auto deadline = std::chrono::steady_clock::now() + kControlWait;
  while (bus.connected()) {
    for (const Node& window : find_windows(bus, title)) {
      const bool found = walk(bus, window, 0, [&](const Node& node, int) {
        return bus.showing(node) && bus.text(node) == text;
      });
      if (found) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// True as soon as one pass finds no clickable control of this name. A missing window counts as
// well, so the caller should have seen the window or the control beforehand.
bool Desktop::hides(const std::string& title, const std::string& name) const {
  if (accessibility_address_.empty()) return false;
  AccessibilityBus bus(accessibility_address_);
  const auto deadline = std::chrono::steady_clock::now() + kControlWait;
  while (bus.connected()) {
    if (!centre_of(bus, title, name)) return true;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Waits for the control, then moves the pointer onto its centre and presses there. True means that
// the server took the events; what the program did with them has to be checked separately, for
// example with shows().
bool Desktop::click(const std::string& title, const std::string& name) const {
  const auto centre = find_control(title, name);
  if (!centre) return false;
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) return false;
  XTestFakeMotionEvent(x, -1, centre->first, centre->second, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

// Takes a screen point and looks up no control, so nothing is waited for: whatever is to be
// clicked must already be there.
bool Desktop::right_click(int px, int py) const {
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) return false;
  XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
  XTestFakeButtonEvent(x, 3, True, CurrentTime);
  XTestFakeButtonEvent(x, 3, False, 30);
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

namespace {

// Reads the first atom of the window's type property and returns its name, or an empty string for
// a window without the property.
std::string window_type(Display* x, ::Window window) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), 0, 1, False, XA_ATOM, &actual,
                         &format, &count, &left, &data) == Success && data && count == 1 && format == 32) {
    // Xlib hands out 32-bit items as longs, the size of an Atom, so the buffer can be read as one.
    if (char* name = XGetAtomName(x, *reinterpret_cast<Atom*>(data))) {
      out = name;
      XFree(name);
    }
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

// Lists the visible windows directly below the root, from the bottom of the stack to the top. A
// window without a name is kept with an empty one, so menus and similar popups can be told by
// their type.
std::vector<TopLevel> Desktop::top_levels() const {
  std::vector<TopLevel> out;
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) return out;
  ::Window root_window = DefaultRootWindow(x), parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, root_window, &root_window, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      // Leaves out windows that are not mapped and those that went away after the list was made.
      if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      TopLevel window{{}, window_type(x, children[i])};
      char* name = nullptr;
      if (XFetchName(x, children[i], &name) && name) {
        window.name = name;
        XFree(name);
      }
      out.push_back(std::move(window));
    }
    XFree(children);
  }
  XCloseDisplay(x);
  return out;
}

// Both points are offsets from the control's centre, and neither is checked against its box.
bool Desktop::drag(const std::string& title, const std::string& name, std::pair<int, int> from,
                   std::pair<int, int> to) const {
  const auto centre = find_control(title, name);
  if (!centre) return false;
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) return false;
  const auto [cx, cy] = *centre;
  constexpr int kSteps = 8;
  XTestFakeMotionEvent(x, -1, cx + from.first, cy + from.second, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  for (int step = 1; step <= kSteps; ++step) {
    // Multiplying before dividing makes the last step land exactly on `to`. From (-200, 10) to
    // (180, -30), step 1 is (-200 + 380 / 8, 10 - 40 / 8) = (-153, 5) and step 8 is (180, -30).
    // The moves are 20 ms apart, so the program sees a stroke rather than one jump.
    XTestFakeMotionEvent(x, -1, cx + from.first + (to.first - from.first) * step / kSteps,
                         cy + from.second + (to.second - from.second) * step / kSteps, 20);
  }
  XTestFakeButtonEvent(x, 1, False, 20);
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

bool Desktop::double_click(const std::string& title, const std::string& name, std::pair<int, int> at) const {
  const auto centre = find_control(title, name);
  if (!centre) return false;
  Display* x = XOpenDisplay(display_.c_str());
  if (!x) return false;
  // `at` is an offset from the centre, so a chosen spot inside a large control can be hit.
  XTestFakeMotionEvent(x, -1, centre->first + at.first, centre->second + at.second, CurrentTime);
  // Both presses go to the server at once, 30 ms apart, so that a busy
  // machine cannot stretch them past the double-click time.
  for (int press = 0; press < 2; ++press) {
    // Each delay counts from the event before it: the first release comes at 30 ms, the second
    // press at 60 and the last release at 90.
    XTestFakeButtonEvent(x, 1, True, press == 0 ? CurrentTime : 30);
    XTestFakeButtonEvent(x, 1, False, 30);
  }
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

// A listing for failure messages, made in a single pass without waiting. Each showing node gets a
// line with role, name, position and size, indented by two spaces per level: "  button 'OK' 100,40
// 80x20" is one level down.
std::string Desktop::controls(const std::string& title) const {
  if (accessibility_address_.empty()) return "no accessibility bus";
  AccessibilityBus bus(accessibility_address_);
  const auto windows = find_windows(bus, title);
  if (windows.empty()) return "no window titled " + title;
  std::string out;
  for (const Node& window : windows) {
    walk(bus, window, 0, [&](const Node& node, int depth) {
      if (!bus.showing(node)) return false;
      const auto box = bus.box(node);
      out += std::string(depth * 2, ' ') + bus.role(node) + " '" + bus.name(node) + "' " + std::to_string(box.x) +
             "," + std::to_string(box.y) + " " + std::to_string(box.width) + "x" + std::to_string(box.height) + "\n";
      // False keeps the walk going, so that every node is reached.
      return false;
    });
  }
  return out;
}

// Starts a server that reports its display number or address on descriptor 3, and returns that
// line, or an empty string if none came within ten seconds. `child` is set even then, so the
// caller can read the log while the process is still held.
std::string Desktop::start_server(std::vector<std::string> argv, std::unique_ptr<Child>& child, const char* log) {
  int fds[2];
  // Close-on-exec keeps both ends of the pipe out of the child, which gets just the copy at
  // descriptor 3.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  child = std::make_unique<Child>(std::move(argv), environment(false), root_ / log, fds[1]);
  // The test's own copy of the writing end must be closed before reading. Otherwise the pipe would
  // never report its end, and a server that died at once would cost the full ten seconds.
  close(fds[1]);
  std::string line = child->started() ? read_line(fds[0], std::chrono::seconds(10)) : std::string();
  close(fds[0]);
  return line;
}

}  // namespace quira::app::shell::test
