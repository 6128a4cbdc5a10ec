/*
 * Exercises the stream filter functions: decoding and encoding by filter name, the Flate, LZW,
 * hex, base-85 and run-length decoders, and the undoing of predictors. Small helpers build encoded
 * input byte by byte or through zlib, and failure_of turns an expected PdfError into its message,
 * so that tests compare exact texts. Table tests pin single rules and failure messages, and cap
 * tests run a decoder at a limit and one byte past it. The oracle tests return early when
 * require_program reports a tool as absent; otherwise they write files into a temporary directory,
 * run the tool and compare its bytes with ours. For qpdf that path goes from build_pdf through the
 * program and back through streams_in, which picks the streams out again by object number.
 */
#include "pdf/filters/filters.h"

#include <zlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/byte_fixtures.h"
#include "pdf/error.h"
#include "support/test_support.h"

namespace quira {
namespace {

using filters::PredictorParams;
using testing::random_bytes;
using testing::read_file;
using testing::require_program;
using testing::run_command;
using testing::TempDir;
using testing::write_file;

// A plain literal converts to string_view up to its first NUL, so input that holds a zero byte has
// to arrive as a std::string, as the tables below do with the s suffix.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The cap tests prove the decoders' cap on a small one: the same code guards
// kMaxDecodedBytes, and 400 MB per test would take seconds and the memory.
// 1563 runs of 128 bytes, and past the decoders' 64 KiB output chunks.
constexpr std::size_t kTestCap = 200'064;
// The number in this text has to be kept equal to kTestCap by hand.
const std::string kTestCapFailure = "Decompression error: decoded stream exceeds 200064 bytes";

// The message of the PdfError that body throws, checked to be of kind.
template <class Body>
std::string failure_of(PdfError::Kind kind, Body&& body) {
  // Exceptions other than PdfError are not caught here and fail the test by themselves. A wrong
  // kind is recorded but the message still comes back, so the caller's comparison runs too. When
  // nothing is thrown the result is an empty string, after a failure has been recorded.
  try {
    body();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), kind) << e.message();
    return e.message();
  }
  ADD_FAILURE() << "no PdfError was thrown";
  return {};
}

std::string decompression_failure(std::string_view filter, const Bytes& data) {
  return failure_of(PdfError::Kind::Decompression, [&] { filters::decode(filter, data); });
}

// The seed is fixed and std::mt19937 gives the same sequence on every platform, so equal sizes
// give equal text and a shorter sample is a prefix of a longer one. The factor 7 in the modulus is
// the number of words and must change with the list. The last word is cut wherever n falls.
Bytes sample_text(std::size_t n) {
  std::string s;
  std::mt19937 rng(7);
  const char* words[] = {"stream ", "endstream ", "BT ", "/F1 12 Tf ", "(Hello) Tj ", "ET\n", "0 0 1 rg "};
  while (s.size() < n) s += words[rng() % 7];
  s.resize(n);
  return B(s);
}

// zlib or raw deflate (window_bits -15) through the codec itself.
Bytes deflate_with(const Bytes& data, int window_bits, int strategy = Z_DEFAULT_STRATEGY) {
  // Level 6 and memory level 8 are zlib's defaults. EncodesOneZlibStreamAtLevelSix compares this
  // output byte for byte with the encoder's, so changing either value would break that test.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  // deflateBound has to be asked after the init call, because the bound depends on the chosen
  // settings. A buffer of that size lets the single Z_FINISH call below complete the stream.
  Bytes out(deflateBound(&z, data.size()));
  // zlib declares next_in without const but only reads through it, so the caller's data stays
  // unchanged.
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zlib stream of n zero bytes, made without holding n bytes in memory.
Bytes zlib_of_zeros(std::size_t n) {
  z_stream z{};
  // Z_RLE looks only for matches at distance one, which is all that a run of equal bytes needs.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE), Z_OK);
  Bytes zeros(1 << 20, 0);
  Bytes out;
  Bytes chunk(1 << 16);
  std::size_t left = n;
  int flush = Z_NO_FLUSH;
  do {
    std::size_t take = std::min(left, zeros.size());
    left -= take;
    // The last piece must carry Z_FINISH or the stream gets no end. With n of 0 the first pass
    // already finishes, and with n an exact multiple of 1 MiB the last full piece does, so no
    // empty extra pass is made.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(take);
    // A completely filled chunk may mean that more output is waiting, so deflate is called again
    // until it leaves room. Only then has it taken all of the input, and next_in may be pointed at
    // the next piece.
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      out.insert(out.end(), chunk.begin(), chunk.end() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

// LZW codes packed most significant bit first, each with its own width.
Bytes pack_codes(const std::vector<std::pair<std::uint32_t, int>>& codes) {
  // Bits gather at the low end of acc and leave from the top of the held ones. Codes 65 and 66 at
  // 9 bits are 001000001 and 001000010, which come out as 0x20, 0x90 and, padded, 0x80. A code is
  // not masked, so it must fit its width or it would spoil the bits before it.
  Bytes out;
  std::uint64_t acc = 0;
  int held = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | code;
    held += width;
    while (held >= 8) {
      // Bits already written stay in acc above the held ones; the cast to one byte cuts them off.
      out.push_back(static_cast<std::uint8_t>(acc >> (held - 8)));
      held -= 8;
    }
  }
  // The last bits are moved to the top of their byte and the rest is zero.
  if (held > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
  return out;
}

// Suits short lists only: the decoder widens its codes once the table has grown far enough, and
// longer sequences must give each code its width through pack_codes.
Bytes nine_bit_codes(const std::vector<std::uint32_t>& codes) {
  std::vector<std::pair<std::uint32_t, int>> wide;
  for (auto c : codes) wide.emplace_back(c, 9);
  return pack_codes(wide);
}

// ---- Small PDF files for the outside oracles --------------------------------

// Catalog, pages and one page, then the given objects from number 4 on, each
// kept reachable through the catalog's /Extra array. Offsets are computed.
std::string build_pdf(const std::vector<std::string>& extra_objects) {
  std::vector<std::string> objects;
  std::string extra_refs;
  // objects[i] becomes object i + 1, and three fixed objects come first, so the extra object at
  // index 0 is number 4. The oracle tests rely on this i + 4 when they look up results.
  for (std::size_t i = 0; i < extra_objects.size(); ++i) extra_refs += std::to_string(i + 4) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R /Extra [" + extra_refs + "] >>");
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>");
  objects.insert(objects.end(), extra_objects.begin(), extra_objects.end());
  // The second line is a comment with four bytes above 127, the customary sign to other programs
  // that the file is binary.
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset has to be taken before the object is appended, since the table must point at the
    // first digit of its number.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // Object 0 heads the list of free entries and is counted, so both this count and /Size are one
  // more than the number of objects.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    // A cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter, a space and the newline. Readers may compute an entry's position from that size, so
    // the space before the newline has to stay.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// /Length counts the data alone. The newline put before endstream lies outside it.
std::string stream_object(const std::string& dict_entries, const Bytes& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + S(data) +
         "\nendstream";
}

// dict is the text between the object header and the stream keyword. data holds the bytes as
// stored in the file, still encoded if the dictionary names a filter.
struct FileStream {
  std::string dict;
  std::string data;
};

// The streams of a file as qpdf writes it, by object number. /Length is
// either direct or a reference to an object holding only the number.
std::map<int, FileStream> streams_in(const std::string& pdf) {
  // Objects that hold only a number are gathered in a first pass, because a stream may refer to a
  // length object that comes later in the file.
  std::map<int, std::string> numbers;
  static const std::regex number_object(R"((\d+) 0 obj\n(\d+)\nendobj)");
  for (std::sregex_iterator it(pdf.begin(), pdf.end(), number_object), end; it != end; ++it) {
    numbers[std::stoi((*it)[1])] = (*it)[2];
  }
  std::map<int, FileStream> streams;
  static const std::regex object_start(R"((\d+) 0 obj\n)");
  static const std::regex direct_length(R"(/Length (\d+)(?! \d+ R))");
  static const std::regex indirect_length(R"(/Length (\d+) 0 R)");
  std::size_t pos = 0;
  std::smatch m;
  while (std::regex_search(pdf.cbegin() + static_cast<std::ptrdiff_t>(pos), pdf.cend(), m, object_start)) {
    std::size_t start = pos + static_cast<std::size_t>(m.position(0) + m.length(0));
    int id = std::stoi(m[1]);
    std::size_t stream_kw = pdf.find("stream\n", start);
    std::size_t endobj = pdf.find("endobj", start);
    // If endobj comes before the next stream keyword, that keyword belongs to a later object. The
    // search then resumes after the 6 letters of endobj.
    if (stream_kw == std::string::npos || endobj < stream_kw) {
      pos = endobj == std::string::npos ? pdf.size() : endobj + 6;
      continue;
    }
    std::string dict = pdf.substr(start, stream_kw - start);
    std::smatch len;
    std::size_t length = 0;
    // The reference form is tested first, so that the number before 0 R is looked up as an object
    // and not taken for the length itself. at() throws if no such number object was collected.
    if (std::regex_search(dict, len, indirect_length)) {
      length = std::stoul(numbers.at(std::stoi(len[1])));
    } else if (std::regex_search(dict, len, direct_length)) {
      length = std::stoul(len[1]);
    } else {
      ADD_FAILURE() << "no /Length in " << dict;
    }
    // Data starts after the 7 bytes of the keyword and its newline.
    std::size_t data_start = stream_kw + 7;
    streams[id] = FileStream{dict, pdf.substr(data_start, length)};
    // Jumping over the data by its length, and not searching for endstream, matters because
    // sample_text itself contains that word. It also keeps bytes that resemble an object header
    // from being matched.
    pos = data_start + length;
  }
  return streams;
}

// In a QDF file: the stream data shown for each original object number.
std::map<int, std::string> qdf_streams_by_original_id(const std::string& qdf) {
  // QDF output numbers its objects anew and notes the old number in a comment above each. If 4 is
  // noted above object 6, the data of stream 6 is stored under 4. Objects without a stream have no
  // entry in by_new_id and are left out.
  std::map<int, FileStream> by_new_id = streams_in(qdf);
  std::map<int, std::string> result;
  static const std::regex original(R"(%% Original object ID: (\d+) 0\n(\d+) 0 obj)");
  for (std::sregex_iterator it(qdf.begin(), qdf.end(), original), end; it != end; ++it) {
    auto found = by_new_id.find(std::stoi((*it)[2]));
    if (found != by_new_id.end()) result[std::stoi((*it)[1])] = found->second.data;
  }
  return result;
}

// qpdf's decoded view of every stream of a file, by object number.
std::map<int, std::string> qpdf_qdf_view(const TempDir& dir, const std::string& pdf_name) {
  // Without object streams each object appears as plain text with its own header, which the
  // patterns in streams_in need. The output name is fixed, so a second call with the same
  // directory replaces the first view.
  auto result = run_command("qpdf --qdf --object-streams=disable " + dir.file(pdf_name).string() + " " +
                            dir.file("view.qdf").string());
  // A fatal assertion needs a function returning void, so a failed run is only recorded here and
  // the reading goes on.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return qdf_streams_by_original_id(read_file(dir.file("view.qdf")));
}

// ---- The filter names -------------------------------------------------------

TEST(FilterNames, LongNameAndAbbreviationDecodeAlike) {
  Bytes text = sample_text(5000);
  struct Case {
    const char* long_name;
    const char* abbreviation;
    Bytes encoded;
    Bytes decoded;
  };
  // In the run-length row, 0xFE is 254 and asks for 257 - 254 = 3 copies of A, 0x02 for 3 literal
  // bytes, and 0x80 ends the data. The literal is split after \xFE because A is a hex digit and
  // would otherwise be read as part of the escape.
  const std::vector<Case> cases = {
      {"FlateDecode", "Fl", filters::encode_flate(text), text},
      {"LZWDecode", "LZW", nine_bit_codes({65, 66, 258, 257}), B("ABAB")},
      {"ASCIIHexDecode", "AHx", B("48 65 6c6C 6f>"), B("Hello")},
      {"ASCII85Decode", "A85", B("87cURD]j7BEbo80~>"), B("Hello world!")},
      {"RunLengthDecode", "RL", B("\xFE" "A\x02xyz\x80"), B("AAAxyz")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.long_name);
    EXPECT_EQ(filters::decode(c.long_name, c.encoded), c.decoded);
    EXPECT_EQ(filters::decode(c.abbreviation, c.encoded), c.decoded);
  }
}

// Random bytes are no valid image data, so getting them back shows that no decoding was attempted
// and that the caller receives the codec's own data.
TEST(FilterNames, ImageCodecsAndCryptPassDataThroughUnchanged) {
  Bytes data = random_bytes(300, 3);
  for (const char* name : {"DCTDecode", "DCT", "CCITTFaxDecode", "CCF", "JPXDecode", "Crypt"}) {
    EXPECT_EQ(filters::decode(name, data), data) << name;
  }
}

// Names are matched exactly, with no trimming and no folding of case. An abbreviation counts only
// in its accepted form: JPX is refused although JPXDecode passes, and RunLength although RL and
// RunLengthDecode decode.
TEST(FilterNames, OtherNamesAreRefusedWithTheName) {
  for (const char* name : {"JBIG2Decode", "JPX", "", "flatedecode", "FLATEDECODE", "fl", "AHX", "LZWDecode ",
                           " Fl", "RunLength", "ASCII85"}) {
    std::string message =
        failure_of(PdfError::Kind::UnsupportedFilter, [&] { filters::decode(name, B("data")); });
    EXPECT_EQ(message, std::string("Unsupported filter: ") + name);
  }
}

// Encoding takes both Flate names but refuses filters that decode handles, such as LZWDecode, with
// the same message as an unknown name.
TEST(FilterNames, EncodeKnowsOnlyFlate) {
  Bytes text = sample_text(1000);
  EXPECT_EQ(filters::encode("FlateDecode", text), filters::encode_flate(text));
  EXPECT_EQ(filters::encode("Fl", text), filters::encode_flate(text));
  for (const char* name : {"", "LZWDecode", "ASCIIHexDecode", "DCTDecode", "flatedecode"}) {
    std::string message = failure_of(PdfError::Kind::UnsupportedFilter, [&] { filters::encode(name, text); });
    EXPECT_EQ(message, std::string("Unsupported filter: ") + name);
  }
}

// ---- Flate ------------------------------------------------------------------

TEST(Flate, RoundTripsDataOfManySizes) {
  // 64 KiB plus one byte needs a second output chunk for a single byte, and size 0 must still give
  // a stream that decodes to nothing. The noise hardly compresses, so its encoded form is about as
  // long as the data.
  for (std::size_t n : {0u, 1u, 2u, 1000u, 32u * 1024u, 64u * 1024u + 1u, 3u * 1000u * 1000u}) {
    Bytes text = sample_text(n);
    Bytes noise = random_bytes(n, static_cast<unsigned>(n));
    EXPECT_EQ(filters::decode_flate(filters::encode_flate(text)), text) << n;
    EXPECT_EQ(filters::decode_flate(filters::encode_flate(noise)), noise) << n;
  }
}

TEST(Flate, EncodesOneZlibStreamAtLevelSix) {
  Bytes text = sample_text(100000);
  Bytes encoded = filters::encode_flate(text);
  // This has to be fatal, since the next lines index the bytes. Six is the 2-byte header plus the
  // 4-byte checksum of any zlib stream.
  ASSERT_GE(encoded.size(), 6u);
  EXPECT_EQ(encoded[0], 0x78);  // deflate, 32 KiB window
  EXPECT_EQ(encoded[1], 0x9C);  // the default-level flag zlib writes for level 6
  EXPECT_EQ(encoded, deflate_with(text, 15));
}

// Raw deflate has no zlib header, so the first attempt fails and the data is read again without
// one. 70000 bytes is more than one 64 KiB chunk, so this path has to continue across chunks as
// well.
TEST(Flate, RawDeflateDecodesThroughTheSecondAttempt) {
  Bytes text = sample_text(70000);
  EXPECT_EQ(filters::decode_flate(deflate_with(text, -15)), text);
  EXPECT_EQ(filters::decode("Fl", deflate_with(text, -15)), text);
}

TEST(Flate, DataAfterACompleteStreamIsIgnored) {
  Bytes text = sample_text(2000);
  Bytes zlib = deflate_with(text, 15);
  // Deflate data marks its own last block, so the decoder knows where to stop without using the
  // input's length. That holds for the raw form below too, which has no checksum after it.
  zlib.insert(zlib.end(), {'\r', '\n', 'g', 'a', 'r', 'b', 'a', 'g', 'e'});
  EXPECT_EQ(filters::decode_flate(zlib), text);
  Bytes raw = deflate_with(text, -15);
  raw.insert(raw.end(), {0xFF, 0xFF, 0x00});
  EXPECT_EQ(filters::decode_flate(raw), text);
}

TEST(Flate, FailuresNameBothAttemptsAndReturnNothing) {
  Bytes zlib = deflate_with(sample_text(5000), 15);
  // Ten bytes take away the 4-byte checksum and 6 bytes of compressed data. The row that cuts only
  // 2 bytes still has all of its compressed data, yet must fail too: text whose checksum could not
  // be read is not returned.
  Bytes cut(zlib.begin(), zlib.end() - 10);
  Bytes bad_checksum = zlib;
  bad_checksum.back() ^= 0x01;
  struct Case {
    const char* what;
    Bytes data;
    std::string zlib_text;
  };
  const std::vector<Case> cases = {
      {"cut short", cut, "incomplete deflate stream"},
      {"checksum trailer cut", Bytes(zlib.begin(), zlib.end() - 2), "incomplete deflate stream"},
      {"wrong checksum", bad_checksum, "incorrect data check"},
      {"empty", Bytes{}, "incomplete deflate stream"},
      {"not deflate", B("this is plain text"), "incorrect header check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message = failure_of(PdfError::Kind::Decompression, [&] { filters::decode_flate(c.data); });
    // The raw attempt's text depends on the bytes, so the table fixes only the part before it and
    // asks that something follows.
    std::string prefix = "Decompression error: FlateDecode failed. Zlib: Decompression error: " + c.zlib_text +
                         ", Raw: Decompression error: ";
    EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
    EXPECT_GT(message.size(), prefix.size()) << "the raw attempt's own text is missing";
  }
  // zlib data read as raw deflate opens a stored block with a wrong length.
  EXPECT_EQ(failure_of(PdfError::Kind::Decompression, [&] { filters::decode_flate(cut); }),
            "Decompression error: FlateDecode failed. Zlib: Decompression error: incomplete deflate stream, Raw: "
            "Decompression error: invalid stored block lengths");
}

TEST(Flate, CapAcceptsExactlyTheLimitAndRefusesOneByteMoreWithoutRawRetry) {
  // The decoder must not report the cap merely because its buffer is full: these bytes fit
  // exactly, and the stream ends there. The capacity check rules out growth by plain doubling,
  // which could reserve more than the cap allows.
  Bytes at_cap = filters::decode_flate(zlib_of_zeros(kTestCap), kTestCap);
  EXPECT_EQ(at_cap.size(), kTestCap);
  EXPECT_LE(at_cap.capacity(), kTestCap) << "the buffer grew past the cap";
  // A raw retry of zlib data would fail on its header and give the combined text.
  Bytes bomb = zlib_of_zeros(kTestCap + 1);
  EXPECT_EQ(failure_of(PdfError::Kind::Decompression, [&] { filters::decode("FlateDecode", bomb, kTestCap); }),
            kTestCapFailure);
  // Raw deflate data: the zlib attempt fails on the header, the raw one on the cap.
  Bytes raw(bomb.begin() + 2, bomb.end() - 4);
  // raw is the same data without the 2 header bytes and the 4 checksum bytes. The cap message must
  // arrive alone, without the combined text that names both attempts.
  EXPECT_EQ(failure_of(PdfError::Kind::Decompression, [&] { filters::decode_flate(raw, kTestCap); }),
            kTestCapFailure);
}

TEST(FlateOracle, WhatWeEncodeZlibDecodesToTheSameBytes) {
  if (!require_program("zlib-flate") || !require_program("python3")) return;
  TempDir dir;
  Bytes data = sample_text(200000);
  Bytes noise = random_bytes(50000, 11);
  // A compressible part followed by noise puts both kinds of data into one stream.
  data.insert(data.end(), noise.begin(), noise.end());
  write_file(dir.file("plain"), S(data));
  write_file(dir.file("packed"), S(filters::encode_flate(data)));

  auto zlib_flate = run_command("zlib-flate -uncompress < " + dir.file("packed").string() + " > " +
                                dir.file("by_zlib_flate").string());
  // Fatal, because the output file may be absent or partial if the program failed.
  ASSERT_EQ(zlib_flate.exit_code, 0) << zlib_flate.output;
  EXPECT_EQ(read_file(dir.file("by_zlib_flate")), S(data));

  auto python = run_command("python3 -c \"import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                            "open(sys.argv[2], 'wb').write(zlib.decompress(d))\" " +
                            dir.file("packed").string() + " " + dir.file("by_python").string());
  ASSERT_EQ(python.exit_code, 0) << python.output;
  EXPECT_EQ(read_file(dir.file("by_python")), S(data));
}

TEST(FlateOracle, QpdfReadsTheStreamsWeEncode) {
  if (!require_program("qpdf")) return;
  TempDir dir;
  std::vector<Bytes> plain = {sample_text(40000), random_bytes(3000, 5), B("q 1 0 0 1 0 0 cm Q\n")};
  std::vector<std::string> objects;
  for (const auto& p : plain) objects.push_back(stream_object("/Filter /FlateDecode", filters::encode_flate(p)));
  write_file(dir.file("ours.pdf"), build_pdf(objects));

  auto check = run_command("qpdf --check " + dir.file("ours.pdf").string());
  // The check also covers build_pdf: wrong offsets or lengths would be reported here before the
  // data is compared.
  EXPECT_EQ(check.exit_code, 0) << check.output;
  auto view = qpdf_qdf_view(dir, "ours.pdf");
  // Indexing a missing number creates an empty string, which differs from each of the non-empty
  // inputs, so a lost stream fails as well.
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(view[static_cast<int>(i + 4)], S(plain[i])) << i;
}

TEST(FlateOracle, StreamsQpdfCompressesDecodeToWhatQpdfShows) {
  if (!require_program("qpdf")) return;
  TempDir dir;
  std::vector<Bytes> plain = {sample_text(100000), random_bytes(20000, 9), B("tiny"), Bytes(70000, 'x')};
  std::vector<std::string> objects;
  for (const auto& p : plain) objects.push_back(stream_object("/Kind /Test", p));
  write_file(dir.file("plain.pdf"), build_pdf(objects));
  auto compress = run_command("qpdf --compress-streams=y --object-streams=disable " +
                              dir.file("plain.pdf").string() + " " + dir.file("packed.pdf").string());
  ASSERT_EQ(compress.exit_code, 0) << compress.output;

  auto packed = streams_in(read_file(dir.file("packed.pdf")));
  // The view is made from packed.pdf, not plain.pdf, so its original numbers are the ones
  // streams_in found in the same file.
  auto view = qpdf_qdf_view(dir, "packed.pdf");
  std::size_t flate_streams = 0;
  std::vector<std::string> decoded_all;
  for (const auto& [id, stream] : packed) {
    if (stream.dict.find("/FlateDecode") == std::string::npos) continue;
    ++flate_streams;
    std::string decoded = S(filters::decode("FlateDecode", B(stream.data)));
    ASSERT_TRUE(view.count(id)) << "qpdf shows no stream for object " << id;
    EXPECT_EQ(decoded, view[id]) << "object " << id;
    decoded_all.push_back(decoded);
  }
  // Streams without the filter are skipped above; this count keeps the test from passing when
  // nothing was compressed.
  EXPECT_EQ(flate_streams, plain.size());
  for (const auto& p : plain) {
    // The inputs are looked for by content, because qpdf may give the objects other numbers when
    // it writes the file.
    EXPECT_NE(std::find(decoded_all.begin(), decoded_all.end(), S(p)), decoded_all.end());
  }
}

// ---- LZW --------------------------------------------------------------------

TEST(Lzw, DecodesTheCodeTable) {
  struct Case {
    const char* what;
    Bytes data;
    std::optional<std::string> result;  // else the failure text
    std::string error;
  };
  // Codes below 256 are bytes, 256 clears, 257 ends and 258 is the first free entry. In 65, 258
  // the entry is used before it is stored: it stands for the previous string plus its own first
  // byte, AA, so the output is AAA. After 65, 66 only 258 exists and 259 is next, so 260 is
  // invalid. A single byte is shorter than one code and gives nothing.
  const std::vector<Case> cases = {
      {"repeat of a pair", nine_bit_codes({65, 66, 258, 257}), "ABAB", ""},
      {"deferred code after a byte", nine_bit_codes({65, 258, 257}), "AAA", ""},
      {"no end code", nine_bit_codes({72, 105}), "Hi", ""},
      {"data after the end code", nine_bit_codes({72, 257, 105, 105}), "H", ""},
      // Without the clear, 258 would still be "AB".
      {"clear code empties the table", nine_bit_codes({65, 66, 256, 67, 258, 257}), "ABCCC", ""},
      {"first code deferred", nine_bit_codes({258}), std::nullopt,
       "Decompression error: LZW: deferred code with no predecessor"},
      {"deferred right after clear", nine_bit_codes({65, 256, 258}), std::nullopt,
       "Decompression error: LZW: deferred code with no predecessor"},
      {"code past the next free one", nine_bit_codes({65, 66, 260}), std::nullopt,
       "Decompression error: LZW: invalid code 260"},
      {"one byte", B("\x41"), "", ""},
      {"empty", Bytes{}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.result) {
      // Early change 1 is passed here, while the failures go through decode by name, which takes
      // no such value.
      EXPECT_EQ(S(filters::lzw_decode_with_early_change(c.data, 1)), *c.result);
    } else {
      EXPECT_EQ(decompression_failure("LZWDecode", c.data), c.error);
    }
  }
}

TEST(Lzw, LeftoverBitsShorterThanACodeAreIgnored) {
  // 2 codes of 9 bits fill 18 bits: the last byte carries 6 unused bits.
  EXPECT_EQ(S(filters::decode("LZW", nine_bit_codes({65, 66}))), "AB");
  // Two codes and six set bits fill exactly three bytes, so the leftover is ignored whatever its
  // bits are, not only when it is zero padding.
  Bytes three = pack_codes({{65, 9}, {66, 9}, {0x3F, 6}});
  EXPECT_EQ(S(filters::decode("LZW", three)), "AB");
}

// Codes 65, 258, 259, ... each repeat the previous string plus one 'A', so
// the table grows by one per code and the width steps come at fixed codes.
std::vector<std::pair<std::uint32_t, int>> growing_run(std::uint32_t last_code, std::uint32_t first_ten_bit_code) {
  // growing_run(259, 511) gives A, AA and AAA, six bytes in all. Widths stop at 10 bits here, so
  // last_code has to stay below 1023, where early change 1 moves to 11 bits.
  std::vector<std::pair<std::uint32_t, int>> codes = {{65, 9}};
  for (std::uint32_t c = 258; c <= last_code; ++c) codes.emplace_back(c, c < first_ten_bit_code ? 9 : 10);
  return codes;
}

// Code c stands for c - 256 bytes, 2 for code 258. Up to code 600 this adds 1 + 2 + ... + 344 =
// 59340.
std::size_t growing_run_length(std::uint32_t last_code) {
  std::size_t n = 1;
  for (std::uint32_t c = 258; c <= last_code; ++c) n += c - 256;
  return n;
}

// In the mismatched case at the end, nine set bits of code 511 are followed by 512 in ten bits,
// whose first bit is also set. Read as ten bits that makes 1023, far past the next free entry,
// 511.
TEST(Lzw, EarlyChangeDecidesWhenCodesWiden) {
  // Early change 1: after code 510 is assigned, codes are 10 bits wide.
  Bytes early = pack_codes(growing_run(600, 511));
  EXPECT_EQ(S(filters::lzw_decode_with_early_change(early, 1)), std::string(growing_run_length(600), 'A'));
  // Early change 0: one code later, after code 511.
  Bytes late = pack_codes(growing_run(600, 512));
  EXPECT_EQ(S(filters::lzw_decode_with_early_change(late, 0)), std::string(growing_run_length(600), 'A'));
  // Read with the wrong early change, the 9-bit 511 and the next 10-bit code merge.
  EXPECT_EQ(decompression_failure("LZWDecode", late), "Decompression error: LZW: invalid code 1023");
}

// Output or a decompression error are both accepted; other exceptions escape and fail the test. A
// table index added to INT32_MAX does not fit a signed 32-bit integer, so the extremes reach the
// arithmetic of the width rule.
TEST(Lzw, UnusualEarlyChangeValuesNeverCrash) {
  Bytes data = pack_codes(growing_run(600, 511));
  for (int ec : {-1000000, -1, 2, 7, 1 << 30, INT32_MAX, INT32_MIN}) {
    try {
      filters::lzw_decode_with_early_change(data, ec);
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), PdfError::Kind::Decompression);
    }
  }
}

TEST(Lzw, FullTableStopsGrowingAndStaysAtTwelveBits) {
  // Fill the table up to 4095 with growing runs of 'A', then read one more
  // 12-bit code of the last entry: no entry 4096 is stored.
  std::vector<std::pair<std::uint32_t, int>> codes = {{65, 9}};
  for (std::uint32_t c = 258; c <= 4095; ++c) {
    // These are the steps for early change 1: each width ends one code before its range is used
    // up, at 511, 1023 and 2047. From there it stays at 12, even with the table full.
    int width = c < 511 ? 9 : c < 1023 ? 10 : c < 2047 ? 11 : 12;
    codes.emplace_back(c, width);
  }
  codes.emplace_back(66, 12);
  codes.emplace_back(4095, 12);
  codes.emplace_back(257, 12);
  Bytes out = filters::decode("LZWDecode", pack_codes(codes));
  std::size_t run = growing_run_length(4095);
  // The last entry is 4095 - 256 = 3839 bytes long, and B adds one byte between the runs and it. A
  // decoder that widened to 13 bits or replaced entry 4095 would give another length or other
  // bytes.
  ASSERT_EQ(out.size(), run + 1 + 3839);
  EXPECT_EQ(out[run], 'B');
  EXPECT_EQ(out.back(), 'A');
}

// Text that repeats itself enough to fill the table several times, so that
// ghostscript's encoder emits clear codes and every code width.
Bytes lzw_oracle_input() {
  Bytes data = sample_text(60000);
  Bytes noise = random_bytes(20000, 4);
  data.insert(data.end(), noise.begin(), noise.end());
  return data;
}

TEST(LzwOracle, DecodesWhatGhostscriptEncodes) {
  if (!require_program("gs")) return;
  TempDir dir;
  Bytes data = lzw_oracle_input();
  write_file(dir.file("plain"), S(data));
  for (int ec : {1, 0}) {
    SCOPED_TRACE(ec);
    std::string out = dir.file("packed" + std::to_string(ec)).string();
    // The loop writes each block before it tests the flag from readstring, so the last, shorter
    // block is kept. Closing the output filter makes it write its remaining bits and the end code.
    std::string ps = "/o (" + out + ") (w) file << /EarlyChange " + std::to_string(ec) +
                     " >> /LZWEncode filter def /i (" + dir.file("plain").string() +
                     ") (r) file def /b 4096 string def { i b readstring exch o exch writestring not { exit } if } "
                     "loop o closefile i closefile quit";
    auto gs = run_command("gs -q -dNOSAFER -dNODISPLAY -dBATCH -c '" + ps + "'");
    ASSERT_EQ(gs.exit_code, 0) << gs.output;
    Bytes packed = B(read_file(out));
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(filters::lzw_decode_with_early_change(packed, ec), data);
    // Decoding by name uses early change 1, so only that file can be read this way.
    if (ec == 1) {
      EXPECT_EQ(filters::decode("LZWDecode", packed), data);
    }
  }
}

// The codes of n copies of 'a': runs of growing length until the table is
// full, then a clear code, then single bytes for the remainder.
Bytes lzw_of_a_run(std::size_t n) {
  std::vector<std::pair<std::uint32_t, int>> codes;
  // next is the entry the decoder will store while it reads the code. One is added for early
  // change 1, so the code that stores entry 511 is the first with 10 bits.
  auto width_for = [](std::uint32_t next) {
    return next + 1 >= 2048 ? 12 : next + 1 >= 1024 ? 11 : next + 1 >= 512 ? 10 : 9;
  };
  std::size_t produced = 0;
  while (produced < n) {
    // Each cycle: 'a', then 258, 259, ... each one byte longer than the last.
    codes.emplace_back(256, codes.empty() ? 9 : 12);
    codes.emplace_back('a', 9);
    produced += 1;
    std::uint32_t next = 258;
    std::size_t length = 1;
    // A run is used only if it fits whole. For 200064 bytes the runs go up to length 632, code
    // 888, and make 632 * 633 / 2 = 200028, which leaves 36 single bytes.
    while (next < 4096 && produced + length + 1 <= n) {
      codes.emplace_back(next, width_for(next));
      ++length;
      produced += length;
      ++next;
    }
    // With a full table and bytes still to make, the outer loop starts a new cycle with a clear
    // code instead.
    if (next < 4096) {
      // The remainder in single bytes; the table keeps growing meanwhile.
      while (produced < n) {
        codes.emplace_back('a', width_for(next));
        if (next < 4096) ++next;
        ++produced;
      }
    }
  }
  // No end code is written. The decoder stops when fewer bits are left than a code needs, and the
  // padding is always shorter than that.
  return pack_codes(codes);
}

TEST(Lzw, CapAcceptsExactlyTheLimitAndRefusesOneByteMore) {
  // The expected data comes from codes of many lengths, so the limit has to hold for whole strings
  // copied from the table and for the single bytes that bring the output to exactly the cap.
  Bytes at_cap = filters::decode("LZWDecode", lzw_of_a_run(kTestCap), kTestCap);
  ASSERT_EQ(at_cap.size(), kTestCap);
  EXPECT_EQ(at_cap.front(), 'a');
  EXPECT_EQ(at_cap.back(), 'a');
  EXPECT_LE(at_cap.capacity(), kTestCap) << "the buffer grew past the cap";
  EXPECT_EQ(failure_of(PdfError::Kind::Decompression,
                       [&] { filters::decode("LZWDecode", lzw_of_a_run(kTestCap + 1), kTestCap); }),
            kTestCapFailure);
}

// ---- ASCIIHex, ASCII85, run-length ---------------------------------------------

struct TextCase {
  const char* what;
  std::string input;
  std::optional<std::string> result;  // else the failure text
  // The default lets rows that succeed leave the text out.
  std::string error = {};
};

// Each row runs through decode by name with the default cap. Input is a std::string, so its length
// and any NUL survive the conversion to bytes.
void check_cases(const char* filter, const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.result) {
      EXPECT_EQ(S(filters::decode(filter, B(c.input))), *c.result);
    } else {
      EXPECT_EQ(decompression_failure(filter, B(c.input)), c.error);
    }
  }
}

TEST(AsciiHex, DecodesTheTable) {
  using namespace std::string_literals;
  // A missing last digit counts as 0: 414 is read as 41 and 40, which is A@, and a lone 7 as 70,
  // which is p. White space between two digits does not end the byte.
  check_cases("ASCIIHexDecode", {
      {"digits around a space", "4 1>", "A"},
      {"odd count pads a zero", "414", "A@"},
      {"odd count before the end marker", "7>", "p"},
      {"both cases", "aBcD", "\xAB\xCD"},
      {"all five white-space bytes", "\t4\n1\f\r ", "A"},
      {"bytes after > are ignored", "41>zz", "A"},
      {"only white space", " \t\r\n\f", ""},
      {"empty", "", ""},
      {"bad digit", "4G", std::nullopt, "Decompression error: Invalid hex digit: 0x47"},
      {"NUL is not white space", "41\0"s, std::nullopt, "Decompression error: Invalid hex digit: 0x00"},
      {"vertical tab is not white space", "4\v1", std::nullopt, "Decompression error: Invalid hex digit: 0x0B"},
      {"high byte", "4\xE9", std::nullopt, "Decompression error: Invalid hex digit: 0xE9"},
  });
}

TEST(Ascii85, DecodesTheTable) {
  using namespace std::string_literals;
  // A short group is filled up with the largest digit, 84. For @: the digits 31 and 25 give
  // 1634186624, whose top byte is 97, the letter a; n digits give n - 1 bytes, so one alone gives
  // none. The group uuuuu is 4437053124, and without 2 to the 32nd power 142085828 is left, which
  // is 0x08780EC4.
  check_cases("ASCII85Decode", {
      {"z group", "z~>", "\0\0\0\0"s},
      {"text", "87cURD]j7BEbo80~>", "Hello world!"},
      {"no end marker", "87cURD]j7BEbo80", "Hello world!"},
      {"white space anywhere", "87c UR\nD]\tj7\rBEb\fo80~>", "Hello world!"},
      {"two digits give one byte", "@:~>", "a"},
      {"three digits give two", "@:B~>", "ab"},
      {"four digits give three", "@:E^~>", "abc"},
      {"a single digit is dropped", "@:E_W/~>", "abcd"},
      {"largest group", "s8W-!", "\xFF\xFF\xFF\xFF"},
      {"groups above 32 bits wrap", "uuuuu", "\x08\x78\x0E\xC4"},
      {"after the end marker", "@:~>garbage\xFF", "a"},
      {"z inside a group", "!!z", std::nullopt, "Decompression error: Invalid ASCII85 character: 0x7A"},
      {"tilde without >", "@:~x", std::nullopt, "Decompression error: Invalid ASCII85 character: 0x7E"},
      {"tilde at the end", "@:~", std::nullopt, "Decompression error: Invalid ASCII85 character: 0x7E"},
      {"a leading <~ is not skipped", "<~@:~>", std::nullopt, "Decompression error: Invalid ASCII85 character: 0x7E"},
      {"above u", "@v", std::nullopt, "Decompression error: Invalid ASCII85 character: 0x76"},
      {"NUL is not white space", "@:\0"s, std::nullopt, "Decompression error: Invalid ASCII85 character: 0x00"},
      {"empty", "", ""},
  });
}

TEST(Ascii85, OpeningBracketIsReadAsADigit) {
  // '<' is the digit 27: "<:" is the group 27, 25, padded, whose first byte is 'T'.
  EXPECT_EQ(S(filters::decode("A85", B("<:~>"))), "T");
}

TEST(RunLength, DecodesTheTable) {
  using namespace std::string_literals;
  // A length byte n below 128 copies the next n + 1 bytes, and one above 128 repeats the next byte
  // 257 - n times, so 0x81 and 0x7F both mean 128. A literal run cut off by the end of input gives
  // nothing at all: 0x05 asks for 6 bytes, and the 2 that are there are dropped.
  check_cases("RunLengthDecode", {
      {"repeat run", "\xFE" "A\x80", "AAA"},
      {"literal run", "\x02xyz", "xyz"},
      {"longest repeat", "\x81q", std::string(128, 'q')},
      {"longest literal", std::string("\x7F") + std::string(128, 'L'), std::string(128, 'L')},
      {"end marker stops", "\x00" "a\x80\x00" "b"s, "a"},
      {"literal longer than the input is dropped", "\x00" "x\x05" "ab"s, "x"},
      {"repeat without its byte", "\x00" "x\xFF"s, "x"},
      {"input used up", "\x00" "x"s, "x"},
      {"empty", "", ""},
  });
}

TEST(RunLength, CapAcceptsExactlyTheLimitAndRefusesOneByteMore) {
  // Repeat runs of 128 bytes that make exactly the cap.
  Bytes runs;
  // The cap divides evenly by 128, which is what lets whole runs meet it exactly. A new kTestCap
  // would have to keep that.
  for (std::size_t i = 0; i < kTestCap / 128; ++i) runs.insert(runs.end(), {0x81, 0x20});
  Bytes at_cap = filters::decode("RL", runs, kTestCap);
  EXPECT_EQ(at_cap.size(), kTestCap);
  EXPECT_LE(at_cap.capacity(), kTestCap);
  // A literal run of one byte takes the output just past the cap.
  runs.insert(runs.end(), {0x00, 0x21});
  EXPECT_EQ(failure_of(PdfError::Kind::Decompression, [&] { filters::decode("RL", runs, kTestCap); }),
            kTestCapFailure);
}

// ---- Predictors -------------------------------------------------------------

PredictorParams params(std::uint64_t predictor, std::uint64_t colors, std::uint64_t bpc, std::uint64_t columns) {
  // The arguments are four integers of one type, so a swapped pair compiles without complaint. The
  // order is predictor, colours, bits per component, columns.
  PredictorParams p;
  p.predictor = predictor;
  p.colors = colors;
  p.bits_per_component = bpc;
  p.columns = columns;
  return p;
}

// A PNG row is one type byte and then (colors * bits * columns + 7) / 8 data bytes; a TIFF row has
// no type byte. The row above the first counts as zeros. Parameters of zero, and TIFF samples that
// are not 8 bits wide, return the input as it is.
TEST(Predictor, RestoresTheTable) {
  struct Case {
    const char* what;
    PredictorParams p;
    Bytes input;
    Bytes output;
  };
  // In the average row, left 100 and up 200 must add to 300 before halving to give 150; in one
  // byte the sum would wrap to 44. An incomplete PNG row loses its type byte and keeps its data
  // unfiltered: 5, 6 stays, although type 2 would have made it 6, 7. A short TIFF row is still
  // summed. In the paeth ties, 250 + 10 wraps to 4, which sets up the left neighbour.
  const std::vector<Case> cases = {
      {"png up rows", params(12, 1, 8, 3), {2, 1, 1, 1, 2, 1, 1, 1}, {1, 1, 1, 2, 2, 2}},
      {"png none", params(10, 1, 8, 2), {0, 5, 6, 0, 7, 8}, {5, 6, 7, 8}},
      {"png sub, 3 colours", params(11, 3, 8, 2), {1, 1, 2, 3, 10, 10, 10}, {1, 2, 3, 11, 12, 13}},
      {"png sub wraps", params(11, 1, 8, 2), {1, 200, 100}, {200, 44}},
      {"png average without overflow", params(13, 1, 8, 2), {0, 200, 200, 3, 0, 0}, {200, 200, 100, 150}},
      {"png paeth", params(14, 1, 8, 2), {0, 10, 20, 4, 1, 1}, {10, 20, 11, 21}},
      // left 4, up 13, upper-left 10: p = 7 lies 3 from left and from upper-left.
      {"paeth tie goes to left", params(14, 1, 8, 2), {0, 10, 13, 4, 250, 0}, {10, 13, 4, 4}},
      // left 4, up 22, upper-left 10: p = 16 lies 6 from up and from upper-left.
      {"paeth tie goes to up", params(14, 1, 8, 2), {0, 10, 22, 4, 250, 0}, {10, 22, 4, 22}},
      {"unknown row type keeps raw bytes", params(15, 1, 8, 2), {7, 9, 9, 255, 1, 2}, {9, 9, 1, 2}},
      {"type byte chooses, not the predictor", params(10, 1, 8, 2), {2, 1, 1, 2, 1, 1}, {1, 1, 2, 2}},
      {"16-bit samples step two bytes", params(11, 1, 16, 2), {1, 1, 2, 1, 2}, {1, 2, 2, 4}},
      {"1-bit samples step one byte", params(11, 1, 1, 16), {1, 3, 4}, {3, 7}},
      {"incomplete last row", params(12, 1, 8, 3), {2, 1, 1, 1, 2, 5, 6}, {1, 1, 1, 5, 6}},
      {"last row of one byte", params(12, 1, 8, 3), {2, 1, 1, 1, 2}, {1, 1, 1}},
      {"predictor 3 is read as png", params(3, 1, 8, 1), {1, 5, 2, 5}, {5, 10}},
      {"tiff, 8-bit, 3 colours", params(2, 3, 8, 2), {1, 2, 3, 1, 1, 1, 9, 9, 9, 1, 1, 1},
       {1, 2, 3, 2, 3, 4, 9, 9, 9, 10, 10, 10}},
      {"tiff short last row", params(2, 1, 8, 3), {1, 1, 1, 5, 1}, {1, 2, 3, 5, 6}},
      {"tiff 16-bit unchanged", params(2, 1, 16, 2), {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"tiff 4-bit unchanged", params(2, 1, 4, 4), {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"predictor 1 unchanged", params(1, 1, 8, 1), {2, 1, 1}, {2, 1, 1}},
      {"predictor 0 unchanged", params(0, 1, 8, 1), {2, 1, 1}, {2, 1, 1}},
      {"no colours unchanged", params(12, 0, 8, 1), {2, 1, 1}, {2, 1, 1}},
      {"no bits unchanged", params(12, 1, 0, 1), {2, 1, 1}, {2, 1, 1}},
      {"no columns unchanged", params(12, 1, 8, 0), {2, 1, 1}, {2, 1, 1}},
      {"empty", params(12, 1, 8, 1), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filters::undo_predictor(c.input, c.p), c.output);
  }
}

// Several products here are exactly 2 to the 64th power, such as 2^32 * 2^32 or 2^62 * 4, and
// would wrap to zero in 64 bits. The row must count as too long instead, so the input is one
// incomplete row: its type byte goes and the rest stays raw.
TEST(Predictor, HugeRowWidthsMeanNoFullRow) {
  Bytes data = {2, 1, 2, 3, 4};
  const std::uint64_t max = UINT64_MAX;
  for (auto p : {params(12, 1, 8, 1ULL << 40), params(12, max, max, max), params(15, 3, 8, max / 3),
                 params(12, 1ULL << 32, 1ULL << 32, 1), params(12, 1, 1ULL << 62, 4)}) {
    EXPECT_EQ(filters::undo_predictor(data, p), Bytes({1, 2, 3, 4}));
  }
  // TIFF: the whole input is one short row; huge colour counts change nothing.
  EXPECT_EQ(filters::undo_predictor(data, params(2, 1, 8, max)), Bytes({2, 3, 5, 8, 12}));
  // With more colours than input bytes no sample has a left neighbour to add, so the data comes
  // back unchanged. 2^61 colours of 8 bits also multiply to 2^64.
  EXPECT_EQ(filters::undo_predictor(data, params(2, max, 8, max)), data);
  EXPECT_EQ(filters::undo_predictor(data, params(2, 1ULL << 61, 8, 8)), data);
}

TEST(PredictorOracle, RestoresRowsAsQpdfDoes) {
  if (!require_program("qpdf")) return;
  TempDir dir;
  std::vector<PredictorParams> cases = {params(15, 3, 8, 7), params(12, 1, 1, 13), params(10, 2, 16, 5),
                                        params(14, 4, 4, 3), params(11, 1, 8, 1), params(2, 3, 8, 5),
                                        params(2, 1, 8, 9)};
  std::vector<std::string> objects;
  std::vector<Bytes> predicted;
  std::mt19937 rng(21);
  for (const auto& p : cases) {
    // Rows end on a whole byte: 13 columns of 1 bit take 2 bytes, and 4 colours of 4 bits in 3
    // columns take 6.
    std::uint64_t row = (p.colors * p.bits_per_component * p.columns + 7) / 8;
    Bytes data;
    for (int r = 0; r < 6; ++r) {
      // TIFF rows get no type byte. Six rows go through types 0 to 4 and start again, so each type
      // after the first has a real row above it.
      if (p.predictor >= 10) data.push_back(static_cast<std::uint8_t>(r % 5));  // every row type
      for (std::uint64_t i = 0; i < row; ++i) data.push_back(static_cast<std::uint8_t>(rng()));
    }
    predicted.push_back(data);
    objects.push_back(stream_object("/Filter /FlateDecode /DecodeParms << /Predictor " + std::to_string(p.predictor) +
                                        " /Colors " + std::to_string(p.colors) + " /BitsPerComponent " +
                                        std::to_string(p.bits_per_component) + " /Columns " +
                                        std::to_string(p.columns) + " >>",
                                    filters::encode_flate(data)));
  }
  write_file(dir.file("predicted.pdf"), build_pdf(objects));
  auto view = qpdf_qdf_view(dir, "predicted.pdf");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    int id = static_cast<int>(i + 4);
    ASSERT_TRUE(view.count(id));
    // qpdf undoes the compression and the predictor together, while our side starts from the
    // predicted bytes before compression. A difference therefore points to undo_predictor or to
    // the parameters written into the dictionary.
    EXPECT_EQ(S(filters::undo_predictor(predicted[i], cases[i])), view[id]);
  }
}

}  // namespace
}  // namespace quira
