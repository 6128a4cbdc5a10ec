// line_edit_sweep FOLDER [LIMIT]: on page 1 of the PDFs of the folder (in
// name order, up to LIMIT files that have one), takes the first line set in
// an embedded subset font (a tagged base font name) of at least 20
// characters, replaces it with a pangram of the same length as a line edit
// in line-lock mode, and judges the result with outside tools only:
// pdftotext must read the pangram, and tesseract, on pdftoppm's render of
// the words pdftotext places there, must read it within a tenth of its
// characters. Prints a line per file, then the rate. Exit 1 below 95 %.
// With LINE_EDIT_SWEEP_KEEP set to a folder, each edited file and the
// image tesseract read are kept there.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "markup/replace_line.h"
#include "pdf/document.h"
#include "support/edit_distance.h"
#include "text_edit/page_text.h"
#include "whole_file.h"

namespace {

namespace fs = std::filesystem;
namespace qb = quira::bench;
using quira::bench::read_all;
namespace te = quira::text_edit;

constexpr std::size_t kLeastLength = 20;
constexpr int kOcrDpi = 300;
constexpr double kPad = 2;  // pt around the words handed to tesseract

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Runs of white space as one space, none at the ends.
std::string squeezed(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool has_subset_tag(std::string_view name) {
  return name.size() > 7 && name[6] == '+' &&
         std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::size_t char_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Letters most subsets lack, commas, hyphens and spaces, cut to `length`
// characters without a space at either end.
std::string pangram_of_length(std::size_t length) {
  static const std::string kPangram = "Jackdaws love my big sphinx of quartz, vexed nymphs fly quick-jig waltz. ";
  std::string out;
  while (out.size() < length) out += kPangram;
  out.resize(length);
  if (out.back() == ' ') out.back() = 'q';
  return out;
}

std::optional<te::TextLine> subset_line(const quira::Document& doc) {
  for (const te::TextLine& line : te::get_text_lines(doc, 0)) {
    // Lines of symbols with no text of their own (music, dingbats) are no lines to retype.
    if (line.invisible() || line.spans.empty() || char_count(line.text) < kLeastLength ||
        line.text.find("\xEF\xBF\xBD") != std::string::npos)
      continue;
    if (has_subset_tag(line.base_font)) return line;
  }
  return std::nullopt;
}

struct Word {
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::vector<Word> bbox_words(const fs::path& pdf) {
  const std::string html = run_output("pdftotext -q -f 1 -l 1 -bbox -enc UTF-8 " + qb::quoted(pdf) + " -");
  std::vector<Word> words;
  for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    const std::size_t close = html.find('>', at), end = html.find("</word>", at);
    if (close == std::string::npos || end == std::string::npos) break;
    Word w;
    w.text = html.substr(close + 1, end - close - 1);
    if (std::sscanf(html.c_str() + at, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &w.x0, &w.y0,
                    &w.x1, &w.y1) == 4)
      words.push_back(std::move(w));
  }
  return words;
}

// The box of the pangram's words on the line where pdftotext reads its
// first word, the one nearest to `top` (top-down page space): words of it
// elsewhere on the page ("of", "my") are no part of the edited line.
std::optional<Word> pangram_box(const std::vector<Word>& words, const std::string& pangram, double top,
                                double size) {
  std::istringstream in(pangram);
  std::vector<std::string> wanted;
  for (std::string w; in >> w;) wanted.push_back(w);
  if (wanted.empty()) return std::nullopt;
  const Word* first = nullptr;
  for (const Word& w : words)
    if (w.text == wanted.front() && (!first || std::abs(w.y0 - top) < std::abs(first->y0 - top))) first = &w;
  if (!first) return std::nullopt;
  Word box = *first;
  for (const Word& w : words) {
    if (std::abs(w.y0 - first->y0) > 0.5 * size || std::find(wanted.begin(), wanted.end(), w.text) == wanted.end())
      continue;
    box.x0 = std::min(box.x0, w.x0), box.y0 = std::min(box.y0, w.y0);
    box.x1 = std::max(box.x1, w.x1), box.y1 = std::max(box.y1, w.y1);
  }
  return box;
}

std::string tesseract_reading(const fs::path& pdf, const Word& box, const fs::path& work) {
  const auto px = [](double pt) { return static_cast<long>(pt * kOcrDpi / 72); };
  const fs::path image = work / "line";
  run_output("pdftoppm -q -png -singlefile -r " + std::to_string(kOcrDpi) + " -f 1 -l 1 -x " +
             std::to_string(px(box.x0 - kPad)) + " -y " + std::to_string(px(box.y0 - kPad)) + " -W " +
             std::to_string(px(box.x1 - box.x0 + 2 * kPad)) + " -H " + std::to_string(px(box.y1 - box.y0 + 2 * kPad)) +
             " " + qb::quoted(pdf) + " " + qb::quoted(image));
  return squeezed(run_output("tesseract " + qb::quoted(image.string() + ".png") + " - --psm 7 -l eng"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [LIMIT]\n", argv[0]);
    return 2;
  }
  const std::size_t limit = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 30;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argv[1]))
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  const fs::path work = fs::temp_directory_path() / ("line_edit_sweep." + std::to_string(getpid()));
  fs::create_directories(work);
  std::size_t tried = 0, right = 0;
  for (const fs::path& file : files) {
    if (tried >= limit) break;
    std::optional<quira::Document> doc;
    std::optional<te::TextLine> line;
    try {
      const std::string bytes = read_all(file);
      doc.emplace(quira::Document::from_bytes(quira::as_bytes(bytes)));
      if (doc->page_count() == 0 || doc->page_info(0).normalized_rotation() != 0) continue;
      line = subset_line(*doc);
    } catch (const std::exception&) {
      continue;
    }
    if (!line) continue;
    ++tried;
    const std::string pangram = pangram_of_length(char_count(line->text));
    std::string verdict = "right";
    std::string detail;
    try {
      const std::size_t n = te::replace_line_text(
          *doc, 0,
          {line->text, pangram, line->font_name, line->raw_font_size, line->raw_x, line->raw_y, line->color, line->x,
           line->y, line->width, line->height, "lineLock"});
      if (n == 0) throw std::runtime_error("count 0");
      const fs::path out = work / "edited.pdf";
      doc->save(out);
      const std::string text = squeezed(run_output("pdftotext -q -f 1 -l 1 -enc UTF-8 " + qb::quoted(out) + " -"));
      const quira::page::PageInfo info = doc->page_info(0);
      const quira::page::Box crop = info.crop_box.value_or(info.media_box);
      const double top = std::max(crop[1], crop[3]) - (line->y + line->height);
      const auto box = pangram_box(bbox_words(out), pangram, top, line->font_size);
      const std::string read = box ? tesseract_reading(out, *box, work) : std::string();
      const std::size_t distance = quira::testing::edit_distance(read, pangram);
      if (const char* keep = std::getenv("LINE_EDIT_SWEEP_KEEP")) {
        fs::copy_file(out, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing);
        if (box) fs::copy_file(work / "line.png", fs::path(keep) / (file.stem().string() + ".png"),
                               fs::copy_options::overwrite_existing);
      }
      if (text.find(pangram) == std::string::npos) {
        verdict = "wrong";
        const std::size_t at = text.find(pangram.substr(0, 8));
        detail = "pdftotext lacks it: " + (at == std::string::npos ? std::string("(no start)") : text.substr(at, pangram.size() + 20));
      } else if (distance * 10 > pangram.size()) {
        verdict = "wrong";
        detail = "tesseract: " + read;
      }
    } catch (const std::exception& e) {
      verdict = "refused";
      detail = e.what();
    }
    if (verdict == "right") ++right;
    std::printf("%s\t%s\t%s\t%s\t%s\n", file.filename().c_str(), line->base_font.c_str(), verdict.c_str(),
                line->text.c_str(), detail.c_str());
    std::fflush(stdout);
  }
  fs::remove_all(work);
  const double rate = tried ? 100.0 * static_cast<double>(right) / static_cast<double>(tried) : 0;
  std::printf("line edits right: %zu of %zu files (%.1f %%)\n", right, tried, rate);
  return rate >= 95 ? 0 : 1;
}
