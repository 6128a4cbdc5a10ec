// The pages an importer builds: pages added under the import's page limit
// and cancel check, text and drawing gathered per page and written as one
// content stream per page (each standard font registered once for the
// document; characters WinAnsiEncoding lacks drawn in composite subsets of
// installed faces shared by the pages), and the controls a batch passes in.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/fallback_text.h"
#include "content/page_fonts.h"
#include "pdf/document.h"
#include "text_edit/edit_fonts.h"

namespace quira::convert {

// Pages of one converted document: far above any real input, and what keeps
// a file of a million blank lines from building a million page objects.
inline constexpr std::size_t kMaxImportPages = 100'000;

struct ImportControl {
  // Asked before every page; true ends the import with "Conversion cancelled".
  std::function<bool()> cancelled;
  // Told the number of pages built so far, after each page.
  std::function<void(std::size_t)> page_done;
  // Where fontconfig looks for the fallback faces: the search's fontconfig
  // folders when it names some, else its folders; none: the machine's set-up.
  std::optional<text_edit::CidFontSearch> fallback_fonts;
};

// PdfError::Other "The converted document would have more than 100000 pages".
PdfError too_many_pages();

struct TextStyle {
  content::StandardFont font = content::StandardFont::Helvetica;
  std::array<double, 3> color{0, 0, 0};
};

class PageBuilder {
 public:
  explicit PageBuilder(const ImportControl& control);

  // Adds a page (the later text goes on it) and returns its index. Throws
  // "Conversion cancelled" or too_many_pages(); nothing is added then.
  std::size_t add_page(double width, double height);
  // Text with its first baseline at (x, y), lines split at LF (a CR before
  // it dropped) on a leading of 1.2 × size: what add_text of text_stamp
  // draws (black Helvetica by default), gathered for the page's one stream.
  void add_text(std::string_view utf8, double x, double y, double font_size, const TextStyle& style = {});
  // Content drawn after what the page holds so far, in its own q…Q.
  void add_content(std::string content);
  // Writes every page's content and returns the document. Errors of the
  // text (non-finite numbers) or of the fallback embedding pass through.
  Document finish() &&;

 private:
  struct Run {
    std::string text;  // UTF-8, or the content itself when `drawing`
    double x = 0, y = 0, size = 0;
    TextStyle style;
    bool drawing = false;
  };
  // Whether the run has characters its standard font cannot encode.
  static bool any_fallback(const Run& run) { return !content::chars_beyond(run.style.font, run.text).empty(); }
  void write_fallback_fonts();
  std::string compose_run(const Run& run) const;

  const ImportControl& control_;
  Document doc_;
  std::map<content::StandardFont, ObjectId> fonts_;  // font objects, made on first use
  // The pages added, in order: asking the document would walk its page
  // tree again after every page, quadratic in a long import.
  std::vector<ObjectId> pages_;
  std::vector<std::vector<Run>> runs_;  // per page
  // The faces that draw what the standard fonts cannot, shared by the pages.
  std::vector<content::FallbackFace> fallback_faces_;
};

}  // namespace quira::convert
