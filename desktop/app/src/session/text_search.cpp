#include "session/text_search.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "markup/replace_smart.h"
#include "session/command_error.h"
#include "session/document_read.h"
#include "session/edit.h"
#include "session/progress.h"
#include "text_edit/grouping.h"
#include "text_edit/page_text.h"

namespace quira::app {
namespace {

using text_edit::TextLine;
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

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// What the span path hands the in-place replacement: the spans' whole text
// (a blank between spans unless one is there) and the same text with the
// occurrence replaced, located through the byte table.
struct SpanReplacement {
  std::string old_text;
  std::string new_text;
  std::size_t begin = 0, end = 0;  // the occurrence in old_text
};

// The same for the words that hold the occurrence alone: a run whose whole
// text no operator run shows (dot leaders drawn apart, a line set in
// pieces) still shows them inside one of its operators.
std::optional<SpanReplacement> words_replacement(const SpanReplacement& whole, std::string_view replace) {
  const std::size_t begin = whole.begin, end = whole.end;
  const std::size_t space_before = begin == 0 ? std::string::npos : whole.old_text.rfind(' ', begin - 1);
  const std::size_t from = space_before == std::string::npos ? 0 : space_before + 1;
  const std::size_t to = std::min(whole.old_text.find(' ', end), whole.old_text.size());
  if (from == 0 && to == whole.old_text.size()) return std::nullopt;  // the whole text is those words
  const std::string old_words = whole.old_text.substr(from, to - from);
  std::string new_words = old_words.substr(0, begin - from);
  new_words += replace;
  new_words += old_words.substr(end - from);
  return SpanReplacement{old_words, std::move(new_words), begin - from, end - from};
}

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
  const std::size_t kept_end = std::min(end, old_text.size());
  return {std::move(old_text), std::move(new_text), begin, kept_end};
}

// Edits tried one at a time inside the edit transaction, each kept or
// taken back alone; the transaction's recording ends up holding the way
// back over all that was kept, as if nothing had been tried. Its steps
// cost what they changed, not a copy of the document.
class TrialEdits {
 public:
  explicit TrialEdits(Document& doc) : doc_(doc) {
    if (!doc.is_recording()) throw std::logic_error("trial edits outside an edit transaction");
    kept_ = doc.take_changes();
  }
  TrialEdits(const TrialEdits&) = delete;
  TrialEdits& operator=(const TrialEdits&) = delete;

  void keep() { kept_ = ChangeRecord::merged(doc_.take_changes(), std::move(kept_)); }
  void take_back() {
    doc_.restore(doc_.take_changes());
    (void)doc_.take_changes();  // the way forward to a step taken back is kept nowhere
  }
  // Hands the way back to the recording: back to where the trials began,
  // then forward again while recording.
  void finish() {
    keep();
    doc_.restore(std::move(kept_));
    doc_.restore(doc_.take_changes());
  }

 private:
  Document& doc_;
  ChangeRecord kept_;
};

// A text with each run of ASCII white space inside it read as one blank,
// where each byte of that stands in the text, and where its lines begin:
// the page texts before and after a replacement are compared so, as the
// gaps that part words must stay while their exact spaces need not, and
// the words must stay on their lines.
struct Compact {
  std::string text;
  std::vector<std::size_t> at;
  std::vector<std::size_t> breaks;  // positions in text whose byte begins a line
};

Compact compact(std::string_view text, const std::vector<std::size_t>* lines = nullptr) {
  Compact c;
  bool blank = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (is_ascii_space(text[k])) {
      blank = !c.text.empty();
      continue;
    }
    if (blank) {
      c.text += ' ';
      c.at.push_back(k - 1);
      blank = false;
    }
    if (lines && !c.at.empty() && (*lines)[c.at.back()] != (*lines)[k]) c.breaks.push_back(c.text.size());
    c.text += text[k];
    c.at.push_back(k);
  }
  return c;
}

Compact compact(const PageSearchText& page) { return compact(page.text, &page.line); }

// The byte of the full text where compact position k stands.
std::size_t full_position(const Compact& c, std::size_t k, std::size_t full_size) {
  return k < c.at.size() ? c.at[k] : full_size;
}

// The first compact position at or after byte `at` of the full text.
std::size_t compact_position(const Compact& c, std::size_t at) {
  return static_cast<std::size_t>(std::lower_bound(c.at.begin(), c.at.end(), at) - c.at.begin());
}

// Where the page's text goes on past the replacement, when it reads as
// before with that one occurrence replaced, on the same lines; none
// otherwise.
std::optional<std::size_t> resume_after_one(const PageSearchText& before, const Occurrence& occurrence,
                                            std::string_view lowered_replace, const PageSearchText& after) {
  const Compact was = compact(before), now = compact(after), replaced = compact(lowered_replace);
  const std::size_t begin = compact_position(was, occurrence.begin),
                    end = compact_position(was, occurrence.end);
  if (now.text != was.text.substr(0, begin) + replaced.text + was.text.substr(end)) return std::nullopt;
  std::vector<std::size_t> breaks;
  for (std::size_t b : was.breaks) {
    if (begin < b && b < end) return std::nullopt;  // the occurrence ran over a line's end
    breaks.push_back(b <= begin ? b : b - (end - begin) + replaced.text.size());
  }
  if (now.breaks != breaks) return std::nullopt;
  return full_position(now, begin + replaced.text.size(), after.text.size());
}

// What the page-wide literal pass did, read from the page's text.
struct LiteralOutcome {
  std::size_t changed = 0;  // occurrences that read as replaced
  bool current_changed = false;
  std::size_t resume = 0;  // where the text after goes on past the current one
};

// The outcome when the text after reads as the text before with some of its
// occurrences replaced, on the same lines, and nothing else changed; none
// otherwise. At each occurrence the search text standing still is tried
// first.
std::optional<LiteralOutcome> literal_outcome(const PageSearchText& before, std::string_view lowered,
                                              std::string_view lowered_replace, const Occurrence& current,
                                              const PageSearchText& after) {
  const Compact was = compact(before), now = compact(after);
  const std::string search = compact(lowered).text, replaced = compact(lowered_replace).text;
  if (search.empty()) return std::nullopt;
  LiteralOutcome outcome;
  std::size_t i = 0, j = 0, next_break = 0;
  std::vector<std::size_t> breaks;  // where the lines of the text before begin in the text after
  std::size_t from = 0;
  std::optional<Occurrence> next;
  const auto advance = [&] {
    next = std::nullopt;
    const std::size_t at = before.text.find(lowered, from);
    if (at == std::string::npos) return;
    next = Occurrence{at, at + lowered.size()};
    from = next->end;
  };
  advance();
  while (i < was.text.size()) {
    if (next_break < was.breaks.size() && was.breaks[next_break] == i) {
      breaks.push_back(j);
      ++next_break;
    }
    if (next && i == compact_position(was, next->begin)) {
      bool changed = false;
      if (now.text.compare(j, search.size(), search) == 0) {
        j += search.size();
      } else if (now.text.compare(j, replaced.size(), replaced) == 0) {
        j += replaced.size();
        changed = true;
        ++outcome.changed;
      } else {
        return std::nullopt;
      }
      i = compact_position(was, next->end);
      if (next_break < was.breaks.size() && was.breaks[next_break] < i) return std::nullopt;
      if (next->begin == current.begin) {
        outcome.current_changed = changed;
        outcome.resume = full_position(now, j, after.text.size());
      }
      advance();
      continue;
    }
    if (j >= now.text.size() || was.text[i] != now.text[j]) return std::nullopt;
    ++i, ++j;
  }
  if (j != now.text.size() || breaks != now.breaks) return std::nullopt;
  return outcome;
}

// The page's search text afresh; none when its spans cannot be read.
std::optional<PageSearchText> read_search_text(const Document& doc, std::size_t page_index) {
  try {
    return page_search_text(search_spans(doc, page_index));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A call of the engine's in-place editors; a failing one changed nothing
// worth keeping.
template <class Call>
std::size_t count_of(Call call) {
  try {
    return call();
  } catch (const std::exception&) {
    return 0;
  }
}

struct PageReplacement {
  std::uint64_t changed = 0;
  bool complete = true;  // every occurrence met was changed, and the spans could be read
};

// The passes over one page's occurrences, each looking on from the end of
// the previous one.
class PageReplacer {
 public:
  PageReplacer(Document& doc, TrialEdits& trials, std::size_t page_index, const std::string& search,
               std::string_view lowered, const std::string& replace, std::string_view lowered_replace)
      : doc_(doc),
        trials_(trials),
        page_index_(page_index),
        search_(search),
        lowered_(lowered),
        replace_(replace),
        lowered_replace_(lowered_replace),
        literal_allowed_(lowered_replace.find(lowered) == std::string_view::npos) {}

  PageReplacement run() {
    std::size_t from = 0;
    for (std::size_t pass = 0; pass < kMaxReplacePasses; ++pass) {
      SearchSpans spans;
      try {
        spans = search_spans(doc_, page_index_);
      } catch (const std::exception&) {
        result_.complete = false;
        return result_;
      }
      const PageSearchText page = page_search_text(spans);
      const std::optional<Occurrence> occurrence = find_occurrence(page, lowered_, from);
      if (!occurrence) break;
      if (const std::optional<std::size_t> resume = replace_at_span(spans.spans, page, *occurrence)) {
        ++result_.changed;
        from = *resume;
        continue;
      }
      if (result_.changed == 0 && literal_allowed_) {
        literal_allowed_ = false;
        if (const std::optional<LiteralOutcome> literal = replace_literally(page, *occurrence)) {
          result_.changed += literal->changed;
          result_.complete = result_.complete && literal->current_changed;
          from = literal->resume;
          continue;
        }
      }
      result_.complete = false;
      from = occurrence->end;
    }
    return result_;
  }

 private:
  // The occurrence replaced in place at its first span; where the page's
  // text goes on past it, or none (and nothing changed).
  std::optional<std::size_t> replace_at_span(const std::vector<TextSpan>& spans, const PageSearchText& page,
                                             const Occurrence& occurrence) {
    // A word broken over two lines has no span to rewrite it in.
    if (page.line[occurrence.begin] != page.line[occurrence.end - 1]) return std::nullopt;
    const SpanReplacement whole = span_replacement(spans, page, occurrence, replace_);
    const TextSpan& first = spans[page.span[occurrence.begin]];
    if (auto resume = try_replacement(page, occurrence, whole, first)) return resume;
    const std::optional<SpanReplacement> words = words_replacement(whole, replace_);
    return words ? try_replacement(page, occurrence, *words, first) : std::nullopt;
  }

  // One in-place replacement at the span, kept when the page then reads
  // with that occurrence replaced.
  std::optional<std::size_t> try_replacement(const PageSearchText& page, const Occurrence& occurrence,
                                             const SpanReplacement& r, const TextSpan& first) {
    const std::size_t count = count_of([&] {
      return text_edit::replace_text_smart(doc_, page_index_, r.old_text, r.new_text, first.raw_font_size,
                                           first.raw_x, first.raw_y, first.font_name, first.color);
    });
    std::optional<std::size_t> resume;
    if (count > 0)
      if (const std::optional<PageSearchText> after = read_search_text(doc_, page_index_))
        resume = resume_after_one(page, occurrence, lowered_replace_, *after);
    if (resume) {
      trials_.keep();
    } else {
      trials_.take_back();
    }
    return resume;
  }

  // The page's literal strings replaced at once, kept when the page then
  // reads as some of its occurrences replaced and no other text changed.
  std::optional<LiteralOutcome> replace_literally(const PageSearchText& page, const Occurrence& occurrence) {
    const std::size_t count =
        count_of([&] { return text_edit::replace_text_on_page(doc_, page_index_, search_, replace_); });
    std::optional<LiteralOutcome> outcome;
    if (count > 0)
      if (const std::optional<PageSearchText> after = read_search_text(doc_, page_index_))
        outcome = literal_outcome(page, lowered_, lowered_replace_, occurrence, *after);
    if (outcome && outcome->changed > 0) {
      trials_.keep();
      return outcome;
    }
    trials_.take_back();
    return std::nullopt;
  }

  Document& doc_;
  TrialEdits& trials_;
  std::size_t page_index_;
  const std::string& search_;
  std::string_view lowered_;
  const std::string& replace_;
  std::string_view lowered_replace_;
  bool literal_allowed_;
  PageReplacement result_;
};

// A hyphen that ends a line's text (white space after it aside): the byte
// where it starts, or none.
std::optional<std::size_t> break_hyphen_at(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && is_ascii_space(text[end - 1])) --end;
  if (end >= 1 && text[end - 1] == '-') return end - 1;
  if (end >= 2 && text.compare(end - 2, 2, "\xC2\xAD") == 0) return end - 2;
  return std::nullopt;
}

void append_lowered(PageSearchText& page, std::string_view text, std::size_t span, std::size_t line) {
  page.text += lower_with_sources(text, &page.source);
  page.source.resize(page.text.size());  // equal unless ICU misreports its edits
  page.span.resize(page.text.size(), span);
  page.line.resize(page.text.size(), line);
}

}  // namespace

std::string lower_case(std::string_view text) { return lower_with_sources(text, nullptr); }

PageSearchText page_search_text(const SearchSpans& spans) {
  PageSearchText page;
  const std::size_t n = spans.spans.size();
  const std::size_t lines = n == 0 ? 0 : *std::max_element(spans.line.begin(), spans.line.end()) + 1;
  page.break_hyphen.assign(lines, text_edit::GlyphBox::empty());
  for (std::size_t k = 0; k < n; ++k) {
    const TextSpan& span = spans.spans[k];
    const std::size_t line = spans.line[k];
    const bool line_ends = k + 1 < n && spans.line[k + 1] != line;
    const std::optional<std::size_t> hyphen = line_ends ? break_hyphen_at(span.text) : std::nullopt;
    if (hyphen) {
      append_lowered(page, std::string_view(span.text).substr(0, *hyphen), k, line);
      if (span.has_glyph_boxes()) page.break_hyphen[line] = span.glyph_boxes[*hyphen];
      continue;
    }
    append_lowered(page, span.text, k, line);
  }
  return page;
}

SearchSpans search_spans(const Document& doc, std::size_t page_index,
                         std::shared_ptr<graphics::InterpretationFontCache> fonts) {
  std::vector<TextLine> lines = text_edit::lines_in_reading_order(
      text_edit::get_text_spans(doc, page_index, {text_edit::FormText::AsDrawn, std::move(fonts)}));
  SearchSpans out;
  for (TextLine& line : lines)
    for (TextSpan& span : line.spans) {
      span.index = out.spans.size();
      out.spans.push_back(std::move(span));
      out.line.push_back(line.line_index);
    }
  return out;
}

std::optional<Occurrence> find_occurrence(const PageSearchText& page, std::string_view query,
                                          std::size_t from) {
  if (query.empty() || from > page.text.size()) return std::nullopt;
  const std::size_t at = page.text.find(query, from);
  if (at == std::string::npos) return std::nullopt;
  return Occurrence{at, at + query.size()};
}

std::vector<text_edit::GlyphBox> occurrence_parts(const SearchSpans& spans, const PageSearchText& page,
                                                  const Occurrence& occurrence) {
  std::vector<text_edit::GlyphBox> parts;
  std::optional<std::size_t> line;
  text_edit::GlyphBox box = text_edit::GlyphBox::empty();
  const auto close_part = [&] {
    if (!box.is_empty()) parts.push_back(box);
    box = text_edit::GlyphBox::empty();
  };
  for (std::size_t at = occurrence.begin; at < occurrence.end; ++at) {
    const std::size_t source = page.source[at];
    if (line && *line != page.line[at]) {
      box.unite(page.break_hyphen[*line]);
      close_part();
    }
    line = page.line[at];
    const TextSpan& span = spans.spans[page.span[at]];
    if (span.has_glyph_boxes() && source < span.glyph_boxes.size())
      box.unite(span.glyph_boxes[source]);
    else
      box.unite({span.x, span.y, span.x + span.width, span.y + span.height});
  }
  close_part();
  return parts;
}

std::optional<SearchHit> hit_of(const SearchSpans& spans, const PageSearchText& page,
                                const Occurrence& occurrence, std::uint64_t page_index) {
  const std::vector<text_edit::GlyphBox> parts = occurrence_parts(spans, page, occurrence);
  if (parts.empty()) return std::nullopt;
  const text_edit::GlyphBox& box = parts.front();
  const std::string snippet =
      snippet_of(spans.spans, page.span[occurrence.begin], page.span[occurrence.end - 1]);
  return SearchHit{page_index, snippet, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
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
      SearchSpans spans;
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
  const std::string lowered_replace = lower_case(replace);
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    ReplaceAllResult result;
    const std::size_t pages = doc.page_count();
    ProgressReporter progress(state, "replace_all_text", pages);
    TrialEdits trials(doc);
    try {
      for (std::size_t i = 0; i < pages; ++i) {
        const PageReplacement page =
            PageReplacer(doc, trials, i, search, lowered, replace, lowered_replace).run();
        result.count += page.changed;
        if (!page.complete) result.failed_pages.push_back(i);
        progress.advance();
      }
    } catch (...) {
      trials.finish();  // the transaction then takes back everything from the start
      throw;
    }
    trials.finish();
    return result;
  });
}

}  // namespace quira::app
