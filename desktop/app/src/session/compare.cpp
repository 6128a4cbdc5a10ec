#include "session/compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>

#include "convert/export_common.h"
#include "pdf/error.h"
#include "session/command_error.h"
#include "session/opening.h"
#include "session/read_document.h"
#include "text_edit/grouping.h"
#include "text_edit/page_text.h"

namespace quira::app {
namespace {

constexpr const char* kNoComparison = "No comparison document open";
constexpr const char* kComparisonHasNoPages =
    "The comparison PDF has no pages or its page tree is corrupted.";

// One side of page i: the side's page count, and the page's text when the
// side has that page (none past its end).
struct SidePage {
  std::uint64_t page_count = 0;
  PageText text;
};

const PageText& empty_text() {
  static const PageText empty = std::make_shared<const std::string>();
  return empty;
}

// The page's lines by position, one a line: text in content-stream order
// would put a line that an edit rewrote (and so moved to the stream's end)
// at the page's end, and every line after it would differ.
std::string reading_order_text(const Document& doc, std::uint64_t page_index) {
  text_edit::SpanReading reading;
  reading.forms = text_edit::FormText::AsDrawn;
  std::string text;
  for (const text_edit::TextLine& line :
       text_edit::group_spans_into_lines(text_edit::get_text_spans(doc, page_index, reading))) {
    text += line.text;
    text += '\n';
  }
  return text;
}

// A failed extraction compares as empty text and is never reported.
PageText extract_or_empty(const Document& doc, std::uint64_t page_index) {
  try {
    return std::make_shared<const std::string>(reading_order_text(doc, page_index));
  } catch (const PdfError&) {
    return empty_text();
  }
}

// The page's text from the cache under `generation`, extracted and stored
// on a miss; the caller holds the document's lock.
PageText cached_text(AppState& state, const Document& doc, std::uint64_t generation,
                     std::uint64_t page_index) {
  const PageTextCache::Key key{generation, page_index};
  if (PageText hit = lock_or_recover(state.compare_texts)->find(key)) return hit;
  PageText text = extract_or_empty(doc, page_index);
  lock_or_recover(state.compare_texts)->insert(key, text);
  return text;
}

// None when no document is open.
std::optional<SidePage> active_side(AppState& state, std::uint64_t page_index) {
  auto doc = lock_or_recover(*state.doc);
  if (!doc->has_value()) return std::nullopt;
  SidePage side{(*doc)->page_count(), nullptr};
  if (page_index < side.page_count)
    side.text = cached_text(state, **doc, state.doc_generation.load(), page_index);
  return side;
}

// None when no comparison is open. A page already extracted is answered by
// the cache alone, without waiting for a render that holds `compare_doc`.
std::optional<SidePage> comparison_side(AppState& state, std::uint64_t page_index) {
  {
    auto texts = lock_or_recover(state.compare_texts);
    if (!texts->comparison) return std::nullopt;
    SidePage side{texts->comparison->page_count, nullptr};
    if (page_index >= side.page_count) return side;
    side.text = texts->find({texts->comparison->generation, page_index});
    if (side.text) return side;
  }
  // The identity changes only under `compare_doc`, so it is read again here.
  auto doc = lock_or_recover(*state.compare_doc);
  if (!doc->has_value()) return std::nullopt;
  std::optional<PageTextCache::Comparison> comparison = lock_or_recover(state.compare_texts)->comparison;
  if (!comparison) return std::nullopt;
  SidePage side{comparison->page_count, nullptr};
  if (page_index < side.page_count) side.text = cached_text(state, **doc, comparison->generation, page_index);
  return side;
}

std::string_view trimmed(std::string_view text) { return convert::trim_white_space(text); }

// Replaces the comparison document (or drops it) together with its page
// texts, then the path, then the images. A render of the old document that
// is still running holds `compare_doc` until it has noted the image cache's
// generation, which the emptying ends, so none of its images is served.
void replace_comparison(AppState& state, std::optional<Document> doc, std::optional<std::string> path,
                        std::optional<PageTextCache::Comparison> comparison) {
  {
    auto held = lock_or_recover(*state.compare_doc);
    *held = std::move(doc);
    auto texts = lock_or_recover(state.compare_texts);
    if (texts->comparison) texts->erase_generation(texts->comparison->generation);
    texts->comparison = comparison;
  }
  *lock_or_recover(*state.compare_path) = std::move(path);
  lock_or_recover(*state.compare_render_cache)->clear();
}

// The reader's value under the comparison document's lock; a failure is
// thrown only once the lock is released.
template <class Read>
auto read_comparison(AppState& state, Read&& read) {
  return read_locked(*state.compare_doc, kNoComparison, std::forward<Read>(read));
}

}  // namespace

DocInfo open_compare_pdf(AppState& state, const std::string& path) {
  Document doc = load_for_display(path, kComparisonHasNoPages);
  DocInfo info = doc_info_of(doc, path, std::nullopt);
  // A state number no document of this process has had, so its texts are
  // never taken for another document's.
  const PageTextCache::Comparison comparison{state.generations_issued.fetch_add(1) + 1, doc.page_count()};
  replace_comparison(state, std::move(doc), path, comparison);
  return info;
}

void close_compare(AppState& state) { replace_comparison(state, std::nullopt, std::nullopt, std::nullopt); }

PageInfoRecord get_compare_page_info(AppState& state, std::uint64_t page_index) {
  return read_comparison(state, [&](const Document& doc) { return page_info_record(doc, page_index); });
}

std::string render_compare_page(AppState& state, std::uint64_t page_index, double dpi) {
  return render_through_cache(*state.compare_doc, *state.compare_render_cache, page_index, dpi,
                              kNoComparison);
}

std::vector<CompareDiffLine> compare_page_diff(AppState& state, std::uint64_t page_index) {
  const std::optional<SidePage> active = active_side(state, page_index);
  if (!active) fail(kNoDocumentOpen);
  if (!active->text) fail(fmt::format("Page {} out of range in current document", page_index + 1));
  const std::optional<SidePage> other = comparison_side(state, page_index);
  if (!other) fail(kNoComparison);
  if (!other->text) {
    return {CompareDiffLine{"removed", fmt::format("Page {} exists only in current document", page_index + 1),
                            std::nullopt}};
  }
  return diff_lines(*active->text, *other->text);
}

std::vector<std::uint64_t> compare_changed_pages(AppState& state) {
  const std::optional<SidePage> first = active_side(state, 0);
  if (!first) fail(kNoDocumentOpen);
  const std::optional<SidePage> other_first = comparison_side(state, 0);
  const std::uint64_t count = std::max(first->page_count, other_first ? other_first->page_count : 0);
  std::vector<std::uint64_t> changed;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::optional<SidePage> active = active_side(state, i);
    if (!active) fail(kNoDocumentOpen);
    const std::optional<SidePage> other = comparison_side(state, i);
    const PageText& left = active->text ? active->text : empty_text();
    const PageText& right = other && other->text ? other->text : empty_text();
    if (trimmed(*left) != trimmed(*right)) changed.push_back(i);
  }
  return changed;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<CompareDiffLine> diff_lines(std::string_view left, std::string_view right) {
  const std::vector<std::string_view> a = split_lines(left);
  const std::vector<std::string_view> b = split_lines(right);
  std::vector<CompareDiffLine> out;
  out.reserve(std::max(a.size(), b.size()));
  for (std::size_t j = 0; j < std::max(a.size(), b.size()); ++j) {
    if (j < a.size() && j < b.size()) {
      out.push_back(
          {trimmed(a[j]) == trimmed(b[j]) ? "same" : "changed", std::string(a[j]), std::string(b[j])});
    } else if (j < a.size()) {
      out.push_back({"removed", std::string(a[j]), std::nullopt});
    } else {
      out.push_back({"added", std::nullopt, std::string(b[j])});
    }
  }
  return out;
}

}  // namespace quira::app
