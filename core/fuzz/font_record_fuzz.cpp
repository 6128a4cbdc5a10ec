// Font records from arbitrary font programs and ToUnicode streams: the
// record is built for each font kind and a string shown with it is decoded.
// Nothing may crash, and every decoded list must have one entry per
// character. Input: kind byte, 16-bit ToUnicode length, ToUnicode, program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fonts/shown_text.h"
#include "pdf/document.h"

namespace {

using quira::Bytes;
using quira::Dictionary;
using quira::PdfObject;

PdfObject name(const char* n) { return PdfObject::name(n); }

}  // namespace

// Bits of the kind byte are reused: the low two choose the font kind, while the descriptor and
// encoding choices draw on overlapping higher bits, so one byte settles a whole combination. The
// size check keeps the subtractions of 3 below from wrapping.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t kind = data[0];
  // The length is big-endian and cut to what is left, so both ranges stay inside the input. Bytes
  // 1 and 0 ask for 256, but an input of 10 bytes gives 7 to ToUnicode and leaves the program
  // empty.
  const std::size_t tu_len = std::min<std::size_t>(size - 3, data[1] << 8 | data[2]);
  const Bytes to_unicode(data + 3, data + 3 + tu_len);
  const Bytes program(data + 3 + tu_len, data + size);

  quira::Document doc = quira::Document::create();
  auto file = doc.add_object(PdfObject::stream(Dictionary{}, program));
  auto tu = doc.add_object(PdfObject::stream(Dictionary{}, to_unicode));
  static const char* keys[] = {"FontFile", "FontFile2", "FontFile3"};
  // The program's key does not depend on the font kind, so the two may disagree: kind 8 makes a
  // Type1 font with its program under FontFile3, and kind 4 one with FontFile2. Flags comes out as
  // 0, 4, 32 or 36.
  PdfObject descriptor = PdfObject::dict(Dictionary{{"Flags", PdfObject::integer(kind & 0x24)},
                                                    {keys[(kind >> 2) % 3], PdfObject::reference(file)}});
  PdfObject font;
  switch (kind % 4) {
    case 0:
    case 1:
      font = PdfObject::dict(Dictionary{{"Subtype", name(kind % 4 ? "TrueType" : "Type1")},
                                        {"BaseFont", name("Fuzz")},
                                        {"Encoding", name("WinAnsiEncoding")},
                                        {"ToUnicode", PdfObject::reference(tu)},
                                        {"FontDescriptor", descriptor}});
      break;
    case 2:
      // This kind has no descriptor, so the program bytes serve only as the string shown. Widths
      // has one entry and no FirstChar beside it.
      font = PdfObject::dict(Dictionary{{"Subtype", name("Type3")},
                                        {"ToUnicode", PdfObject::reference(tu)},
                                        {"Widths", PdfObject::array({PdfObject::integer(kind)})}});
      break;
    default: {
      PdfObject::Array w;
      // Bytes become integers from -64 to 191. With no inner arrays, W reads as triples of first
      // code, last code and width: 64, 74, 100 gives width 36 to codes 0 to 10. Other bytes give
      // reversed, negative or incomplete ranges.
      for (std::size_t i = 0; i < 12 && i < program.size(); ++i) w.push_back(PdfObject::integer(program[i] - 64));
      PdfObject descendant = PdfObject::dict(Dictionary{
          {"Subtype", name(kind & 0x40 ? "CIDFontType0" : "CIDFontType2")},
          {"W", PdfObject::array(std::move(w))},
          {"CIDSystemInfo", PdfObject::dict(Dictionary{{"Ordering", PdfObject::string(kind & 0x80 ? "Japan1" : "Identity")}})},
          {"FontDescriptor", descriptor}});
      // With bit 0x10 set, the ToUnicode stream also stands as the encoding, and bit 0x20 then has
      // no effect here.
      PdfObject encoding = kind & 0x10 ? PdfObject::reference(tu) : name(kind & 0x20 ? "UniJIS-UCS2-V" : "Identity-H");
      font = PdfObject::dict(Dictionary{{"Subtype", name("Type0")},
                                        {"Encoding", encoding},
                                        {"ToUnicode", PdfObject::reference(tu)},
                                        {"DescendantFonts", PdfObject::array({descendant})}});
    }
  }
  const quira::graphics::PdfFontWidths record = quira::graphics::extract_font_widths(doc, font);
  quira::TextState state;
  // The program's own first bytes double as the string to decode; the cap bounds the work for
  // large inputs.
  const std::size_t shown = std::min<std::size_t>(program.size(), 256);
  auto decoded = quira::graphics::decode_text_string(quira::ByteView(program.data(), shown), record, state);
  const std::size_t n = decoded.text.size();
  if (decoded.advances.size() != n || decoded.codes.size() != n || decoded.glyph_ids.size() != n) std::abort();
  // The step gives 71 keys spread over the range; the last five, from 65802 on, lie beyond 16
  // bits.
  for (std::uint32_t key = 0; key < 70000; key += 997) (void)record.char_width(key);
  (void)record.style_hints();
  return 0;
}
