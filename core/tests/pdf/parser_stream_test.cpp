/*
 * Checks how stream objects are read: where their bytes begin and end, and which filters are
 * undone at load. Small cases go through read_stream, which parses a single object; cases that
 * need a cross-reference section, such as indirect lengths, encryption and the decoding budget,
 * build a whole file. A decoded stream loses its /Filter entry, while one left as found keeps both
 * its bytes and /Filter, so most tests check the data and the dictionary together.
 */
#include <gtest/gtest.h>

#include <map>

#include "pdf/byte_fixtures.h"
#include "pdf/parser.h"
#include "pdf/parser_fixtures.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::PdfBuilder;
using testing::find;
using testing::flate;
using testing::read_pdf;
using testing::text;

// Wraps the text as object 1 so that it is parsed as an indirect object. A value that is not a
// stream is reported and replaced by an empty one, so the caller's checks still run.
Stream read_stream(const std::string& object, const parser::ReadLimits& limits = {}) {
  std::string file = "1 0 obj\n" + object;
  Parser parser(as_bytes(file), limits);
  auto [id, value] = parser.parse_indirect_object();
  EXPECT_TRUE(value.is_stream()) << object;
  return value.is_stream() ? value.as_stream() : Stream{};
}

TEST(StreamData, LocatesTheBytes) {
  struct Case {
    std::string object;
    std::string data;
  };
  // /Length is used when endstream follows the counted bytes, with white space allowed between.
  // Otherwise endstream is searched for: lengths 100, 0 and 3 all give the 5 bytes of "hello", and
  // so does a reference that leads nowhere. The search drops line ends before endstream but keeps
  // a plain space, as in "abc ". With no endstream the data runs to the end of the file.
  const Case cases[] = {
      {"<< /Length 5 >>\nstream\nhello\nendstream", "hello"},
      {"<< /Length 5 >>\r\nstream\r\nhello \t\r\n endstream", "hello"},
      {"<< /Length 100 >>\nstream\nhello\nendstream", "hello"},
      {"<< /Length 8 0 R >>\nstream\nhello\nendstream", "hello"},
      {"<< /Length 0 >>\nstream\nhello\nendstream", "hello"},
      {"<< /Length 3 >>\nstream\nhello\nendstream", "hello"},
      {"<<>>\nstream\nabc\r\n\r\nendstream", "abc"},
      {"<<>>\nstream\rabc endstream", "abc "},
      {"<<>>\nstream\nrest of the file\n", "rest of the file\n"},
      {"<<>> stream\n\nendstream", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text(read_stream(c.object).data.bytes()), c.data) << c.object;
}

TEST(StreamData, IndirectLengthIsReadFromItsObject) {
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  // Object 3 gives length 4, which covers "ab\r\n"; a search would have dropped the line end and
  // returned "ab". Object 3 also comes later in the file, so it has to be reached through the
  // table.
  pdf.object(2, "<< /Length 3 0 R >>\nstream\nab\r\n\nendstream");
  pdf.object(3, "4");
  pdf.object(4, "<< /Length 9 0 R >>\nstream\ncd\r\n\nendstream");
  std::size_t xref = pdf.table(pdf.entries({1, 2, 3, 4}), "<< /Root 1 0 R >>");
  pdf.startxref(xref);
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(text(find(parsed, {2, 0})->as_stream().data.bytes()), "ab\r\n");
  EXPECT_EQ(text(find(parsed, {4, 0})->as_stream().data.bytes()), "cd") << "a missing length object: search";
}

TEST(StreamData, PositionAfterEndstream) {
  std::string file = "<< /Length 2 >>\nstream\nab\n%c\nendstream endobj";
  Parser parser(as_bytes(file));
  parser.parse_object_limited(0);
  // The 7 bytes left over are " endobj", so the comment before endstream has been passed as well.
  EXPECT_EQ(parser.pos, file.size() - 7);
  std::string open_ended = "<<>>stream\nxyz";
  Parser to_end(as_bytes(open_ended));
  to_end.parse_object_limited(0);
  EXPECT_EQ(to_end.pos, open_ended.size());
}

TEST(StreamDecoding, DecodesGeneralCodecsAtLoad) {
  const std::string plain = "BT /F1 12 Tf (Hello) Tj ET";
  const std::string packed = flate(plain);
  auto content = read_stream(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream",
                                         packed.size(), packed));
  EXPECT_EQ(text(content.data.bytes()), plain);
  EXPECT_FALSE(content.dict.contains("Filter"));
  // /Length keeps the packed size even though the data is now longer or shorter than that, so it
  // must not be used to measure decoded data.
  EXPECT_EQ(content.dict.get("Length")->as_i64(), static_cast<std::int64_t>(packed.size()));

  std::string hex;
  for (unsigned char c : packed) hex += fmt::format("{:02X}", c);
  // Short filter names work in a chain, which runs from left to right: hex first, then Flate.
  // /DecodeParms is preferred over /DP, so the unusable value 1 does no harm and stays behind.
  auto chain = read_stream("<< /Filter [/AHx /Fl] /DP 1 /DecodeParms [null null] >>\nstream\n" + hex + ">\nendstream");
  EXPECT_EQ(text(chain.data.bytes()), plain);
  EXPECT_FALSE(chain.dict.contains("DecodeParms"));
  EXPECT_TRUE(chain.dict.contains("DP"));

  auto empty_chain = read_stream("<< /Filter [] >>\nstream\nraw\nendstream");
  EXPECT_EQ(text(empty_chain.data.bytes()), "raw");
  EXPECT_FALSE(empty_chain.dict.contains("Filter"));
}

TEST(StreamDecoding, KeepsWhatCannotOrMustNotBeDecoded) {
  const std::string packed = flate("pixels");
  const std::string cases[] = {
      "/Subtype /Image /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 2 >>",
      "/Subtype /Image /Filter /FlateDecode /DP << >>",
      "/Subtype /Image /Filter [/FlateDecode /DCTDecode]",
      "/Filter /JBIG2Decode",
      "/Filter /Crypt",
      "/Filter /NoSuchFilter",
      "/Filter 7 0 R",
      "/Filter [/FlateDecode 5]",
      "/Filter /FlateDecode /DecodeParms 9 0 R",
      "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 0 R >>",
  };
  // These stay as found because a filter is an image codec, unknown, /Crypt or not a plain name,
  // or because its parameters are indirect. An image that has parameters is also left alone,
  // whereas the same Flate image without them is decoded below.
  for (const auto& entries : cases) {
    auto stream = read_stream(fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, packed.size(), packed));
    EXPECT_EQ(text(stream.data.bytes()), packed) << entries;
    EXPECT_TRUE(stream.dict.contains("Filter")) << entries;
  }
  auto image = read_stream(fmt::format("<< /Subtype /Image /Filter /FlateDecode /Length {} >>\nstream\n{}\nendstream",
                                       packed.size(), packed));
  EXPECT_EQ(text(image.data.bytes()), "pixels");

  auto corrupt = read_stream("<< /Filter /FlateDecode /Length 4 >>\nstream\nnope\nendstream");
  EXPECT_EQ(text(corrupt.data.bytes()), "nope");
  EXPECT_TRUE(corrupt.dict.get("Filter")->is_name("FlateDecode"));
}

// Encodes rows with PNG filter type 2, Up: each byte is stored as its difference from the byte
// above, and the first row is compared with zeros. After "abcde", the row "abcdf" becomes 02 00 00
// 00 00 01. There must be at least one row, and rows must have equal length.
std::string png_up_rows(const std::vector<std::string>& rows) {
  std::string out, previous(rows.front().size(), '\0');
  for (const auto& row : rows) {
    out += '\x02';
    for (std::size_t i = 0; i < row.size(); ++i) out += static_cast<char>(row[i] - previous[i]);
    previous = row;
  }
  return out;
}

TEST(StreamDecoding, UndoesPredictors) {
  const std::vector<std::string> rows = {"abcde", "abcdf", "zzzzz"};
  const std::string packed = flate(png_up_rows(rows));
  const std::string forms[] = {
      "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >>",
      "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 5 >>]",
      "/Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 5 >>",
      "/Filter /FlateDecode /DecodeParms [<< /Predictor 12 /Columns 5 >>]",
  };
  for (const auto& entries : forms) {
    auto stream = read_stream(fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", entries, packed.size(), packed));
    EXPECT_EQ(text(stream.data.bytes()), "abcdeabcdfzzzzz") << entries;
    EXPECT_FALSE(stream.dict.contains("DecodeParms")) << entries;
  }
}

TEST(StreamDecoding, XrefStreamWithPredictor) {
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  pdf.object(2, "(two)");
  auto row = [](std::size_t offset) {
    return std::string{'\x01', static_cast<char>(offset >> 8), static_cast<char>(offset & 0xFF), '\0'};
  };
  // The stream lists itself, so its offset is taken before it is written. Each row is a type byte,
  // a two-byte offset with the high byte first and a generation, which limits this file to offsets
  // below 65536.
  std::size_t at = pdf.size();
  std::string rows = png_up_rows({row(pdf.offset(1)), row(pdf.offset(2)), row(at)});
  std::string packed = flate(rows);
  pdf.stream(3,
             "/Type /XRef /W [1 2 1] /Index [1 3] /Size 4 /Root 1 0 R /Filter /FlateDecode "
             "/DecodeParms << /Predictor 12 /Columns 4 >>",
             packed);
  pdf.startxref(at);
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(*find(parsed, {2, 0}), O::string("two"));
  EXPECT_FALSE(parsed.trailer.contains("Filter"));
}

TEST(StreamDecoding, EncryptedFileKeepsStreamsButDecodesItsXrefStream) {
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  // Run-length data: 02 copies the next three bytes and 80 ends it. The literal is split because
  // "\x02abc" would be read as one long hex escape. This filter is normally undone at load, but
  // encrypted bytes have to be decrypted first.
  pdf.stream(2, "/Filter /RunLengthDecode", std::string("\x02" "abc\x80", 5));
  std::size_t at = pdf.size();
  std::string rows;
  for (std::size_t offset : {pdf.offset(1), pdf.offset(2), at})
    rows += std::string{'\x01', static_cast<char>(offset >> 8), static_cast<char>(offset & 0xFF), '\0'};
  std::string packed = flate(rows);
  pdf.stream(3, "/Type /XRef /W [1 2 1] /Index [1 3] /Size 4 /Root 1 0 R /Encrypt << >> /Filter /FlateDecode",
             packed);
  pdf.startxref(at);
  auto parsed = read_pdf(pdf);
  const Stream& kept = find(parsed, {2, 0})->as_stream();
  EXPECT_EQ(kept.data.size(), 5u);
  EXPECT_TRUE(kept.dict.get("Filter")->is_name("RunLengthDecode"));
}

TEST(StreamDecoding, DocumentBudgetLeavesLaterStreamsAsFound) {
  const std::string plain(1000, 'a');
  const std::string packed = flate(plain);
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  for (std::uint64_t n = 2; n <= 4; ++n) pdf.stream(n, "/Filter /FlateDecode", packed);
  std::size_t xref = pdf.table(pdf.entries({1, 2, 3, 4}), "<< /Root 1 0 R >>");
  pdf.startxref(xref);
  parser::ReadLimits limits;
  // Each stream unpacks to 1000 bytes: two make 2000 and fit, while a third would reach 3000.
  limits.max_decoded_bytes = 2500;
  auto parsed = read_pdf(pdf, limits);
  int decoded = 0;
  for (std::uint64_t n = 2; n <= 4; ++n) {
    const Stream& s = find(parsed, {n, 0})->as_stream();
    if (!s.dict.contains("Filter")) {
      ++decoded;
      EXPECT_EQ(text(s.data.bytes()), plain);
    } else {
      EXPECT_EQ(text(s.data.bytes()), packed);
    }
  }
  EXPECT_EQ(decoded, 2);
  EXPECT_EQ(parser::kMaxDecodedBytesPerDocument, 1ull << 30);
}

// An LZW encoder that widens codes one code later than usual (EarlyChange 0).
std::string lzw_late_change(const std::string& input) {
  std::map<std::string, int> table;
  for (int i = 0; i < 256; ++i) table[std::string(1, static_cast<char>(i))] = i;
  int next = 258, width = 9;
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  // Packs codes with the highest bit first. At most 7 bits wait from the previous call, so with a
  // 12-bit code no more than 19 are pending, and older bits may fall off the top of the buffer.
  auto emit = [&](int code) {
    buffer = (buffer << width) | static_cast<std::uint32_t>(code);
    bits += width;
    while (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  };
  emit(256);
  std::string w;
  for (char c : input) {
    std::string wc = w + c;
    if (table.count(wc)) {
      w = wc;
      continue;
    }
    emit(table[w]);
    // Code 512 is the first to widen the output: next is then 513, and 513 - 1 reaches 1 << 9. The
    // table is never reset, so the input must be short enough to stay within 12 bits; 3000
    // characters add at most 2999 codes, up to 3256.
    table[wc] = next++;
    // The decoder assigns each code one step later, hence next - 1.
    if (next - 1 >= (1 << width) && width < 12) ++width;
    w = std::string(1, c);
  }
  // Writes the match still open when the input ends. Empty input would leave w empty and emit code
  // 0, so callers need at least one character.
  emit(table[w]);
  emit(257);
  if (bits > 0) out += static_cast<char>((buffer << (8 - bits)) & 0xFF);
  return out;
}

TEST(StreamDecoding, LzwHonoursEarlyChangeZero) {
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  std::string packed = lzw_late_change(plain);
  auto stream = read_stream(fmt::format("<< /Filter /LZWDecode /DecodeParms << /EarlyChange 0 >> /Length {} >>\n"
                                        "stream\n{}\nendstream",
                                        packed.size(), packed));
  EXPECT_EQ(text(stream.data.bytes()), plain);
}

TEST(StreamDecoding, FullyDecodableFilters) {
  // Names are case-sensitive, an empty chain counts as decodable, and a single image codec spoils
  // a whole chain. A reference is refused because this check has no objects to look it up in.
  EXPECT_TRUE(Parser::is_fully_decodable_filter(O::name("Fl")));
  EXPECT_TRUE(Parser::is_fully_decodable_filter(O::array({})));
  EXPECT_TRUE(Parser::is_fully_decodable_filter(O::array({O::name("A85"), O::name("RunLengthDecode")})));
  EXPECT_FALSE(Parser::is_fully_decodable_filter(O::name("DCTDecode")));
  EXPECT_FALSE(Parser::is_fully_decodable_filter(O::name("flatedecode")));
  EXPECT_FALSE(Parser::is_fully_decodable_filter(O::array({O::name("LZW"), O::name("JPXDecode")})));
  EXPECT_FALSE(Parser::is_fully_decodable_filter(O::reference({1, 0})));
}

}  // namespace
}  // namespace quira
