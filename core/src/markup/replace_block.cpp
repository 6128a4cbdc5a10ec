/*
 * Replaces the old lines of one text block with new text, in place where it can. Fonts, layout and
 * line positions are read before the first edit, and later steps work from that snapshot in a
 * BlockPlan. Changed old lines are then removed one by one, content below is shifted if the line
 * count calls for it, and the new lines are appended as a single fragment between q and Q. If no
 * old line can be removed and the new text has no more lines than the old, a white box covers them
 * instead. With equal line counts, a partly failed removal restores the backup and throws.
 */
#include "markup/replace_block.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "content/interpreter.h"
#include "content/page_content.h"
#include "content/stamp_common.h"
#include "fonts/standard14.h"
#include "markup/replace_line.h"
#include "markup/replace_smart.h"
#include "pdf/error.h"
#include "text_edit/bidi.h"
#include "text_edit/codecs.h"
#include "text_edit/coverage.h"
#include "text_edit/edit_fonts.h"
#include "text_edit/grouping.h"
#include "text_edit/measure.h"
#include "text_edit/page_text.h"

namespace quira::text_edit {

namespace {

// Where one old line was found on the page.
struct OldLineGeom {
  // Texts of the unmerged spans on the line; remove_line tries them one at a time when a short
  // line cannot be removed whole.
  std::vector<std::string> span_texts;
  // Padded boxes of the line's invisible spans. They are handed to erase_scanned_words, and having
  // one on a located line also rules out shifting the content below.
  std::vector<PageRect> invisible_boxes;
  // Raw coordinates locate text for removal, and also place new lines unless the block is
  // transformed.
  double raw_x = 0, raw_y = 0;
  double x = 0, y = 0;  // baseline origin, page space
};

// The page as the block edit reads it before changing anything.
struct PageLayout {
  std::vector<TextLine> lines;
  std::vector<TextBlock> blocks;
  std::vector<TextSpan> unmerged;
};

// The lines being written and where.
struct Writer {
  std::string content;
  bool helvetica = false;
  // Tells a fragment with text from one that holds only its opening colour set-up, which is then
  // not appended.
  bool wrote = false;
};

bool blank(std::string_view text) { return trim_ws(text).empty(); }

// The larger of two values, a NaN ignored.
double larger(double a, double b) {
  // std::max would let the argument order decide whether a NaN survives. Here the result is NaN
  // only if both values are.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}
double smaller(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

PageLayout read_layout(const Document& doc, std::size_t page_index) {
  PageLayout layout;
  // The two reads fail independently: without unmerged spans the lines are still located, but lose
  // their span texts and invisible boxes.
  try {
    layout.lines = group_spans_into_lines(get_text_spans(doc, page_index));
  } catch (const std::exception&) {
    // No lines located: every old line is placed from the block's origin.
  }
  layout.blocks = group_lines_into_blocks(layout.lines);
  try {
    layout.unmerged = get_text_spans_unmerged(doc, page_index);
  } catch (const std::exception&) {
  }
  return layout;
}

const TextBlock* block_of(const PageLayout& layout, const std::vector<std::string>& old_lines) {
  const std::string text = joined(old_lines);
  // The joined old lines must equal the whole text of a block, so an edit covering part of a block
  // finds none.
  const auto it = std::find_if(layout.blocks.begin(), layout.blocks.end(),
                               [&](const TextBlock& b) { return b.text == text; });
  return it == layout.blocks.end() ? nullptr : &*it;
}

// A block whose raw values are not its page values: its geometry places the new lines.
bool is_transformed_block(const TextBlock& b) {
  // The size tolerance is one percent: at page size 12 a raw size of 11.8 counts as transformed,
  // 11.9 does not.
  return std::abs(b.raw_font_size - b.font_size) > 0.01 * std::max(b.font_size, 0.1) || std::abs(b.raw_x - b.x) > 1.0;
}

OldLineGeom geometry_of(const TextLine& line, const std::vector<TextSpan>& unmerged) {
  OldLineGeom g;
  for (const TextSpan& s : unmerged) {
    // Asks for a span that starts within the line's width and less than half its own size away
    // vertically, so 5 units at size 10. The negated comparison also skips a NaN distance.
    if (!(std::abs(s.y - line.y) < 0.5 * std::max(s.font_size, 1.0)) || s.x < line.x - 1 ||
        s.x > line.x + line.width + 1)
      continue;
    g.span_texts.push_back(s.text);
    if (!s.invisible) continue;
    const double p = std::max(s.height, 1.0);
    // Padding follows the span height: at height 10 the box grows by 1 on the left and right, 0.8
    // below and 2.2 above.
    g.invisible_boxes.push_back({s.x - 0.1 * p, s.y - 0.08 * p, s.x + s.width + 0.1 * p, s.y + s.height + 0.22 * p});
  }
  g.raw_x = line.raw_x;
  g.raw_y = line.raw_y;
  if (line.spans.empty()) {
    g.x = line.x;
    // With no span to take font metrics from, the baseline is estimated at 0.21 of the size above
    // the lower edge, 2.1 at size 10.
    g.y = line.y + 0.21 * line.font_size;
    return g;
  }
  // Prefers the span that shares the line's raw origin, so that the raw and page coordinates
  // describe the same point.
  auto first = std::find_if(line.spans.begin(), line.spans.end(), [&](const TextSpan& s) {
    return std::abs(s.raw_x - line.raw_x) <= 1e-6 && std::abs(s.raw_y - line.raw_y) <= 1e-6;
  });
  if (first == line.spans.end()) first = line.spans.begin();
  const fonts::FontMetrics* found = fonts::FontMetrics::for_standard_font(first->base_font);
  const fonts::FontMetrics& metrics = found ? *found : fonts::HELVETICA;
  g.x = first->x;
  // The descender is negative below the baseline, so negating it moves up from the span's lower
  // edge: -200 at size 10 adds 2.
  g.y = first->y + (-metrics.descender / 1000.0) * first->font_size;
  return g;
}

std::vector<std::optional<OldLineGeom>> locate_old_lines(const PageLayout& layout,
                                                         const std::vector<std::string>& old_lines) {
  std::vector<std::optional<OldLineGeom>> out(old_lines.size());
  // Each page line is used once, so two old lines with the same text get two different places, in
  // page order. Blank and unmatched old lines stay without geometry.
  std::vector<bool> taken(layout.lines.size(), false);
  for (std::size_t i = 0; i < old_lines.size(); ++i) {
    if (blank(old_lines[i])) continue;
    for (std::size_t k = 0; k < layout.lines.size(); ++k) {
      if (taken[k] || layout.lines[k].text != old_lines[i]) continue;
      taken[k] = true;
      out[i] = geometry_of(layout.lines[k], layout.unmerged);
      break;
    }
  }
  return out;
}

FontTable page_content_fonts(const Document& doc, const PdfObject& page) {
  const PdfObject* contents = page.get("Contents");
  const Bytes joined_bytes = contents ? doc.collect_stream_data(*contents) : Bytes{};
  const PdfObject* resources = page.get("Resources");
  ContentStreamInterpreter interp(doc, resources ? std::optional<PdfObject>(*resources) : std::nullopt);
  interp.read_text_only();
  interp.interpret(joined_bytes);
  return interp.font_cache().entries();
}

const PdfObject& checked_page_object(const Document& doc, std::size_t page_index) {
  const ObjectId id = doc.page_id(page_index);
  const PdfObject* page = doc.get_object(id);
  if (!page) throw PdfError::object_not_found(id);
  return *page;
}

void write_line(Writer& w, std::string_view line, double x, double y, const FontTable& fonts,
                std::string_view font_name, double size, bool reorder) {
  const bool rtl = reorder && has_rtl(line);
  // Right-to-left text is encoded in visual order, because Tj paints glyphs in the order given.
  // The ActualText around it keeps the logical order for readers that extract text.
  const StringOperand shown = try_encode_with_font(rtl ? bidi_logical_to_visual(line) : std::string(line),
                                                   font_name, fonts);
  w.helvetica = w.helvetica || shown.resource_name == kHelveticaFallbackFont;
  const std::string show = rtl ? "/Span << /ActualText <" + encode_utf16be_hex(line) + "> >> BDC\n" +
                                     shown.operand + " Tj\nEMC"
                               : shown.operand + " Tj";
  // The render mode is set because it outlives a text object, and an earlier invisible mode would
  // hide the line. Tm carries no scale, so the size applies directly in the coordinates of the
  // appended content.
  w.content += "BT\n0 Tr\n/" + shown.resource_name + " " + format_pdf_number(size) + " Tf\n1 0 0 1 " +
               format_pdf_number(x) + " " + format_pdf_number(y) + " Tm\n" + show + "\nET\n";
  w.wrote = true;
}

void append_written(Document& doc, std::size_t page_index, Writer& w) {
  const ObjectId page = doc.page_id(page_index);
  // The fallback font must be a page resource under the very name write_line put into the content.
  if (w.helvetica) ensure_helvetica_on_page_as(doc, page, kHelveticaFallbackFont);
  // Closes the q with which both callers open their content.
  w.content += "Q\n";
  content::append_to_page_contents(doc, page, as_bytes(w.content));
}

// A leading of 0.1 or less counts as not given; size 10 then yields 12.
double leading_of(const BlockEdit& e) { return e.leading > 0.1 ? e.leading : 1.2 * e.font_size; }

// The old lines stay; a white box padded by 0.15 x size hides them and
// the new text, wrapped to the box, is written on it.
std::size_t overlay_fallback(Document& doc, std::size_t page_index, const BlockEdit& e, const PageLayout& layout,
                             const FontTable& fonts) {
  const double leading = leading_of(e);
  const double old_count = static_cast<double>(e.old_lines.size());
  double size = e.font_size, distance = leading, first = e.raw_y, x = e.raw_x;
  // Starts from the first baseline: for three lines at 700 with leading 12 and size 10, the bottom
  // is 700 - 24 - 2.5 = 673.5 and the height 38.5, so the top is 712.
  double bottom = e.raw_y - (old_count - 1) * leading - 0.25 * e.font_size;
  double width = std::max(e.block_width, 1.0), height = leading * old_count + 0.25 * e.font_size;
  if (const TextBlock* b = block_of(layout, e.old_lines)) {
    size = b->font_size > 0.1 ? b->font_size : e.font_size;
    distance = b->leading > 0.1 ? b->leading : 1.2 * size;
    const double n = static_cast<double>(std::max<std::size_t>(b->line_texts.size(), 1));
    // Here y is the block's lower edge, so the first baseline is reached from below: y 100, size
    // 10, distance 12 and three lines give 100 + 2.1 + 24 = 126.1.
    first = b->y + 0.21 * size + (n - 1) * distance;
    x = b->x;
    bottom = b->y - 0.25 * size;
    width = std::max(larger(b->width, e.block_width), 1.0);
    height = larger(larger(b->height, distance * n), size);
  }
  const std::vector<std::string> lines =
      wrap_text_to_width(e.base_font.empty() ? "Helvetica" : e.base_font, e.new_text, size, width);
  checked_page_object(doc, page_index);
  const double pad = 0.15 * size;
  Writer w;
  // The order matters: the white box is painted first, then the fill colour changes to that of the
  // text drawn over it.
  w.content = "q\n1 1 1 rg\n" + format_pdf_number(x - pad) + " " + format_pdf_number(bottom - pad) + " " +
              format_pdf_number(width + 2 * pad) + " " + format_pdf_number(height + 2 * pad) + " re\nf\n" +
              rgb_operands(e.color) + " rg\n";
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (!blank(lines[k]))
      write_line(w, lines[k], x, first - static_cast<double>(k) * distance, fonts, e.font_name, size, false);
  append_written(doc, page_index, w);
  return 1;
}

// Removal of one old line at its position, trying ever wider means; true
// when it went.
bool remove_line(Document& doc, std::size_t page_index, const BlockEdit& e, std::string_view line,
                 const std::optional<OldLineGeom>& geom, double x, double y) {
  // An exception counts as not removed, so the wider means still get their turn.
  auto positional = [&](std::string_view text) {
    try {
      return replace_text_smart(doc, page_index, text, "", e.font_size, x, y, e.font_name, e.color) > 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  auto page_wide = [&](std::string_view text) { return replace_text_on_page(doc, page_index, text, "") > 0; };
  if (positional(line)) return true;
  // Matching across the page ignores the position, so it is kept for texts of at least four bytes;
  // a shorter one could easily hit unrelated text.
  if (trim_ws(line).size() >= 4) return page_wide(line);
  if (geom && geom->span_texts.size() > 1) {
    std::vector<std::string> texts = geom->span_texts;
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
      return trim_ws(a).size() > trim_ws(b).size();
    });
    bool any = false;
    for (const std::string& t : texts) {
      if (trim_ws(t).size() < 2) continue;
      const bool gone = positional(t) || (trim_ws(t).size() >= 4 && page_wide(t));
      any = any || gone;
    }
    return any;
  }
  try {
    return blank_ops_at_position_on_page(doc, page_index, line, e.font_name, e.font_size, x, y) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Everything between the set-up and the writing, as the steps need it.
struct BlockPlan {
  // Points into the blocks of the PageLayout, which must outlive the plan. Set only for a
  // transformed block; null means the edit's own values apply.
  const TextBlock* kept = nullptr;
  // Parallel to the old lines, with no value for a blank or unlocated one.
  std::vector<std::optional<OldLineGeom>> geoms;
  bool transformed = false;
  double size = 0, distance = 0;
  std::vector<std::string> new_lines;
  // Lines the same at the start and the end of old and new text. When the line counts differ, they
  // are neither removed nor written.
  std::size_t prefix = 0, suffix = 0;
};

std::vector<std::string> new_lines_of(const BlockEdit& e, const BlockPlan& plan, const FontTable& fonts,
                                      double wrap) {
  const bool all_located =
      std::any_of(plan.geoms.begin(), plan.geoms.end(), [](const auto& g) { return g.has_value(); }) &&
      [&] {
        for (std::size_t i = 0; i < e.old_lines.size(); ++i)
          if (!blank(e.old_lines[i]) && !plan.geoms[i]) return false;
        return true;
      }();
  std::vector<std::string> out;
  // Fit mode takes the caller's line breaks as they are, but only if each non-blank old line was
  // located and there is at least one; otherwise the text is wrapped.
  if (e.mode == "fit" && all_located) {
    out = split_at_line_feeds(e.new_text);
  } else {
    for (const std::string& paragraph : split_at_line_feeds(e.new_text)) {
      if (blank(paragraph)) {
        // A blank paragraph keeps its slot, so the lines after it stay one step lower. Blank lines
        // at the very end are dropped below.
        out.emplace_back();
        continue;
      }
      for (std::string& line :
           wrap_text_to_width_cached(fonts, e.font_name, e.base_font, plan.size, wrap, paragraph))
        out.push_back(std::move(line));
    }
  }
  while (!out.empty() && blank(out.back())) out.pop_back();
  return out;
}

double wrap_width(const Document& doc, std::size_t page_index, const BlockEdit& e, const BlockPlan& plan,
                  const FontTable& fonts) {
  double page_width = 612;
  try {
    page_width = doc.page_info(page_index).width;
  } catch (const std::exception&) {
  }
  const double left = plan.kept ? plan.kept->x : e.raw_x;
  const double width = plan.kept ? plan.kept->width : e.block_width;
  // Room up to the right margin, but never below four times the font size, so a block near the
  // page edge still gets a usable width.
  const double available = larger(page_width - left - kLineRightMargin, 4 * e.font_size);
  const double target = width > 1 ? smaller(width, available) : available;
  double widest = 0;
  for (const std::string& line : e.old_lines)
    widest = larger(widest, measure_text_width_cached(e.base_font, line, fonts, e.font_name, plan.size));
  // Two percent of slack over the widest old line keeps unchanged text from wrapping differently.
  // With a block width of 200, a widest line of 210 and 400 available, the result is 214.2.
  return larger(target, smaller(1.02 * widest, available));
}

void count_unchanged_ends(const BlockEdit& e, BlockPlan& plan) {
  const std::size_t old_count = e.old_lines.size(), new_count = plan.new_lines.size();
  const std::size_t shorter = std::min(old_count, new_count);
  auto same = [&](std::size_t i, std::size_t j) { return trim_ws(e.old_lines[i]) == trim_ws(plan.new_lines[j]); };
  while (plan.prefix < shorter && same(plan.prefix, plan.prefix)) ++plan.prefix;
  if (e.mode != "reflow" || plan.transformed || old_count == new_count) return;
  // The bound on the sum stops one line from counting in both ends. Old A B C against new A X Y C
  // gives prefix 1 and suffix 1, so B is replaced by X and Y.
  while (plan.prefix + plan.suffix < shorter && same(old_count - 1 - plan.suffix, new_count - 1 - plan.suffix))
    ++plan.suffix;
}

Point line_origin(const BlockEdit& e, const BlockPlan& plan, std::size_t i) {
  auto origin_of = [&](const OldLineGeom& g) {
    return plan.transformed ? Point{g.x, g.y} : Point{g.raw_x, g.raw_y};
  };
  // A located line keeps its own place; the estimates below serve the others, including new lines
  // past the old count.
  if (i < plan.geoms.size() && plan.geoms[i]) return origin_of(*plan.geoms[i]);
  Point base{e.raw_x, e.raw_y};
  if (plan.kept) {
    const double n = static_cast<double>(std::max<std::size_t>(plan.kept->line_texts.size(), 1));
    base = {plan.kept->x, plan.kept->y + 0.21 * plan.kept->font_size + (n - 1) * plan.distance};
  }
  const auto first = std::find_if(plan.geoms.begin(), plan.geoms.end(), [](const auto& g) { return g.has_value(); });
  if (first != plan.geoms.end()) base = origin_of(**first);
  return {base.x, base.y - static_cast<double>(i) * plan.distance};
}

std::size_t edit_block(Document& doc, std::size_t page_index, const BlockEdit& e, const Document& backup) {
  const double leading = leading_of(e);
  FontTable fonts = page_content_fonts(doc, checked_page_object(doc, page_index));
  const PageLayout layout = read_layout(doc, page_index);
  BlockPlan plan;
  if (const TextBlock* b = block_of(layout, e.old_lines); b && is_transformed_block(*b)) plan.kept = b;
  plan.geoms = locate_old_lines(layout, e.old_lines);
  // Catches transformed text even when no whole block matched: one line whose raw and page origins
  // differ by more than 0.25 is enough.
  plan.transformed = plan.kept || std::any_of(plan.geoms.begin(), plan.geoms.end(), [](const auto& g) {
                       return g && (std::abs(g->raw_x - g->x) > 0.25 || std::abs(g->raw_y - g->y) > 0.25);
                     });

  std::string flat(e.new_text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  // Runs before wrapping and writing, which both use this font table to measure and encode the new
  // text.
  if (!blank(flat))
    cover_text(doc, page_index, e.font_name, flat, fonts, std::nullopt,
               e.base_font.empty() ? std::nullopt : std::optional(e.base_font));

  plan.size = plan.kept ? plan.kept->font_size : e.font_size;
  plan.distance = !plan.kept ? leading : plan.kept->leading > 0.1 ? plan.kept->leading : 1.2 * plan.kept->font_size;
  plan.new_lines = new_lines_of(e, plan, fonts, wrap_width(doc, page_index, e, plan, fonts));
  count_unchanged_ends(e, plan);

  const std::size_t old_count = e.old_lines.size(), new_count = plan.new_lines.size();
  const bool equal = old_count == new_count;
  // A line that needs no removal also counts as cleared, so a false entry means exactly one thing:
  // its removal failed.
  std::vector<bool> changed(old_count, false), cleared(old_count, false);
  // With equal counts lines are compared in pairs, so an unchanged line in the middle stays
  // untouched. Otherwise the whole stretch between prefix and suffix is replaced.
  for (std::size_t i = 0; i < old_count; ++i)
    changed[i] = equal ? trim_ws(e.old_lines[i]) != trim_ws(plan.new_lines[i])
                       : i >= plan.prefix && i < old_count - plan.suffix;
  if (equal && std::none_of(changed.begin(), changed.end(), [](bool c) { return c; })) return 1;

  std::size_t processed = 0, removed = 0;
  for (std::size_t i = 0; i < old_count; ++i) {
    if (!changed[i] || blank(e.old_lines[i])) {
      cleared[i] = true;
      continue;
    }
    ++processed;
    const auto& g = plan.geoms[i];
    // Removal works with raw coordinates even in a transformed block. A line without geometry is
    // estimated from the block's origin: the third line under 700 at leading 12 is sought at 676.
    const double x = g ? g->raw_x : e.raw_x, y = g ? g->raw_y : e.raw_y - static_cast<double>(i) * leading;
    if (remove_line(doc, page_index, e, e.old_lines[i], g, x, y)) {
      cleared[i] = true;
      ++removed;
    }
  }
  if (processed > 0 && removed == 0 && new_count <= old_count)
    return overlay_fallback(doc, page_index, e, layout, fonts);
  // Writing the rest would leave the old line under its replacement.
  if (equal && std::find(cleared.begin(), cleared.end(), false) != cleared.end()) {
    // Some lines may already be gone, so the snapshot is put back before the caller sees the
    // exception.
    doc = backup;
    throw PdfError::other("original text could not be removed; block replacement was not applied");
  }

  std::vector<PageRect> boxes;
  // Restricted to lines that were really replaced, so scanned words under unchanged lines stay.
  for (std::size_t i = 0; i < old_count; ++i)
    if (changed[i] && cleared[i] && plan.geoms[i])
      boxes.insert(boxes.end(), plan.geoms[i]->invisible_boxes.begin(), plan.geoms[i]->invisible_boxes.end());
  erase_scanned_words(doc, page_index, boxes);

  // An empty replacement is a plain deletion and ends here. It reports at least 1, even when the
  // old lines were all blank and nothing had to be removed.
  if (new_count == 0) return std::max<std::size_t>(removed, 1);
  const std::size_t n = std::max<std::size_t>(
      std::count_if(e.old_lines.begin(), e.old_lines.end(), [](const std::string& l) { return !blank(l); }), 1);
  const bool over_scan = std::any_of(plan.geoms.begin(), plan.geoms.end(),
                                     [](const auto& g) { return g && !g->invisible_boxes.empty(); });
  if (e.mode == "reflow" && !plan.transformed && !over_scan && new_count != n) {
    // Half a leading under the last old baseline: 700 with three lines at leading 12 gives 670.
    double threshold = e.raw_y - (static_cast<double>(n) - 1) * leading - 0.5 * leading;
    if (plan.suffix > 0) {
      const std::size_t at = old_count - plan.suffix;
      const auto& g = plan.geoms[at];
      // Unchanged last lines must move along with what follows, so the limit rises to half a
      // leading above the first of them.
      threshold = (g ? g->raw_y : e.raw_y - static_cast<double>(at) * leading) + 0.5 * leading;
    }
    // Three old lines becoming five at leading 12 pass 24, and fewer lines pass a negative amount.
    // This comes before the new text is appended, as lines reaching below the limit would
    // otherwise be moved too.
    shift_content_below(doc, page_index, threshold,
                        (static_cast<double>(new_count) - static_cast<double>(n)) * leading);
  }

  Writer w;
  w.content = "q\n" + rgb_operands(e.color) + " rg\n";
  if (equal) {
    for (std::size_t i = 0; i < new_count; ++i) {
      if (!changed[i] || !cleared[i] || blank(plan.new_lines[i])) continue;
      const Point at = line_origin(e, plan, i);
      write_line(w, plan.new_lines[i], at.x, at.y, fonts, e.font_name, plan.size, true);
    }
  } else {
    // If the new text only adds lines at the end, prefix equals the old count and line_origin
    // extrapolates the start from its base.
    const Point start = line_origin(e, plan, plan.prefix);
    for (std::size_t j = plan.prefix; j < new_count - plan.suffix; ++j)
      if (!blank(plan.new_lines[j]))
        write_line(w, plan.new_lines[j], start.x,
                   start.y - static_cast<double>(j - plan.prefix) * plan.distance, fonts, e.font_name, plan.size,
                   true);
  }
  // Reached when the remaining new lines are blank or there are none, as when lines were only
  // deleted; the removal alone then decides the result.
  if (!w.wrote) return removed > 0 ? 1 : 0;
  append_written(doc, page_index, w);
  return 1;
}

}  // namespace

std::size_t replace_block_text(Document& doc, std::size_t page_index, const BlockEdit& edit) {
  // A full copy taken before any edit, since edit_block changes the document step by step and
  // needs an untouched state to return to.
  const Document backup = doc;
  return edit_block(doc, page_index, edit, backup);
}

}  // namespace quira::text_edit
