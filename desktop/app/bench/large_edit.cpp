// Editing a 100 MB, 10,240-page book through the dispatcher, against qpdf on
// the same file: the open and its peak memory, switching between the book's
// tab and a small file's (medians of five each way), rotate_page (its undo
// snapshot included), undo and redo as medians of five, the peak memory of 30 edits and 30 undos, a save after 30
// edits against qpdf's full rewrite, and a line of text replaced as the text
// editor replaces it (median of five, with the times it interprets the
// page). Not a test: it prints figures.
//   large_edit [folder]   (default: a fresh folder under the system's temp)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/interpreter.h"
#include "pdf/document.h"
#include "support/ipc_harness.h"

namespace {

using namespace quira;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 10'240;
constexpr int kImages = 8;
constexpr std::size_t kImageBytes = 5'000'000;  // shared: 40 MB in all
constexpr std::size_t kFontBytes = 400'000;
constexpr int kLinesPerPage = 180;              // about 6 kB a page once compressed
constexpr int kRuns = 5;
constexpr int kHistorySteps = 30;

Bytes random_bytes(std::size_t size, std::mt19937& random) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// A book as real ones are: every page its own text, one embedded font and
// a few images shared by all pages.
Document book() {
  Document doc = Document::create();
  std::mt19937 random(7);
  const ObjectId font_file = doc.add_object(PdfObject::stream({}, random_bytes(kFontBytes, random)));
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                         {"Subtype", PdfObject::name("TrueType")},
                                                         {"BaseFont", PdfObject::name("Book")},
                                                         {"FontDescriptor", PdfObject::reference(font_file)}}));
  std::vector<ObjectId> images;
  for (int i = 0; i < kImages; ++i) {
    Dictionary image{{"Type", PdfObject::name("XObject")}, {"Subtype", PdfObject::name("Image")},
                     {"Width", PdfObject::integer(1000)}, {"Height", PdfObject::integer(1000)},
                     {"ColorSpace", PdfObject::name("DeviceRGB")}, {"BitsPerComponent", PdfObject::integer(8)},
                     {"Filter", PdfObject::name("DCTDecode")}};
    images.push_back(doc.add_object(PdfObject::stream(std::move(image), random_bytes(kImageBytes, random))));
  }
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int p = 0; p < kPages; ++p) {
    const ObjectId page = doc.add_page(612, 792);
    std::string text = fmt::format("q 100 0 0 100 400 600 cm /Im0 Do Q BT /F1 9 Tf 72 760 Td 11 TL\n");
    for (int line = 0; line < kLinesPerPage; ++line) {
      text += "(";
      for (int c = 0; c < 60; ++c) text += static_cast<char>(letter(random));
      text += ") '\n";
    }
    text += "ET\n";
    const ObjectId content = doc.add_object(PdfObject::stream({}, Bytes(text.begin(), text.end())));
    Dictionary resources{
        {"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})},
        {"XObject", PdfObject::dict({{"Im0", PdfObject::reference(images[p % kImages])}})}};
    Dictionary& dict = doc.get_object_mut(page)->as_dict();
    dict.set("Contents", PdfObject::reference(content));
    dict.set("Resources", PdfObject::dict(std::move(resources)));
  }
  return doc;
}

// Written by a child process, so that making the book leaves nothing in
// this process's peak memory.
void write_book(const std::filesystem::path& path) {
  const pid_t child = fork();
  if (child == 0) {
    try {
      book().save(path);
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("could not write the book");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

double time_command(const std::string& line) {
  const auto start = Clock::now();
  if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + line);
  return ms_since(start);
}

struct Session {
  app::testing::IpcHarness h;

  // Milliseconds of one call; stops the program on a rejection.
  double call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    const auto start = Clock::now();
    const app::testing::Answer answer = h.call(command, args.dump());
    const double ms = ms_since(start);
    if (!answer.ok) throw std::runtime_error(command + ": " + answer.text);
    return ms;
  }
  double rotate(int page) { return call("rotate_page", {{"pageIndex", page}, {"angle", 90}}); }
  // The page's first line, its first letter made a capital, as the text
  // editor sends it.
  double edit_first_line(int page) {
    const app::testing::Answer lines = h.call("get_text_lines", nlohmann::json{{"pageIndex", page}}.dump());
    if (!lines.ok) throw std::runtime_error("get_text_lines: " + lines.text);
    const nlohmann::json line = nlohmann::json::parse(lines.text).at(0);
    std::string text = line.at("text");
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return call("edit_text_line", {{"pageIndex", page},
                                   {"oldText", line.at("text")},
                                   {"newText", text},
                                   {"fontName", line.at("font_name")},
                                   {"fontSize", line.at("raw_font_size")},
                                   {"rawX", line.at("raw_x")},
                                   {"rawY", line.at("raw_y")},
                                   {"color", line.at("color")},
                                   {"displayX", line.at("x")},
                                   {"displayY", line.at("y")},
                                   {"displayW", line.at("width")},
                                   {"displayH", line.at("height")}});
  }
};

// The book is tab-1; a one-page file opened beside it is tab-2, and the
// book's tab is active again afterwards.
void measure_tab_switches(Session& s, const std::filesystem::path& small) {
  Document one_page = Document::create();
  one_page.add_page(612, 792);
  one_page.save(small);
  s.call("open_pdf", {{"path", small.string()}});
  std::vector<double> to_book, to_small;
  for (int i = 0; i < kRuns; ++i) {
    to_book.push_back(s.call("switch_tab", {{"tabId", "tab-1"}}));
    to_small.push_back(s.call("switch_tab", {{"tabId", "tab-2"}}));
  }
  fmt::print("{:<44} {:>10.3f} ms\n", "switch_tab to the book, median of 5", median(to_book));
  fmt::print("{:<44} {:>10.3f} ms\n", "switch_tab to the small file, median of 5", median(to_small));
  fmt::print("{:<44} {:>10.1f} MB\n", "peak RSS after the tab switches", peak_rss_mb());
  s.call("switch_tab", {{"tabId", "tab-1"}});
}

void report(const std::string& what, double ours, const std::string& unit, double limit) {
  fmt::print("{:<44} {:>10.3f} {:<3} (at most {:.0f}){}\n", what, ours, unit, limit, ours <= limit ? "" : "  OVER");
}

int run(const std::filesystem::path& folder) {
  const auto in = folder / "book.pdf";
  const auto out = folder / "out.pdf";
  write_book(in);
  const double file_mb = static_cast<double>(std::filesystem::file_size(in)) / 1e6;
  fmt::print("book: {} pages, {:.1f} MB\n", kPages, file_mb);

  Session s;
  const double open_ms = s.call("open_pdf", {{"path", in.string()}});
  fmt::print("{:<44} {:>10.1f} ms\n", "open_pdf", open_ms);
  fmt::print("{:<44} {:>10.1f} MB\n", "peak RSS after open_pdf", peak_rss_mb());
  measure_tab_switches(s, folder / "small.pdf");

  std::vector<double> rotations, undos, redos;
  for (int i = 0; i < kRuns; ++i) rotations.push_back(s.rotate(i * 997 % kPages));
  for (int i = 0; i < kRuns; ++i) undos.push_back(s.call("undo"));
  for (int i = 0; i < kRuns; ++i) redos.push_back(s.call("redo"));
  std::vector<double> qpdf_rotations;
  for (int i = 0; i < 3; ++i)
    qpdf_rotations.push_back(time_command(fmt::format("qpdf '{}' --rotate=+90:1 '{}'", in.string(), out.string())));
  const double rotate_ms = median(rotations), qpdf_rotate_ms = median(qpdf_rotations);
  report("rotate_page, median of 5 (first: " + fmt::format("{:.3f}", rotations[0]) + " ms)", rotate_ms, "ms", 50);
  fmt::print("{:<44} {:>10.1f} ms  ratio {:.5f} (aim 0.02)\n", "qpdf --rotate, median of 3", qpdf_rotate_ms,
             rotate_ms / qpdf_rotate_ms);
  report("undo, median of 5", median(undos), "ms", 100);
  report("redo, median of 5", median(redos), "ms", 100);

  for (int i = kRuns; i < kHistorySteps; ++i) s.rotate(i * 331 % kPages);
  for (int i = 0; i < kHistorySteps; ++i) s.call("undo");
  report("peak RSS after 30 edits and 30 undos", peak_rss_mb(), "MB", 1.5 * file_mb + 200);

  for (int i = 0; i < kHistorySteps; ++i) s.rotate(i * 211 % kPages);
  const double save_ms = s.call("save_pdf_and_wait", {{"path", out.string()}});
  const double qpdf_save_ms = time_command(fmt::format("qpdf '{}' '{}'", in.string(), out.string()));
  report("save_pdf_and_wait after 30 edits", save_ms, "ms", qpdf_save_ms);
  fmt::print("{:<44} {:>10.1f} ms  ratio {:.2f} (at most 1.0)\n", "qpdf full rewrite", qpdf_save_ms,
             save_ms / qpdf_save_ms);
  // Our save forces the file to disk before it replaces the old one; qpdf
  // does not. The same rewrite with the file then synced, for comparison.
  const double qpdf_synced_ms =
      time_command(fmt::format("qpdf '{}' '{}' && sync '{}'", in.string(), out.string(), out.string()));
  fmt::print("{:<44} {:>10.1f} ms  ratio {:.2f}\n", "qpdf full rewrite, then sync of the file", qpdf_synced_ms,
             save_ms / qpdf_synced_ms);

  std::vector<double> line_edits;
  std::uint64_t interpretations = 0;
  for (int i = 0; i < kRuns; ++i) {
    const std::uint64_t before = interpretations_begun();
    line_edits.push_back(s.edit_first_line(i * 1009 % kPages));
    interpretations += interpretations_begun() - before;
  }
  fmt::print("{:<44} {:>10.3f} ms\n", "edit_text_line, median of 5", median(line_edits));
  fmt::print("{:<44} {:>10.1f}\n", "page interpretations per line edit",
             static_cast<double>(interpretations) / kRuns);
  fmt::print("{:<44} {:>10.1f} MB\n", "peak RSS at the end", peak_rss_mb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::filesystem::path folder;
    if (argc > 1) {
      folder = argv[1];
    } else {
      folder = std::filesystem::temp_directory_path() / fmt::format("large_edit-{}", getpid());
    }
    std::filesystem::create_directories(folder);
    const int code = run(folder);
    if (argc <= 1) std::filesystem::remove_all(folder);
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "large_edit: %s\n", e.what());
    return 1;
  }
}
