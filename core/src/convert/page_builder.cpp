#include "convert/page_builder.h"

#include <set>

#include <fmt/format.h>

#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "content/text_stamp.h"
#include "convert/import_text.h"
#include "pdf/diag.h"
#include "pdf/error.h"

namespace quira::convert {

namespace {

constexpr double kLeading = 1.2;

bool needs_fallback(char32_t c) {
  return c >= 0x20 && !content::code_for_char(content::StandardFont::Helvetica, c);
}

bool any_fallback(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (needs_fallback(import_text::next_char(text, pos))) return true;
  return false;
}

// The lines of a run as TextBlock splits them: at LF, one CR before each
// dropped, a final LF opening no line.
std::vector<std::string_view> run_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    const std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

void append_hex(std::string& out, unsigned value, int digits) {
  out += fmt::format("{:0{}X}", value, digits);
}

}  // namespace

PdfError too_many_pages() {
  return PdfError::other(fmt::format("The converted document would have more than {} pages", kMaxImportPages));
}

PageBuilder::PageBuilder(const ImportControl& control) : control_(control), doc_(Document::create()) {}

std::size_t PageBuilder::add_page(double width, double height) {
  if (control_.cancelled && control_.cancelled()) throw PdfError::other("Conversion cancelled");
  if (runs_.size() >= kMaxImportPages) throw too_many_pages();
  const ObjectId page = doc_.add_page(width, height);
  pages_.push_back(page);
  runs_.emplace_back();
  doc_.get_object_mut(page)->dict_if()->set("Resources", PdfObject::dict({{"Font", PdfObject::dict({})}}));
  if (control_.page_done) control_.page_done(runs_.size());
  return runs_.size() - 1;
}

void PageBuilder::add_text(std::string_view utf8, double x, double y, double font_size, const TextStyle& style) {
  if (runs_.empty()) throw PdfError::invalid_page_index(0, 0);
  auto [font, added] = fonts_.try_emplace(style.font);
  if (added) font->second = doc_.add_object(content::to_font_dict(style.font));
  PdfObject* page = doc_.get_object_mut(pages_.back());
  page->get_mut("Resources")->get_mut("Font")->dict_if()->set(content::resource_name(style.font),
                                                              PdfObject::reference(font->second));
  runs_.back().push_back(Run{import_text::lossy_utf8(utf8), x, y, font_size, style});
}

void PageBuilder::add_content(std::string content) {
  if (runs_.empty()) throw PdfError::invalid_page_index(0, 0);
  Run drawing;
  drawing.text = "q\n" + std::move(content) + "Q\n";
  drawing.drawing = true;
  runs_.back().push_back(std::move(drawing));
}

// One subset of the fallback face for every character the pages need from
// it, embedded on the first page that uses it and shared by the rest.
void PageBuilder::write_fallback_font() {
  std::set<char32_t> wanted;
  std::optional<std::size_t> first_page;
  for (std::size_t page = 0; page < runs_.size(); ++page) {
    for (const Run& run : runs_[page]) {
      if (run.drawing) continue;
      for (std::size_t pos = 0; pos < run.text.size();) {
        const char32_t c = import_text::next_char(run.text, pos);
        if (!needs_fallback(c)) continue;
        wanted.insert(c);
        if (!first_page) first_page = page;
      }
    }
  }
  if (wanted.empty()) return;
  std::string text;
  for (char32_t c : wanted) import_text::append_utf8(text, c);

  fallback_map_.emplace();
  try {
    const auto search = control_.fallback_fonts ? *control_.fallback_fonts : text_edit::default_cid_font_search();
    fonts::CidEmbedResult embedded =
        text_edit::embed_cid_fallback_for_text(doc_, text, *first_page, "Helvetica", std::nullopt, search);
    *fallback_map_ = std::move(embedded.char_map);
    fallback_resource_ = embedded.resource_name;
  } catch (const PdfError& e) {
    if (e.kind() != PdfError::Kind::Other) throw;
    diag::warn("quira_core::convert",
               fmt::format("no fallback face for text beyond WinAnsiEncoding ({}); drawn as '?'", e.what()));
  }
  for (char32_t c : wanted)
    if (!fallback_map_->contains(c) || fallback_map_->at(c) == 0)
      diag::warn("quira_core::convert",
                 fmt::format("no face shows U+{:04X}; drawn as '?'", static_cast<std::uint32_t>(c)));
  if (fallback_resource_.empty()) return;

  const PdfObject* fonts = doc_.get_object(pages_[*first_page])->get("Resources")->get("Font");
  const PdfObject font_ref = *fonts->get(fallback_resource_);
  for (std::size_t page = *first_page + 1; page < runs_.size(); ++page) {
    bool uses = false;
    for (const Run& run : runs_[page]) uses = uses || (!run.drawing && any_fallback(run.text));
    if (uses) doc_.get_object_mut(pages_[page])->get_mut("Resources")->get_mut("Font")->dict_if()->set(
        fallback_resource_, font_ref);
  }
}

// A run with characters beyond WinAnsiEncoding: one text object whose
// segments switch between Helvetica and the fallback face.
std::string PageBuilder::compose_run(const Run& run) const {
  const std::string size = content::format_number(run.size);
  const std::string helvetica = content::resource_name(run.style.font);
  std::string out = fmt::format("q\n{} {} {} rg\nBT\n", content::format_number(run.style.color[0]),
                                content::format_number(run.style.color[1]), content::format_number(run.style.color[2]));
  out += fmt::format("/{} {} Tf\n{} TL\n{} {} Td\n", helvetica, size, content::format_number(run.size * kLeading),
                     content::format_number(run.x), content::format_number(run.y));
  bool in_fallback = false;
  bool first_line = true;
  for (std::string_view line : run_lines(run.text)) {
    if (!first_line) out += "T*\n";
    first_line = false;
    std::string segment;
    auto flush = [&] {
      if (!segment.empty()) out += "<" + segment + "> Tj\n";
      segment.clear();
    };
    for (std::size_t pos = 0; pos < line.size();) {
      const char32_t c = import_text::next_char(line, pos);
      std::optional<std::uint16_t> cid;
      if (needs_fallback(c) && !fallback_resource_.empty()) {
        auto found = fallback_map_->find(c);
        if (found != fallback_map_->end() && found->second != 0) cid = found->second;
      }
      if (cid.has_value() != in_fallback) {
        flush();
        in_fallback = cid.has_value();
        out += fmt::format("/{} {} Tf\n", in_fallback ? fallback_resource_ : helvetica, size);
      }
      if (cid) {
        append_hex(segment, *cid, 4);
      } else {
        const auto code = needs_fallback(c) ? std::optional<std::uint8_t>('?')
                                            : c < 0x20 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(c))
                                                       : content::code_for_char(run.style.font, c);
        append_hex(segment, *code, 2);
      }
    }
    flush();
  }
  out += "ET\nQ\n";
  return out;
}

Document PageBuilder::finish() && {
  write_fallback_font();
  for (std::size_t page = 0; page < runs_.size(); ++page) {
    std::string stream;
    for (const Run& run : runs_[page]) {
      if (run.drawing) {
        stream += run.text;
        continue;
      }
      if (fallback_map_ && any_fallback(run.text)) {
        stream += compose_run(run);
        continue;
      }
      content::TextBlock block;
      block.text = run.text;
      block.x = run.x;
      block.y = run.y;
      block.font_size = run.size;
      block.font = run.style.font;
      block.color = run.style.color;
      stream += block.to_content_stream_with_font(content::resource_name(run.style.font));
    }
    runs_[page].clear();
    runs_[page].shrink_to_fit();
    const ObjectId contents = doc_.add_object(PdfObject::stream({}, Bytes(stream.begin(), stream.end())));
    doc_.get_object_mut(pages_[page])->dict_if()->set("Contents", PdfObject::reference(contents));
  }
  return std::move(doc_);
}

}  // namespace quira::convert
