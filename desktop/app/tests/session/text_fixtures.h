// Fixtures of the text command tests: pages drawn from literal content
// streams in Helvetica (F1) with optional form XObjects, the oracles' view of
// a file, and the active document's bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pdf/object.h"
#include "session/app_state.h"

namespace quira::app::testing {

// A form XObject resource: its name and its content.
using FormSpec = std::pair<std::string, std::string>;

// One 612 x 792 page per content stream, each with F1 (Helvetica,
// WinAnsiEncoding) and the forms.
Bytes content_pdf(const std::vector<std::string>& page_contents, const std::vector<FormSpec>& forms = {});
// A page without /Contents.
Bytes page_without_contents();
// A content stream line: the text in F1 at 12 points from (72, y).
std::string line_at(double y, const std::string& text);
// The same from (x, y).
std::string text_at(double x, double y, const std::string& text);
// A page's content in two columns whose rows share their baselines: the
// left one reads "An inter- / preter runs / the code.", the word broken at
// the line's end, the right one "Other column / the interpreter / ends here.".
std::string two_columns_with_a_broken_word();

// pdftotext of a file with extra options, to standard output; fails the
// test when the program is missing.
std::string pdftotext(const std::string& path, const std::string& options = "");
// The words of `pdftotext -bbox`: text with xMin, yMin, xMax, yMax (y down).
struct BboxWord {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
// The words of one page (from 1), or of every page when 0.
std::vector<BboxWord> pdftotext_words(const std::string& path, int page = 0);
// `qpdf --check` passes (exit 0, no warnings).
void expect_qpdf_clean(const std::string& path);
// The text `mutool draw -F txt` reads.
std::string mutool_text(const std::string& path);

// The active document as its plain bytes.
Bytes active_bytes(AppState& state);
// The active document written to a file.
std::string save_active(AppState& state, const std::string& path);

// The text with runs of white space folded to one blank and trimmed.
std::string folded(const std::string& text);

}  // namespace quira::app::testing
