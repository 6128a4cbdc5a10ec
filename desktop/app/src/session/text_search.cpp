#include "session/text_search.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <exception>

#include "markup/replace_smart.h"
#include "session/command_error.h"
#include "session/document_read.h"
#include "session/edit.h"
#include "session/progress.h"
#include "text_edit/page_text.h"

namespace quira::app {
namespace {

using text_edit::TextSpan;

constexpr const char* kRootLocale = "";

// The lowered text and, per lowered byte, the offset of the source
// character it came from. Text ICU refuses (it never should) stays as it is.
std::string lower_with_sources(std::string_view text, std::vector<std::size_t>* sources) {
  std::string lowered;
  icu::StringByteSink<std::string> sink(&lowered);
  icu::Edits edits;
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower(kRootLocale, 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, sources ? &edits : nullptr, status);
  if (U_FAILURE(status)) lowered.assign(text);
  if (!sources) return lowered;
  if (U_FAILURE(status)) {
    for (std::size_t i = 0; i < text.size(); ++i) sources->push_back(i);
    return lowered;
  }
  icu::Edits::Iterator it = edits.getFineIterator();
  while (it.next(status)) {
    for (int32_t k = 0; k < it.newLength(); ++k) {
      const int32_t source = it.hasChange() ? it.sourceIndex() : it.sourceIndex() + k;
      sources->push_back(static_cast<std::size_t>(source));
    }
  }
  return lowered;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The spans' texts from two before the first to two after the last, each
// followed by a blank, trimmed.
std::string snippet_of(const std::vector<TextSpan>& spans, std::size_t first, std::size_t last) {
  const std::size_t from = first < 2 ? 0 : first - 2;
  const std::size_t to = std::min(last + 2, spans.size() - 1);
  std::string out;
  for (std::size_t k = from; k <= to; ++k) {
    out += spans[k].text;
    out += ' ';
  }
  return std::string(trim(out));
}

// What the span path hands the in-place replacement: the spans' whole text
// (a blank between spans unless one is there) and the same text with the
// occurrence replaced, located through the byte table.
struct SpanReplacement {
  std::string old_text;
  std::string new_text;
};

SpanReplacement span_replacement(const std::vector<TextSpan>& spans, const PageSearchText& page,
                                 const Occurrence& occurrence, std::string_view replace) {
  const std::size_t first = page.span[occurrence.begin];
  const std::size_t last = page.span[occurrence.end - 1];
  std::string old_text = spans[first].text;
  std::size_t last_start = 0;
  for (std::size_t k = first + 1; k <= last; ++k) {
    const std::string& next = spans[k].text;
    if (!old_text.empty() && old_text.back() != ' ' && (next.empty() || next.front() != ' ')) old_text += ' ';
    last_start = old_text.size();
    old_text += next;
  }
  const std::size_t begin = page.source[occurrence.begin];
  const bool ends_inside_span = occurrence.end < page.text.size() && page.span[occurrence.end] == last;
  const std::size_t end =
      last_start + (ends_inside_span ? page.source[occurrence.end] : spans[last].text.size());
  std::string new_text = old_text.substr(0, begin);
  new_text += replace;
  if (end < old_text.size()) new_text += old_text.substr(end);
  return {std::move(old_text), std::move(new_text)};
}

// One replacement at the occurrence: in place at its first span, else the
// page's find and replace. 0 when neither changed the page; a failing call
// counts as 0.
std::size_t replace_occurrence(Document& doc, std::size_t page_index, const std::vector<TextSpan>& spans,
                               const PageSearchText& page, const Occurrence& occurrence,
                               const std::string& search, const std::string& replace) {
  const SpanReplacement r = span_replacement(spans, page, occurrence, replace);
  const TextSpan& first = spans[page.span[occurrence.begin]];
  std::size_t count = 0;
  try {
    count = text_edit::replace_text_smart(doc, page_index, r.old_text, r.new_text, first.raw_font_size,
                                          first.raw_x, first.raw_y, first.font_name, first.color);
  } catch (const std::exception&) {
    count = 0;
  }
  if (count > 0) return count;
  try {
    return text_edit::replace_text_on_page(doc, page_index, search, replace);
  } catch (const std::exception&) {
    return 0;
  }
}

// The passes on one page; false when its spans could not be read.
bool replace_on_page(Document& doc, std::size_t page_index, const std::string& search,
                     std::string_view lowered, const std::string& replace, std::size_t lowered_replace_size,
                     std::uint64_t& count) {
  std::size_t from = 0;
  for (std::size_t pass = 0; pass < kMaxReplacePasses; ++pass) {
    std::vector<TextSpan> spans;
    try {
      spans = search_spans(doc, page_index);
    } catch (const std::exception&) {
      return false;
    }
    const PageSearchText page = page_search_text(spans);
    const std::optional<Occurrence> occurrence = find_occurrence(page, lowered, from);
    if (!occurrence) return true;
    const std::size_t n = replace_occurrence(doc, page_index, spans, page, *occurrence, search, replace);
    if (n == 0) return true;
    count += n;
    from = occurrence->begin + lowered_replace_size;
  }
  return true;
}

}  // namespace

std::string lower_case(std::string_view text) { return lower_with_sources(text, nullptr); }

PageSearchText page_search_text(const std::vector<TextSpan>& spans) {
  PageSearchText page;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    page.text += lower_with_sources(spans[k].text, &page.source);
    page.source.resize(page.text.size());  // equal unless ICU misreports its edits
    page.span.resize(page.text.size(), k);
  }
  return page;
}

std::vector<TextSpan> search_spans(const Document& doc, std::size_t page_index,
                                   std::shared_ptr<graphics::InterpretationFontCache> fonts) {
  return text_edit::get_text_spans(doc, page_index, {text_edit::FormText::AsDrawn, std::move(fonts)});
}

std::optional<Occurrence> find_occurrence(const PageSearchText& page, std::string_view query,
                                          std::size_t from) {
  if (query.empty() || from > page.text.size()) return std::nullopt;
  const std::size_t at = page.text.find(query, from);
  if (at == std::string::npos) return std::nullopt;
  return Occurrence{at, at + query.size()};
}

std::optional<text_edit::GlyphBox> occurrence_box(const std::vector<TextSpan>& spans,
                                                  const PageSearchText& page, const Occurrence& occurrence) {
  text_edit::GlyphBox box = text_edit::GlyphBox::empty();
  for (std::size_t at = occurrence.begin; at < occurrence.end; ++at) {
    const TextSpan& span = spans[page.span[at]];
    const std::size_t source = page.source[at];
    if (span.has_glyph_boxes() && source < span.glyph_boxes.size())
      box.unite(span.glyph_boxes[source]);
    else
      box.unite({span.x, span.y, span.x + span.width, span.y + span.height});
  }
  if (box.is_empty()) return std::nullopt;
  return box;
}

std::optional<SearchHit> hit_of(const std::vector<TextSpan>& spans, const PageSearchText& page,
                                const Occurrence& occurrence, std::uint64_t page_index) {
  const std::optional<text_edit::GlyphBox> box = occurrence_box(spans, page, occurrence);
  if (!box) return std::nullopt;
  const std::string snippet = snippet_of(spans, page.span[occurrence.begin], page.span[occurrence.end - 1]);
  return SearchHit{page_index, snippet, box->x0, box->y0, box->x1 - box->x0, box->y1 - box->y0};
}

std::vector<SearchHit> search_text(AppState& state, const std::string& query) {
  const std::string lowered = lower_case(query);
  return with_active_document(state, Permission::None, [&](const Document& doc) {
    std::vector<SearchHit> hits;
    if (lowered.empty()) return hits;
    const std::size_t pages = doc.page_count();
    ProgressReporter progress(state, "search_text", pages);
    const auto fonts = std::make_shared<graphics::InterpretationFontCache>();
    for (std::size_t i = 0; i < pages && hits.size() < kMaxSearchHits; ++i) {
      std::vector<TextSpan> spans;
      try {
        spans = search_spans(doc, i, fonts);
      } catch (const std::exception&) {
        progress.advance();
        continue;
      }
      const PageSearchText page = page_search_text(spans);
      std::size_t from = 0;
      while (hits.size() < kMaxSearchHits) {
        const std::optional<Occurrence> occurrence = find_occurrence(page, lowered, from);
        if (!occurrence) break;
        from = occurrence->end;
        if (auto hit = hit_of(spans, page, *occurrence, i)) hits.push_back(std::move(*hit));
      }
      progress.advance();
    }
    return hits;
  });
}

ReplaceAllResult replace_all_text(AppState& state, const std::string& search, const std::string& replace) {
  const std::string lowered = lower_case(search);
  if (lowered.empty()) fail("Search query is empty");
  const std::size_t lowered_replace_size = lower_case(replace).size();
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    ReplaceAllResult result;
    const std::size_t pages = doc.page_count();
    ProgressReporter progress(state, "replace_all_text", pages);
    for (std::size_t i = 0; i < pages; ++i) {
      if (!replace_on_page(doc, i, search, lowered, replace, lowered_replace_size, result.count))
        result.failed_pages.push_back(i);
      progress.advance();
    }
    return result;
  });
}

}  // namespace quira::app
