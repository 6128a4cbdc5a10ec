// text_edit_sweep FOLDER [LIMIT]: on page 1 of every PDF in the folder (the
// first LIMIT in name order), replaces one word by its reversal with each
// text-editing entry point and judges the result only with outside tools:
// pdftotext must show the new word and not the old, `pdftotext -bbox` must
// keep every other word within 0.5 pt, pdftoppm must show no change away
// from the word, and `qpdf --check` must pass. Prints a line per file and
// entry point, then each entry point's rate, where a refusal (an error or a
// count of 0) costs one file and a wrong result two. Exit 1 on any wrong
// result.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "markup/replace_line.h"
#include "markup/replace_smart.h"
#include "pdf/document.h"
#include "whole_file.h"
#include "pdf/error.h"
#include "text_edit/grouping.h"
#include "text_edit/page_text.h"

namespace {

namespace fs = std::filesystem;
using quira::bench::quoted;
using quira::bench::read_all;
using quira::bench::write_all;
namespace te = quira::text_edit;

constexpr double kMoveTolerance = 0.5;  // pt, for every word but the edited one
constexpr int kRenderDpi = 144;         // one pixel is half a point
constexpr int kPixelChange = 128;       // a grey step that only a move of about a pixel makes
constexpr double kWordPad = 2;          // pt around the edited word that may change, at the least
constexpr double kInkSearch = 6;        // pt around a word searched for its own ink

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct Word {
  std::string text;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // top-down page space, as pdftotext gives it
};

// The words of page 1 from `pdftotext -bbox`, with their entities decoded.
std::optional<std::vector<Word>> bbox_words(const fs::path& pdf, const fs::path& html) {
  fs::remove(html);
  if (!run("pdftotext -q -f 1 -l 1 -bbox " + quoted(pdf) + " " + quoted(html))) return std::nullopt;
  static const std::regex word_re(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  const std::string page = read_all(html);
  std::vector<Word> words;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), word_re); it != std::sregex_iterator(); ++it) {
    std::string text = (*it)[5];
    for (const auto& [entity, c] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}})
      for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::strlen(entity), c);
    words.push_back({text, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return words;
}

std::optional<std::string> plain_text(const fs::path& pdf, const fs::path& txt) {
  fs::remove(txt);
  if (!run("pdftotext -q -f 1 -l 1 " + quoted(pdf) + " " + quoted(txt))) return std::nullopt;
  return read_all(txt);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Grey {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

std::optional<Grey> render_grey(const fs::path& pdf, const fs::path& stem) {
  const fs::path pgm = stem.string() + ".pgm";
  fs::remove(pgm);
  if (!run("pdftoppm -q -f 1 -l 1 -singlefile -gray -r " + std::to_string(kRenderDpi) + " " + quoted(pdf) + " " +
           quoted(stem)))
    return std::nullopt;
  const std::string bytes = read_all(pgm);
  Grey g;
  int max = 0, used = 0;
  if (std::sscanf(bytes.c_str(), "P5 %d %d %d%n", &g.width, &g.height, &max, &used) != 3 || max != 255)
    return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(used) + 1;
  const std::size_t count = static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height);
  if (bytes.size() < start + count) return std::nullopt;
  g.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                  bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
  return g;
}

double distance_to_box(double x, double y, const Word& w) {
  return std::hypot(std::max({w.x0 - x, x - w.x1, 0.0}), std::max({w.y0 - y, y - w.y1, 0.0}));
}

// Where around a word its own ink reaches, in points from its box:
// pdftotext's box holds the advances, not the ink, so a large or slanted
// letter draws beyond it. The dark pixels near the box, but for those of
// other words, count as the word's.
double ink_reach(const Grey& page, const std::vector<Word>& words, std::size_t index) {
  const Word& word = words[index];
  const double scale = kRenderDpi / 72.0;
  const int top = std::max(0, static_cast<int>((word.y0 - kInkSearch) * scale));
  const int bottom = std::min(page.height, static_cast<int>((word.y1 + kInkSearch) * scale));
  const int left = std::max(0, static_cast<int>((word.x0 - kInkSearch) * scale));
  const int right = std::min(page.width, static_cast<int>((word.x1 + kInkSearch) * scale));
  double reach = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const std::size_t i =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(page.width) + static_cast<std::size_t>(x);
      if (page.pixels[i] >= 128) continue;
      const double px = x / scale, py = y / scale;
      const double d = distance_to_box(px, py, word);
      if (d > kInkSearch) continue;
      bool other = false;
      for (std::size_t w = 0; w < words.size() && !other; ++w)
        other = w != index && distance_to_box(px, py, words[w]) < 0.5;
      if (!other) reach = std::max(reach, d);
    }
  return reach;
}

// Pixels farther than `pad` from the edited word's box that changed by a
// full grey step, and the farthest of them from the box, in points.
struct Changes {
  std::size_t pixels = 0;
  double farthest = 0;
};

Changes changed_pixels_outside(const Grey& before, const Grey& after, const Word& word, double pad) {
  if (before.width != after.width || before.height != after.height) return {before.pixels.size(), 0};
  const double scale = kRenderDpi / 72.0;
  Changes changes;
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(before.width) +
                            static_cast<std::size_t>(x);
      if (std::abs(before.pixels[i] - after.pixels[i]) < kPixelChange) continue;
      const double d = distance_to_box(x / scale, y / scale, word);
      if (d <= pad) continue;
      ++changes.pixels;
      changes.farthest = std::max(changes.farthest, d);
    }
  return changes;
}

// What the original page looks like to the outside tools.
struct Baseline {
  std::string text;
  std::vector<Word> words;
  Grey image;
};

// The edited word: its place in pdftotext's list and its reversal.
struct Target {
  std::size_t word_index = 0;
  std::string old_word, new_word;
};

bool is_plain_word(const std::string& w) {
  return w.size() >= 4 && std::all_of(w.begin(), w.end(), [](unsigned char c) { return std::isalpha(c); });
}

// A word of our page text that pdftotext shows once, in one of our spans,
// whose reversal differs and appears nowhere on the page.
std::optional<Target> choose_target(const Baseline& base, const std::vector<te::TextSpan>& spans) {
  for (const te::TextSpan& span : spans) {
    std::istringstream words(span.text);
    for (std::string w; words >> w;) {
      if (!is_plain_word(w)) continue;
      std::string reversed(w.rbegin(), w.rend());
      if (reversed == w || occurrences(base.text, w) != 1 || occurrences(base.text, reversed) != 0) continue;
      const auto at = std::find_if(base.words.begin(), base.words.end(), [&](const Word& x) { return x.text == w; });
      if (at == base.words.end()) continue;
      return Target{static_cast<std::size_t>(at - base.words.begin()), w, reversed};
    }
  }
  return std::nullopt;
}

// The text with its first whole-word occurrence of the target reversed.
std::optional<std::string> with_word_replaced(const std::string& text, const Target& t) {
  for (std::size_t at = text.find(t.old_word); at != std::string::npos; at = text.find(t.old_word, at + 1)) {
    const bool starts = at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]));
    const std::size_t end = at + t.old_word.size();
    const bool ends = end == text.size() || !std::isalpha(static_cast<unsigned char>(text[end]));
    if (starts && ends) return text.substr(0, at) + t.new_word + text.substr(end);
  }
  return std::nullopt;
}

enum class Outcome { Done, Refused, Wrong };

struct Verdict {
  Outcome outcome;
  std::string why;
};

Verdict judge(const Baseline& base, const Target& t, const fs::path& edited, const fs::path& work) {
  if (!run("qpdf --check " + quoted(edited))) return {Outcome::Wrong, "qpdf --check fails"};
  const std::optional<std::string> text = plain_text(edited, work / "after.txt");
  if (!text) return {Outcome::Wrong, "pdftotext fails"};
  if (occurrences(*text, t.old_word) != 0) return {Outcome::Wrong, "old word still shown"};
  if (occurrences(*text, t.new_word) != 1) return {Outcome::Wrong, "new word not shown once"};
  const std::optional<std::vector<Word>> words = bbox_words(edited, work / "after.html");
  if (!words || words->size() != base.words.size()) return {Outcome::Wrong, "word count changed"};
  for (std::size_t i = 0; i < words->size(); ++i) {
    if (i == t.word_index) continue;
    const Word& a = base.words[i];
    const Word& b = (*words)[i];
    if (a.text != b.text || std::abs(a.x0 - b.x0) > kMoveTolerance || std::abs(a.x1 - b.x1) > kMoveTolerance ||
        std::abs(a.y0 - b.y0) > kMoveTolerance || std::abs(a.y1 - b.y1) > kMoveTolerance)
      return {Outcome::Wrong, "word \"" + a.text + "\" moved or changed"};
  }
  const std::optional<Grey> image = render_grey(edited, work / "after");
  if (!image) return {Outcome::Wrong, "pdftoppm fails"};
  const Word& word = base.words[t.word_index];
  // A pixel more than the old word's own ink, which the reversed letters share.
  const double pad = std::max(kWordPad, ink_reach(base.image, base.words, t.word_index) + 72.0 / kRenderDpi);
  if (const Changes c = changed_pixels_outside(base.image, *image, word, pad); c.pixels > 0) {
    char where[96];
    std::snprintf(where, sizeof where, ", up to %.1f pt from the word (its ink: %.1f pt)", c.farthest, pad);
    return {Outcome::Wrong, std::to_string(c.pixels) + " pixels changed away from the word" + where};
  }
  return {Outcome::Done, ""};
}

using Edit = std::function<std::size_t(quira::Document&, const Target&)>;

struct EntryPoint {
  const char* name;
  Edit edit;
  std::size_t done = 0, refused = 0, wrong = 0;
};

const te::TextSpan* span_with_word(const std::vector<te::TextSpan>& spans, const Target& t) {
  for (const te::TextSpan& s : spans)
    if (!s.invisible && with_word_replaced(s.text, t)) return &s;
  return nullptr;
}

std::size_t find_and_replace(quira::Document& doc, const Target& t) {
  return te::replace_text_on_page(doc, 0, t.old_word, t.new_word);
}

std::size_t font_aware_word(quira::Document& doc, const Target& t) {
  const std::vector<te::TextSpan> spans = te::get_text_spans(doc, 0);
  const te::TextSpan* s = span_with_word(spans, t);
  if (!s) throw quira::PdfError::other("no span holds the word");
  return te::replace_text_smart(doc, 0, t.old_word, t.new_word, s->raw_font_size, s->raw_x, s->raw_y, s->font_name,
                                s->color);
}

std::size_t whole_span(quira::Document& doc, const Target& t) {
  const std::vector<te::TextSpan> spans = te::get_text_spans(doc, 0);
  const te::TextSpan* s = span_with_word(spans, t);
  if (!s) throw quira::PdfError::other("no span holds the word");
  return te::replace_text_smart(doc, 0, s->text, *with_word_replaced(s->text, t), s->raw_font_size, s->raw_x,
                                s->raw_y, s->font_name, s->color);
}

std::size_t line_replacement(quira::Document& doc, const Target& t) {
  for (const te::TextLine& line : te::get_text_lines(doc, 0)) {
    const std::optional<std::string> replaced = with_word_replaced(line.text, t);
    if (!replaced) continue;
    const te::LineEdit edit{line.text,   *replaced, line.font_name, line.raw_font_size, line.raw_x, line.raw_y,
                            line.color,  line.x,    line.y,         line.width,         line.height, "line-lock"};
    return te::replace_line_text(doc, 0, edit);
  }
  throw quira::PdfError::other("no line holds the word");
}

std::optional<Baseline> read_baseline(const fs::path& pdf, const fs::path& work) {
  Baseline b;
  std::optional<std::string> text = plain_text(pdf, work / "before.txt");
  std::optional<std::vector<Word>> words = bbox_words(pdf, work / "before.html");
  std::optional<Grey> image = render_grey(pdf, work / "before");
  if (!text || !words || !image) return std::nullopt;
  return Baseline{std::move(*text), std::move(*words), std::move(*image)};
}

void sweep_file(const fs::path& pdf, const fs::path& work, std::vector<EntryPoint>& entries) {
  const std::string name = pdf.filename().string();
  const std::string bytes = read_all(pdf);
  std::optional<Baseline> base = read_baseline(pdf, work);
  if (!base) {
    std::printf("%s\tskipped: the outside tools cannot read it\n", name.c_str());
    return;
  }
  std::optional<Target> target;
  try {
    quira::Document doc = quira::Document::from_bytes(quira::as_bytes(bytes));
    if (!doc.try_empty_password()) throw quira::PdfError::other("needs a password");
    target = choose_target(*base, te::get_text_spans(doc, 0));
  } catch (const std::exception& e) {
    std::printf("%s\tskipped: %s\n", name.c_str(), e.what());
    return;
  }
  if (!target) {
    std::printf("%s\tskipped: no word shown once\n", name.c_str());
    return;
  }
  for (EntryPoint& entry : entries) {
    Verdict v{Outcome::Refused, "count 0"};
    try {
      quira::Document doc = quira::Document::from_bytes(quira::as_bytes(bytes));
      doc.try_empty_password();
      if (entry.edit(doc, *target) > 0) {
        const fs::path edited = work / "edited.pdf";
        write_all(edited, doc.to_bytes());
        v = judge(*base, *target, edited, work);
      }
    } catch (const std::exception& e) {
      v = {Outcome::Refused, e.what()};
    }
    (v.outcome == Outcome::Done ? entry.done : v.outcome == Outcome::Refused ? entry.refused : entry.wrong)++;
    const char* label = v.outcome == Outcome::Done ? "ok" : v.outcome == Outcome::Refused ? "refused" : "WRONG";
    std::printf("%s\t%s\t%s -> %s\t%s\t%s\n", name.c_str(), entry.name, target->old_word.c_str(),
                target->new_word.c_str(), label, v.why.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: text_edit_sweep FOLDER [LIMIT]\n");
    return 2;
  }
  const std::size_t limit = argc > 2 ? std::stoul(argv[2]) : static_cast<std::size_t>(-1);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(argv[1]))
    if (e.is_regular_file() && e.path().extension() == ".pdf") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.size() > limit) files.resize(limit);

  std::string pattern = (fs::temp_directory_path() / "text_edit_sweep_XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 2;
  const fs::path work = pattern;

  std::vector<EntryPoint> entries{{"find-replace", find_and_replace},
                                  {"font-aware-word", font_aware_word},
                                  {"whole-span", whole_span},
                                  {"line", line_replacement}};
  for (const fs::path& pdf : files) sweep_file(pdf, work, entries);
  fs::remove_all(work);

  bool any_wrong = false;
  for (const EntryPoint& e : entries) {
    const std::size_t tried = e.done + e.refused + e.wrong;
    const double score = tried ? std::max(0.0, static_cast<double>(tried) - static_cast<double>(e.refused) -
                                                   2.0 * static_cast<double>(e.wrong)) /
                                     static_cast<double>(tried)
                               : 0;
    std::printf("%-16s tried %zu ok %zu refused %zu wrong %zu rate %.1f %%\n", e.name, tried, e.done, e.refused,
                e.wrong, 100 * score);
    any_wrong = any_wrong || e.wrong > 0;
  }
  return any_wrong ? 1 : 0;
}
