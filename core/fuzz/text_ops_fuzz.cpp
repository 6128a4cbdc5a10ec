// The text-show operator scans, quote normalisation, the in-place,
// across-operator and font-aware replacements, blanking, shifting and the
// Do-name scan on arbitrary content bytes, with a fixed
// font table of a simple font, a composite one and one without ToUnicode.
// Nothing may crash, ranges must lie inside the input, and the rewrites
// must keep what they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "fonts/font_cache.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "text_edit/blank.h"
#include "text_edit/do_names.h"
#include "text_edit/font_aware.h"
#include "text_edit/replace_across.h"
#include "text_edit/replace_in_stream.h"
#include "text_edit/shift.h"
#include "text_edit/text_ops.h"

namespace {

using quira::PdfObject;

// Runs the text-show scans and rewrites over raw content bytes and aborts when a range or a
// promised result is wrong. The font table is built once and shared by all inputs. The bytes are
// scanned as given and again after quote normalisation; the first operator found then supplies the
// text, font and position for the edits, so these aim at something that exists. Shifting, name
// scanning and plain replacement follow on the raw input alone.
quira::text_edit::FontTable make_fonts() {
  quira::Document doc = quira::Document::create();
  // Code 0x0041 decodes to U+00E9 rather than to "A", while 0x0061 to 0x007A decode to themselves,
  // so codes and text differ for some glyphs only.
  const std::string cmap = "1 beginbfchar <0041> <00E9> endbfchar 1 beginbfrange <0061> <007A> <0061> endbfrange";
  const auto to_unicode = doc.add_object(PdfObject::stream({}, quira::Bytes(cmap.begin(), cmap.end())));
  const auto cid = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                   {"Subtype", PdfObject::name("CIDFontType2")},
                                                   {"BaseFont", PdfObject::name("Cid")},
                                                   {"W", PdfObject::array({PdfObject::integer(65),
                                                                           PdfObject::array({PdfObject::integer(500)})})},
                                                   {"CIDToGIDMap", PdfObject::name("Identity")}}));
  // doc ends when this function returns but the table lives on as a static, so a record must not
  // keep a reference into doc.
  auto record = [&](PdfObject font) {
    return std::make_shared<const quira::graphics::PdfFontWidths>(quira::graphics::build_interpreter_record(doc, font));
  };
  return {
      {"F1", record(PdfObject::dict({{"Subtype", PdfObject::name("Type1")}, {"BaseFont", PdfObject::name("Helvetica")},
                                     {"Encoding", PdfObject::name("WinAnsiEncoding")}}))},
      {"F2", record(PdfObject::dict({{"Subtype", PdfObject::name("Type0")}, {"BaseFont", PdfObject::name("Cid")},
                                     {"Encoding", PdfObject::name("Identity-H")},
                                     {"DescendantFonts", PdfObject::array({PdfObject::reference(cid)})},
                                     {"ToUnicode", PdfObject::reference(to_unicode)}}))},
      {"F3", record(PdfObject::dict({{"Subtype", PdfObject::name("Type1")}, {"BaseFont", PdfObject::name("Unknown")}}))},
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace te = quira::text_edit;
  static const te::FontTable fonts = make_fonts();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string normalized = te::normalize_text_show_ops(input);
  // Only the ' and " operators need rewriting, so input without either byte must come back
  // unchanged.
  if (input.find_first_of("'\"") == std::string_view::npos && normalized != input) std::abort();

  for (std::string_view stream : {input, std::string_view(normalized)}) {
    const auto ops = te::find_decoded_text_ops_from(stream, fonts, "F2");
    std::size_t last_end = 0;
    for (const auto& op : ops) {
      // Decoded operators must be non-empty, in order and without overlap: after one ending at 12,
      // a start of 12 passes and 11 aborts. The find_text_ops loop below does not check order.
      if (op.start < last_end || op.start >= op.end || op.end > stream.size()) std::abort();
      last_end = op.end;
    }
    for (const auto& op : te::find_text_ops(stream))
      if (op.start >= op.end || op.end > stream.size()) std::abort();
    if (ops.empty()) continue;
    const auto& op = ops.front();
    // Takes up to two bytes from a third of the way in: a 6-byte text gives bytes 2 and 3. The
    // offset cannot exceed the size, so substr does not throw, but the cut may split a UTF-8
    // character.
    const std::string needle = op.text.substr(op.text.size() / 3, 2);
    if (auto region = te::locate_region_in_op(op, needle)) {
      if (auto rewritten = te::inplace_rewrite_region(stream, op, *region, "ab", fonts)) {
        if (rewritten->substr(0, op.start) != stream.substr(0, op.start)) std::abort();
      }
      (void)te::inplace_rewrite_region(stream, op, *region, "", fonts);
    }
    (void)te::op_run_end(ops, 0, op.text, op.text);
    const double x = op.matrix[4], y = op.matrix[5];
    if (auto blanked = te::blank_text_ops_at_position(stream, fonts, op.font, 12, x, y, op.text)) {
      if (blanked->substr(0, op.start) != stream.substr(0, op.start)) std::abort();
    }
    // Covers plain Latin, a Hebrew letter followed by Latin, and deletion.
    for (std::string_view new_text : {"ab", "\xD7\xA9x", ""}) {
      const te::FontAwareEdit edit{op.text, new_text, 12, x, y, op.font, {0.5, 0, 1}, "F2"};
      // Text that no font can show is refused with a PdfError.
      try {
        (void)te::replace_text_font_aware(stream, edit, fonts);
        (void)te::replace_operator_run(stream, edit, fonts);
      } catch (const quira::PdfError&) {
      }
    }
  }

  // No position lies below minus infinity, so nothing may move.
  if (te::shift_content_y_below(input, -std::numeric_limits<double>::infinity(), 20) != input) std::abort();
  (void)te::shift_content_y_below(input, 60, 20);
  if (te::scan_form_do_names(input).size() > size / 3 + 1) std::abort();

  // An empty search text must match nothing, not every position.
  if (te::replace_text_in_stream(input, "", "x") != input) std::abort();
  (void)te::replace_text_in_stream(input, "a", "\xC3\xA9");
  (void)te::replace_encoded_in_stream(input, "\x00\x41", "\x00\x42");
  const std::string across = te::replace_text_across_operations(input, "Hello", "Hi");
  // The 8 spare bytes are for the whole result, not for each match: 100 bytes in may give at most
  // 108 out.
  if (across.size() > size + 8) std::abort();
  return 0;
}
