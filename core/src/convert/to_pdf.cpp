/*
 * Builds new PDF documents from plain text or from image files. Text goes through two stages: each
 * source line is wrapped into output lines of limited byte length, then the output lines are dealt
 * out to pages of a fixed line count. Images take one page each, sized from their pixels unless
 * the options give a size, and the builder class appends those pages to the first one's document.
 * Page limits are checked while the work goes on, so oversized input stops early.
 */
#include "convert/to_pdf.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "content/image_embed.h"
#include "content/image_file.h"
#include "convert/import_text.h"
#include "pages/page_ops.h"
#include "pdf/error.h"

namespace quira::convert {

namespace {

// Pieces of at most `capacity` bytes, cut at character boundaries.
std::vector<std::string_view> fitting_pieces(std::string_view word, std::uint64_t capacity) {
  std::vector<std::string_view> pieces;
  // Each round removes at least one whole character, so the loop ends. With a capacity of 2, a
  // three-byte character has no boundary that fits and becomes a piece of its own, over the limit.
  while (word.size() > capacity) {
    std::size_t cut = import_text::boundary_at_or_before(word, static_cast<std::size_t>(capacity));
    if (cut == 0) {  // one character wider than the line
      std::size_t pos = 0;
      import_text::next_char(word, pos);
      cut = pos;
    }
    pieces.push_back(word.substr(0, cut));
    word.remove_prefix(cut);
  }
  if (!word.empty()) pieces.push_back(word);
  return pieces;
}

// Output lines a page takes, from the page height and the leading.
std::uint64_t lines_per_page(const TextToPdfOptions& options) {
  // With the default options this is (792 - 144) / (1.2 * 12) = 45 lines.
  return import_text::saturating_count((options.page_height - 2 * options.margin) /
                                       (options.line_spacing * options.font_size));
}

bool past_page_limit(std::size_t lines, std::uint64_t per_page) {
  // Rounds up without adding to the line count: at 45 lines a page, 45 lines need one page and 46
  // need two. A per_page of 0 passes here, and text_to_pdf reports it with its own error.
  return per_page > 0 && lines > 0 && (lines - 1) / per_page + 1 > kMaxImportPages;
}

constexpr std::size_t kTabStop = 8;

// The line with each tab widened to the next stop, CRs dropped: a text file
// lines its columns up that way, and neither draws a glyph.
std::string with_tabs_expanded(std::string_view line) {
  std::string out;
  std::size_t column = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t at = pos;
    const char32_t c = import_text::next_char(line, pos);
    if (c == '\r') continue;
    if (c == '\t') {
      // Columns count characters, not bytes. After "ab" a tab adds 6 spaces, and at column 8 it
      // adds a full 8.
      const std::size_t spaces = kTabStop - column % kTabStop;
      out.append(spaces, ' ');
      column += spaces;
      continue;
    }
    out.append(line.substr(at, pos - at));
    ++column;
  }
  return out;
}

// The line cut into its white-space runs and words, in order: gaps[i]
// stands before words[i]; `tail` is what follows the last word.
struct SpacedWords {
  std::vector<std::string_view> gaps, words;
  std::string_view tail;
};

SpacedWords spaced_words(std::string_view line) {
  SpacedWords out;
  std::size_t run_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t at = pos;
    const bool space = import_text::is_white_space(import_text::next_char(line, pos));
    // True when the kind of run changes. The scan starts as if in white space, so a line that
    // begins with a word first stores an empty gap, and each word has a gap at its own index.
    if (space == in_word) {
      (in_word ? out.words : out.gaps).push_back(line.substr(run_start, at - run_start));
      run_start = at;
      in_word = !space;
    }
  }
  (in_word ? out.words : out.gaps).push_back(line.substr(run_start));
  // A line that ends outside a word has one gap too many; moving it to the tail makes both lists
  // equally long again. An empty line ends here with no words and an empty tail.
  if (!in_word) {
    out.tail = out.gaps.back();
    out.gaps.pop_back();
  }
  return out;
}

images::Image read_image(ByteView bytes) {
  // The length is tested first, so a short or empty file reaches the error below instead of a read
  // past its end.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return images::Image::from_jpeg(Bytes(bytes.begin(), bytes.end()));
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47)
    return images::Image::from_png(bytes);
  throw PdfError::other("Unsupported image format. Only JPEG and PNG are supported.");
}

}  // namespace

std::uint64_t line_capacity(const TextToPdfOptions& options) {
  return import_text::saturating_count((options.page_width - 2 * options.margin) / (0.5 * options.font_size));
}

void wrap_keeping_spaces(std::string_view source, std::uint64_t capacity, std::vector<std::string>& out) {
  // The words and gaps are views into this string, so it must outlive them.
  const std::string line = with_tabs_expanded(source);
  const SpacedWords parts = spaced_words(line);
  std::string current;
  for (std::size_t i = 0; i < parts.words.size(); ++i) {
    const std::vector<std::string_view> pieces = fitting_pieces(parts.words[i], capacity);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      // The white space before a word stays, but where the line breaks.
      const std::string_view before = k == 0 ? parts.gaps[i] : std::string_view{};
      const bool fits = current.size() + before.size() + pieces[k].size() <= capacity;
      // On an empty line the word goes in even when its indentation does not fit, and the
      // indentation is then dropped. With a capacity of 5, "ab  cdef" needs 8 bytes, so "ab" is
      // pushed and "cdef" starts the next line without the two spaces.
      if (current.empty() || fits) {
        if (fits) current += before;
        current += pieces[k];
      } else {
        out.push_back(std::move(current));
        current = pieces[k];
      }
    }
  }
  if (current.size() + parts.tail.size() <= capacity) current += parts.tail;
  out.push_back(std::move(current));
}

void wrap_words(std::string_view line, std::uint64_t capacity, std::vector<std::string>& out) {
  std::string current;
  for (std::string_view word : import_text::split_words(line)) {
    for (std::string_view piece : fitting_pieces(word, capacity)) {
      if (current.empty()) {
        current = piece;
      } else if (current.size() + 1 + piece.size() <= capacity) {
        // Pieces of one cut word never meet here with a space between them: the cut was made
        // because the next character no longer fitted.
        current += ' ';
        current += piece;
      } else {
        out.push_back(std::move(current));
        current = piece;
      }
    }
  }
  out.push_back(std::move(current));
}

Document text_to_pdf(std::string_view text, const TextToPdfOptions& options, const ImportControl& control) {
  const std::string valid = import_text::lossy_utf8(text);
  const std::uint64_t capacity = line_capacity(options);
  const std::uint64_t per_page = lines_per_page(options);

  std::vector<std::string> lines;
  if (capacity == 0) {
    lines.push_back(valid);
  } else {
    std::string_view rest = valid;
    for (;;) {
      const std::size_t end = rest.find('\n');
      wrap_keeping_spaces(rest.substr(0, end), capacity, lines);
      // Tested after each source line, so a huge text fails before all of it is wrapped.
      if (past_page_limit(lines.size(), per_page)) throw too_many_pages();
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  // Has to come before the page loop, which advances by per_page and would not move at 0.
  if (per_page == 0) throw PdfError::other("Page too small for text");

  PageBuilder builder(control);
  const double leading = options.line_spacing * options.font_size;
  for (std::size_t first = 0; first < lines.size(); first += per_page) {
    builder.add_page(options.page_width, options.page_height);
    // The first baseline lies one font size below the top margin: 792 - 72 - 12 = 708 by default.
    double y = options.page_height - options.margin - options.font_size;
    const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>(lines.size(), first + per_page));
    for (std::size_t i = first; i < last; ++i, y -= leading) builder.add_text(lines[i], options.margin, y, options.font_size);
    if (per_page > lines.size()) break;  // first + per_page would overflow
  }
  return std::move(builder).finish();
}

Document image_to_pdf(ByteView bytes, const ImageToPdfOptions& options) {
  const images::Image image = read_image(bytes);
  if (!std::isfinite(options.dpi) || options.dpi <= 0) throw PdfError::other("Invalid image resolution");
  const double margins = 2 * options.margin;
  double width = options.page_width.value_or(image.width * 72.0 / options.dpi + margins);
  double height = options.page_height.value_or(image.height * 72.0 / options.dpi + margins);
  double scale = 1;
  // Only derived sides are limited, and both use the smaller factor to keep their proportion:
  // 20000 by 10000 points gives 0.72 and a page of 14400 by 7200.
  if (!options.page_width && width > kMaxImagePageSide) scale = std::min(scale, kMaxImagePageSide / width);
  if (!options.page_height && height > kMaxImagePageSide) scale = std::min(scale, kMaxImagePageSide / height);
  if (!options.page_width) width *= scale;
  if (!options.page_height) height *= scale;

  Document doc = Document::create();
  doc.add_page(width, height);
  const ObjectId id = images::embed_image(doc, image);
  images::place_image(doc, 0, id, {options.margin, options.margin, width - margins, height - margins}, image.width,
                      image.height);
  return doc;
}

Document images_to_pdf(const std::vector<Bytes>& images, const ImageToPdfOptions& options,
                       const ImportControl& control) {
  if (images.size() > kMaxImportPages) throw too_many_pages();
  ImagePagesBuilder builder(options, control);
  for (const Bytes& image : images) builder.add_image(image);
  return std::move(builder).finish();
}

ImagePagesBuilder::ImagePagesBuilder(const ImageToPdfOptions& options, ImportControl control)
    : options_(options), control_(std::move(control)) {}

void ImagePagesBuilder::add_image(ByteView image) {
  if (control_.cancelled && control_.cancelled()) throw PdfError::other("Conversion cancelled");
  if (pages_ >= kMaxImportPages) throw too_many_pages();
  // May throw, so it runs before doc_ and pages_ change; a bad image leaves the builder as it was.
  Document page = image_to_pdf(image, options_);
  if (doc_) {
    merge::append_document_pages(*doc_, page);
  } else {
    doc_ = std::move(page);
  }
  ++pages_;
  // The callback gets the number of pages finished, starting at 1.
  if (control_.page_done) control_.page_done(pages_);
}

Document ImagePagesBuilder::finish() && {
  if (!doc_) throw PdfError::other("No images provided");
  return std::move(*doc_);
}

}  // namespace quira::convert
