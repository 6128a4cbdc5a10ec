/*
 * Gathers text and drawing for each page in memory and turns them into content streams at the end.
 * add_page opens a page, and add_text and add_content append runs to the newest one, so an earlier
 * page can't be added to again. finish() must come last: the characters of all pages have to be
 * known before the fallback faces can be embedded as one shared subset. pages_ and runs_ grow
 * together, and one index names the same page in both.
 */
#include "convert/page_builder.h"


#include <fmt/format.h>

#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "content/text_stamp.h"
#include "convert/import_text.h"
#include "pdf/diag.h"
#include "pdf/error.h"

namespace quira::convert {

namespace {

// Line spacing as a multiple of the font size: 10 pt text gets 12 TL in compose_run. It has to
// agree with the spacing of TextBlock, or runs with fallback characters would be spaced
// differently from the others.
constexpr double kLeading = 1.2;

// The lines of a run as TextBlock splits them: at LF, one CR before each
// dropped, a final LF opening no line.
std::vector<std::string_view> run_lines(std::string_view text) {
  // The views point into text, which has to outlive them. "a\r\n\nb" gives "a", "" and "b"; empty
  // text gives no lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    // The test end > start keeps text[end - 1] inside this line; for a line feed at offset 0 it
    // would read before the text.
    const std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

// Where the importer looks for fallback faces: the folders a caller gave,
// else the machine's fontconfig set-up.
content::FallbackSearch fallback_search(const ImportControl& control) {
  if (!control.fallback_fonts) return {};
  const text_edit::CidFontSearch& search = *control.fallback_fonts;
  if (search.system.use_fontconfig && !search.system.fontconfig_dirs.empty()) return {search.system.fontconfig_dirs};
  return {search.dirs};
}

}  // namespace

PdfError too_many_pages() {
  return PdfError::other(fmt::format("The converted document would have more than {} pages", kMaxImportPages));
}

// Holds control by reference, and finish() still reads it for the fallback folders, so the
// caller's object must outlive the builder.
PageBuilder::PageBuilder(const ImportControl& control) : control_(control), doc_(Document::create()) {}

std::size_t PageBuilder::add_page(double width, double height) {
  // Both checks run before the document is touched, so a throw here leaves pages_, runs_ and the
  // document in step.
  if (control_.cancelled && control_.cancelled()) throw PdfError::other("Conversion cancelled");
  if (runs_.size() >= kMaxImportPages) throw too_many_pages();
  const ObjectId page = doc_.add_page(width, height);
  pages_.push_back(page);
  runs_.emplace_back();
  // Each page gets its own Font dictionary here, because add_text and write_fallback_fonts reach
  // into it without a null check.
  doc_.get_object_mut(page)->dict_if()->set("Resources", PdfObject::dict({{"Font", PdfObject::dict({})}}));
  if (control_.page_done) control_.page_done(runs_.size());
  return runs_.size() - 1;
}

void PageBuilder::add_text(std::string_view utf8, double x, double y, double font_size, const TextStyle& style) {
  if (runs_.empty()) throw PdfError::invalid_page_index(0, 0);
  // The font object is made once per document, but the entry in the page's Font dictionary is set
  // on every call, since a new page starts with none.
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
  // The content has to end in white space, or its last operator would run together with the
  // closing Q.
  drawing.text = "q\n" + std::move(content) + "Q\n";
  drawing.drawing = true;
  runs_.back().push_back(std::move(drawing));
}

// One subset of each fallback face for every character the pages need from
// it, embedded on the first page that uses one and shared by the rest.
void PageBuilder::write_fallback_fonts() {
  // Each character is kept once, in order of first use. Pages are walked in order, so first_page
  // ends up as the earliest page that needs a fallback face.
  std::u32string wanted;
  std::optional<std::size_t> first_page;
  for (std::size_t page = 0; page < runs_.size(); ++page) {
    for (const Run& run : runs_[page]) {
      if (run.drawing) continue;
      for (char32_t c : content::chars_beyond(run.style.font, run.text)) {
        if (wanted.find(c) == std::u32string::npos) wanted.push_back(c);
        if (!first_page) first_page = page;
      }
    }
  }
  if (wanted.empty()) return;
  fallback_faces_ = content::embed_fallback_faces(doc_, *first_page, wanted, content::StandardFont::Helvetica,
                                                  fallback_search(control_));
  for (char32_t c : wanted)
    if (!content::face_for(fallback_faces_, c))
      diag::warn("quira_core::convert",
                 fmt::format("no face shows U+{:04X}; drawn as '?'", static_cast<std::uint32_t>(c)));

  const PdfObject* fonts = doc_.get_object(pages_[*first_page])->get("Resources")->get("Font");
  for (const content::FallbackFace& face : fallback_faces_) {
    const PdfObject font_ref = *fonts->get(face.resource_name);
    // The first page has its entries from embed_fallback_faces already. A later page with any
    // fallback character gets a reference to every face, even one it doesn't draw with.
    for (std::size_t page = *first_page + 1; page < runs_.size(); ++page) {
      bool uses = false;
      for (const Run& run : runs_[page]) uses = uses || (!run.drawing && any_fallback(run));
      if (uses)
        doc_.get_object_mut(pages_[page])->get_mut("Resources")->get_mut("Font")->dict_if()->set(face.resource_name,
                                                                                                font_ref);
    }
  }
}

// A run with characters beyond its font's encoding: one text object whose
// lines switch between the standard font and the fallback faces.
std::string PageBuilder::compose_run(const Run& run) const {
  const std::string size = content::format_number(run.size);
  const std::string standard = content::resource_name(run.style.font);
  std::string out = fmt::format("q\n{} {} {} rg\nBT\n", content::format_number(run.style.color[0]),
                                content::format_number(run.style.color[1]), content::format_number(run.style.color[2]));
  // TL sets the step that T* takes, so lines after the first need no coordinates: from y 700 at
  // size 10, the second baseline is at 688.
  out += fmt::format("/{} {} Tf\n{} TL\n{} {} Td\n", standard, size, content::format_number(run.size * kLeading),
                     content::format_number(run.x), content::format_number(run.y));
  bool first_line = true;
  for (std::string_view line : run_lines(run.text)) {
    if (!first_line) out += "T*\n";
    first_line = false;
    out += content::show_with_fallback(line, run.style.font, standard, size, fallback_faces_);
  }
  out += "ET\nQ\n";
  return out;
}

Document PageBuilder::finish() && {
  // Must come before the loop: it reads the runs that the loop frees, and the loop needs
  // fallback_faces_ to choose how a run is written.
  write_fallback_fonts();
  for (std::size_t page = 0; page < runs_.size(); ++page) {
    std::string stream;
    for (const Run& run : runs_[page]) {
      if (run.drawing) {
        stream += run.text;
        continue;
      }
      if (!fallback_faces_.empty() && any_fallback(run)) {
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
    // The page's text is now in stream, so its runs are released page by page instead of being
    // held until the whole document is written.
    runs_[page].clear();
    runs_[page].shrink_to_fit();
    const ObjectId contents = doc_.add_object(PdfObject::stream({}, Bytes(stream.begin(), stream.end())));
    doc_.get_object_mut(pages_[page])->dict_if()->set("Contents", PdfObject::reference(contents));
  }
  return std::move(doc_);
}

}  // namespace quira::convert
