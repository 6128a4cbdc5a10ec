// The real program in its window under an Xvfb server of its own, timed as
// a user sees it: screenshots are polled until the page the user asked for
// shows. It measures launch to first page, a second launch handing its file
// to the open window, a zoom step, paging next and to the last page, and the
// process tree's memory (PSS) and CPU while paging.
//
//   window_bench VELORA [PAGES [FILE...]]
//
// The document is made here: PAGES text pages (1400 by default), each with a
// box of a colour of its own near its top, so that a screenshot tells which
// page shows and at which size. Each FILE is then launched in a window of
// its own and timed until a page's white shows (its screenshot is kept).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/test_desktop.h"

namespace {

namespace fs = std::filesystem;
using quira::app::shell::test::Child;
using quira::app::shell::test::Desktop;
using quira::app::shell::test::Screenshot;
using Clock = std::chrono::steady_clock;

constexpr auto kGiveUp = std::chrono::seconds(60);
constexpr int kBoxWidthPt = 468, kBoxHeightPt = 142;

std::uint32_t page_colour(int page) {
  const int r = 20 + page % 200, g = 20 + (page / 200) * 25, b = 150;
  return (r << 16) | (g << 8) | b;
}

std::string colour_operator(std::uint32_t rgb) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f %.4f %.4f rg", (rgb >> 16) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                (rgb & 0xff) / 255.0);
  return text;
}

std::string stream_object(const std::string& content) {
  return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// Forty lines of Helvetica below the box, shared by every page: what a text
// page costs to draw.
std::string text_content() {
  std::string content = "BT /F1 10 Tf 72 560 Td 12 TL\n";
  for (int line = 0; line < 40; ++line)
    content += "(Line " + std::to_string(line + 1) +
               ": the quick brown fox jumps over the lazy dog, again and again and again.) '\n";
  return content + "ET";
}

std::string bench_pdf(int pages) {
  // 1 catalog, 2 pages, 3 font, 4 shared text, then page and box per page.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                      stream_object(text_content())};
  std::string kids;
  for (int page = 0; page < pages; ++page) {
    const int page_object = 5 + 2 * page;
    kids += std::to_string(page_object) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents [4 0 R " + std::to_string(page_object + 1) + " 0 R] >>");
    objects.push_back(stream_object(colour_operator(page_colour(page)) + " 72 600 " + std::to_string(kBoxWidthPt) +
                                    " " + std::to_string(kBoxHeightPt) + " re f"));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return quira::app::shell::test::pdf_of_objects(objects);
}

bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > 3) return false;
  return true;
}

// The tallest run of the colour in the screen's columns (every fourth): the
// box's height in pixels, 0 when it does not show.
int box_height(const Screenshot& shot, std::uint32_t colour) {
  int tallest = 0;
  for (int x = 0; x < shot.width; x += 4) {
    int run = 0;
    for (int y = 0; y < shot.height; ++y) {
      run = near(shot.pixel(x, y), colour) ? run + 1 : 0;
      tallest = std::max(tallest, run);
    }
  }
  return tallest;
}

int expected_height(int zoom) { return static_cast<int>(kBoxHeightPt * zoom / 100.0 * 150 / 72); }

bool shows_page(const Screenshot& shot, int page, int zoom) {
  return std::abs(box_height(shot, page_colour(page)) - expected_height(zoom)) <= 3;
}

// The welcome screen's light grey behind its card fills the window's edges.
bool shows_welcome(const Screenshot& shot) {
  int grey = 0;
  for (int y = 150; y < 700; y += 10)
    if (shot.pixel(20, y) == 0xf3f4f6) ++grey;
  return grey > 40;
}

struct Poll {
  double seconds = -1;  // -1: not within the limit
  bool welcome_seen = false;
  std::optional<Screenshot> last;
};

Poll wait_for(const Desktop& desktop, Clock::time_point from, const std::function<bool(const Screenshot&)>& done) {
  Poll poll;
  while (Clock::now() - from < kGiveUp) {
    poll.last = desktop.screenshot();
    if (!poll.last) continue;
    if (shows_welcome(*poll.last)) poll.welcome_seen = true;
    if (done(*poll.last)) {
      poll.seconds = std::chrono::duration<double>(Clock::now() - from).count();
      return poll;
    }
    // A screenshot costs the X server and this process some 30 ms of a
    // core; a pause keeps that off the program measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  return poll;
}

// ---- the process tree ------------------------------------------------------------

struct Proc {
  pid_t pid, parent;
  std::string name;
  double cpu_seconds;
};

std::vector<Proc> processes() {
  std::vector<Proc> all;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 15) continue;
    // After the name: state, ppid, ..., utime (12th), stime, cutime, cstime.
    const double cpu = (std::stod(fields[11]) + std::stod(fields[12]) + std::stod(fields[13]) +
                        std::stod(fields[14])) / ticks;
    all.push_back({std::stoi(id), std::stoi(fields[1]), stat.substr(open + 1, close - open - 1), cpu});
  }
  return all;
}

// Every process below the `velora` this bench started first (the second
// launch ends at once).
std::vector<Proc> velora_tree() {
  const auto all = processes();
  std::set<pid_t> tree;
  for (const auto& p : all)
    if (p.parent == getpid() && p.name.rfind("velora", 0) == 0) tree.insert(p.pid);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all)
      if (!tree.count(p.pid) && tree.count(p.parent)) grew = tree.insert(p.pid).second || grew;
  }
  std::vector<Proc> members;
  for (const auto& p : all)
    if (tree.count(p.pid)) members.push_back(p);
  return members;
}

struct Pss {
  double total = 0, anonymous = 0;  // MiB
};

Pss pss_of(pid_t pid) {
  Pss pss;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) pss.total = std::stod(line.substr(4)) / 1024;
    if (line.rfind("Pss_Anon:", 0) == 0) pss.anonymous = std::stod(line.substr(9)) / 1024;
  }
  return pss;
}

// The tree's PSS, and each process's (its anonymous part after the slash).
void report_tree(const char* when) {
  double total = 0;
  std::string parts;
  for (const auto& p : velora_tree()) {
    const Pss pss = pss_of(p.pid);
    total += pss.total;
    if (pss.total < 0.5) continue;
    char part[96];
    std::snprintf(part, sizeof part, " %s %.0f/%.0f", p.name.c_str(), pss.total, pss.anonymous);
    parts += part;
  }
  std::printf("memory %-28s PSS %6.1f MiB  (%s )\n", when, total, parts.c_str());
}

double tree_cpu() {
  double total = 0;
  for (const auto& p : velora_tree()) total += p.cpu_seconds;
  return total;
}

std::string cpu_parts() {
  std::string parts;
  for (const auto& p : velora_tree()) {
    if (p.cpu_seconds < 0.05) continue;
    char part[96];
    std::snprintf(part, sizeof part, " %s %.2f", p.name.c_str(), p.cpu_seconds);
    parts += part;
  }
  return parts;
}

void report(const char* what, const Poll& poll) {
  if (poll.seconds < 0)
    std::printf("%-36s not reached within %lld s\n", what, static_cast<long long>(kGiveUp.count()));
  else
    std::printf("%-36s %6.3f s%s\n", what, poll.seconds, poll.welcome_seen ? "  (welcome screen flashed)" : "");
  std::fflush(stdout);
}

// Presses the keys and waits until the page shows at the zoom.
Poll step(const Desktop& desktop, const std::string& keys, int page, int zoom) {
  const auto from = Clock::now();
  desktop.press_keys(keys);
  return wait_for(desktop, from, [&](const Screenshot& s) { return shows_page(s, page, zoom); });
}

// Much white in the page view, none of the welcome screen.
bool shows_some_page(const Screenshot& shot) {
  int white = 0;
  for (int y = 200; y < 700; y += 2)
    for (int x = 300; x < 1200; x += 2) white += shot.pixel(x, y) == 0xffffff;
  return white > 30000 && !shows_welcome(shot);
}

void time_file(const std::string& velora, const fs::path& file, int index) {
  Desktop desktop;
  if (auto missing = desktop.start(); !missing.empty()) return (void)std::fprintf(stderr, "%s\n", missing.c_str());
  const auto from = Clock::now();
  Child window({velora, file.string()}, desktop.environment(), desktop.root() / "velora.log");
  Poll first = wait_for(desktop, from, shows_some_page);
  const std::string label = "launch to page: " + file.filename().string().substr(0, 20);
  report(label.c_str(), first);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (auto shot = desktop.screenshot()) shot->save_png("window_bench_file" + std::to_string(index) + ".png");
}

// Presses the keys and keeps every screenshot of the next two seconds: the
// first that equals the last in the page view is when the new image (not
// the old one drawn at the new size) arrived.
Poll settled_after(const Desktop& desktop, const std::function<void()>& act) {
  struct Shot {
    double at;
    Screenshot shot;
  };
  std::vector<Shot> shots;
  const auto from = Clock::now();
  act();
  while (Clock::now() - from < std::chrono::seconds(2)) {
    if (auto shot = desktop.screenshot())
      shots.push_back({std::chrono::duration<double>(Clock::now() - from).count(), *std::move(shot)});
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  auto same_view = [](const Screenshot& a, const Screenshot& b) {
    for (int y = 180; y < 700; ++y)
      for (int x = 260; x < 1260; ++x)
        if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
  };
  Poll poll;
  if (shots.empty()) return poll;
  poll.seconds = shots.back().at;
  poll.last = shots.back().shot;
  for (auto it = shots.rbegin(); it != shots.rend() && same_view(it->shot, shots.back().shot); ++it)
    poll.seconds = it->at;
  return poll;
}

Poll settled_step(const Desktop& desktop, const std::string& keys) {
  return settled_after(desktop, [&] { desktop.press_keys(keys); });
}

// A press of the left button at a point of the screen, as a hand clicks.
void click_at(const Desktop& desktop, int x, int y) {
  std::string display;
  for (const auto& entry : desktop.environment())
    if (entry.rfind("DISPLAY=", 0) == 0) display = entry.substr(8);
  Display* x11 = XOpenDisplay(display.c_str());
  if (!x11) return;
  XTestFakeMotionEvent(x11, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(x11, 1, True, CurrentTime);
  XTestFakeButtonEvent(x11, 1, False, CurrentTime);
  XSync(x11, False);
  XCloseDisplay(x11);
}

// The Home tab's Rotate button in the 1280 x 800 window the system placed
// at the screen's top-left corner.
constexpr int kRotateX = 505, kRotateY = 109;

int run(const std::string& velora, int pages) {
  Desktop desktop;
  if (auto missing = desktop.start(); !missing.empty()) {
    std::fprintf(stderr, "%s\n", missing.c_str());
    return 1;
  }
  const fs::path file = desktop.root() / "bench.pdf", second = desktop.root() / "second.pdf";
  std::ofstream(file, std::ios::binary) << bench_pdf(pages);
  std::ofstream(second, std::ios::binary) << bench_pdf(1);
  const fs::path log = desktop.root() / "velora.log";
  std::printf("document: %d text pages\n", pages);

  auto from = Clock::now();
  Child window({velora, file.string()}, desktop.environment(), log);
  Poll first = wait_for(desktop, from, [](const Screenshot& s) { return shows_page(s, 0, 100); });
  report("launch to first page", first);
  if (first.seconds < 0) {
    if (first.last) first.last->save_png("window_bench_failed.png");
    std::fprintf(stderr, "%s\n", quira::app::shell::test::read_text(log).c_str());
    return 1;
  }
  std::printf("%-36s %6.3f s  (%s )\n", "CPU to the first page", tree_cpu(), cpu_parts().c_str());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  report_tree("at the first page");

  report("zoom 100% -> 125% (ctrl+=)", step(desktop, "ctrl+equal", 0, 125));
  report("zoom 125% -> 100% (ctrl+-)", step(desktop, "ctrl+minus", 0, 100));
  report("zoom 100% -> 125%, new image", settled_step(desktop, "ctrl+equal"));
  report("zoom 125% -> 100%, new image", settled_step(desktop, "ctrl+minus"));
  const Poll rotated = settled_after(desktop, [&] { click_at(desktop, kRotateX, kRotateY); });
  report("rotate the page (ribbon), drawn", rotated);
  if (rotated.last) rotated.last->save_png("window_bench_rotated.png");
  report("undo the rotation (ctrl+z), drawn", settled_step(desktop, "ctrl+z"));

  const double cpu_before = tree_cpu();
  double turn_seconds = 0;
  constexpr int kTurns = 14, kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (int page = 1; page <= kTurns; ++page) turn_seconds += step(desktop, "Next", page, 100).seconds;
    for (int page = kTurns - 1; page >= 0; --page) turn_seconds += step(desktop, "Prior", page, 100).seconds;
    if (round == 0) report_tree("after 14 pages and back");
  }
  const double cpu = tree_cpu() - cpu_before;
  std::printf("%-36s %6.3f s  (mean of %d)\n", "page turn", turn_seconds / (2 * kTurns * kRounds),
              2 * kTurns * kRounds);
  std::printf("%-36s %6.3f s  (tree, mean of %d)\n", "CPU per page turn", cpu / (2 * kTurns * kRounds),
              2 * kTurns * kRounds);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  report_tree("after three rounds");
  std::this_thread::sleep_for(std::chrono::seconds(15));
  report_tree("15 s later");

  // A dialog shows over a dimmed window: the grey beside the page darkens.
  const auto before = desktop.screenshot();
  const std::uint32_t beside = before ? before->pixel(1250, 500) : 0;
  auto from_key = Clock::now();
  desktop.press_keys("ctrl+f");
  report("find dialog (ctrl+f)", wait_for(desktop, from_key, [&](const Screenshot& s) {
           return s.pixel(1250, 500) != beside;
         }));
  if (auto shot = desktop.screenshot()) shot->save_png("window_bench_dialog.png");
  desktop.press_keys("Escape");

  report("to the last page (ctrl+End)", step(desktop, "ctrl+End", pages - 1, 100));

  // Idle at 500 %, the largest image the view holds: the tree should rest.
  std::string to_500;
  for (int press = 0; press < 16; ++press) to_500 += "ctrl+equal ";
  desktop.press_keys(to_500);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  report_tree("at 500 %");
  const double idle_from = tree_cpu();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("%-36s %6.3f s  (tree, over 10 s)\n", "CPU idle at 500 %", tree_cpu() - idle_from);
  desktop.press_keys("ctrl+0");

  from = Clock::now();
  Child handover({velora, second.string()}, desktop.environment(), desktop.root() / "second.log");
  report("second launch hands over its file",
         wait_for(desktop, from, [](const Screenshot& s) { return shows_page(s, 0, 100); }));
  handover.wait(std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  if (auto shot = desktop.screenshot()) shot->save_png("window_bench_last.png");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_bench VELORA [PAGES]\n");
    return 2;
  }
  const int status = run(argv[1], argc > 2 ? std::max(15, std::atoi(argv[2])) : 1400);
  for (int i = 3; i < argc; ++i) time_file(argv[1], argv[i], i - 2);
  return status;
}
