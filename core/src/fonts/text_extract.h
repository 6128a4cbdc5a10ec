// The plain text of one page: a single scan of the page's content bytes for
// strings and the operators that place them (Tf, Tj, TJ, ', ", text
// positioning and spacing, cm, q, Q, marked content with /ActualText, Do of
// a form), each string decoded with the font selected at that point and
// set apart from the text before it by where it starts: a line break off
// that text's baseline, a space after a word gap. No interpreter and no
// layout: text comes in content order; spans and lines live elsewhere.
#pragma once

#include <cstddef>
#include <string>

#include "fonts/font_decoding.h"
#include "pdf/object.h"

namespace quira {
class Document;
}

namespace quira::text {

// Most text one page yields, in bytes; a real page holds far less, so more
// means hostile content and the rest is dropped.
inline constexpr std::size_t kMaxPageTextBytes = std::size_t{16} << 20;
// Bytes that property-dictionary lookahead may examine per page, per byte of
// content (plus kDictScanAllowance): enough to read every dictionary of real
// content once, and keeps nested or unterminated "<<" from costing quadratic time.
inline constexpr std::size_t kDictScanBytesPerContentByte = 4;
inline constexpr std::size_t kDictScanAllowance = std::size_t{1} << 20;
// Form XObjects nested inside one another that a page's text is read from;
// each form is read at most once per page.
inline constexpr int kMaxFormDepth = 12;
// Graphics states saved by q and not yet restored that the scan keeps;
// deeper nesting is no real content, and the states beyond it are dropped.
inline constexpr std::size_t kMaxSavedStates = 256;

// Document::extract_page_text: InvalidPageIndex for a bad index,
// ObjectNotFound when the page id is not in the table.
std::string extract_page_text(const Document& doc, std::size_t index);
// Empty text unless the page is a dictionary with /Contents; the text of
// the form XObjects it draws is read where they are drawn. Never fails.
std::string extract_text_from_page(const PdfObject& page, const Document& doc);
std::string extract_text_with_fonts(ByteView content, const FontMap& fonts);

// pos is at "(" or "<" and ends after the string (or at the end).
std::string read_literal_string(ByteView content, std::size_t& pos);
std::string read_hex_string(ByteView content, std::size_t& pos);

}  // namespace quira::text
