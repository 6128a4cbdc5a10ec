/*
 * Makes encoded image data for tests and reads image files back. Generated or given rasters are
 * written as PNM or PAM files into the caller's temporary directory, run through command-line
 * encoders, and returned as bytes; JBIG2 segments and LZW codes are put together here by hand. In
 * the other direction a document goes through pdfimages and its output is parsed into RGB. File
 * names within the directory are fixed, so calls that share a directory reuse the same files.
 * Failed commands are reported as non-fatal test failures, and the functions still return.
 */
#include "image_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace quira::image_test {

Bytes read_bytes(const std::filesystem::path& path) {
  std::string s = testing::read_file(path);
  return Bytes(s.begin(), s.end());
}

// Gives nothing for a magic other than the three binary forms, or when the raster is shorter than
// the header promises.
std::optional<Pnm> read_pnm(const std::filesystem::path& path) {
  std::string s = testing::read_file(path);
  std::size_t pos = 0;
  // Skips whitespace and # comments, then stops on the whitespace that ends the token without
  // consuming it. The step to the raster relies on this: raster bytes may themselves have
  // whitespace values, so just one may be skipped there.
  auto token = [&]() {
    while (pos < s.size()) {
      if (s[pos] == '#') {
        while (pos < s.size() && s[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(s[pos]))) {
        ++pos;
      } else {
        break;
      }
    }
    std::size_t start = pos;
    while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    return s.substr(start, pos - start);
  };
  std::string magic = token();
  if (magic != "P4" && magic != "P5" && magic != "P6") return std::nullopt;
  Pnm p;
  p.width = static_cast<std::uint32_t>(std::stoul(token()));
  p.height = static_cast<std::uint32_t>(std::stoul(token()));
  if (magic != "P4") token();  // maxval 255
  ++pos;                       // the one whitespace before the raster
  // Widened before multiplying, so the product of two 32-bit sizes cannot wrap.
  const std::uint64_t n = std::uint64_t{p.width} * p.height;
  p.rgb.resize(n * 3);
  const auto* raster = reinterpret_cast<const std::uint8_t*>(s.data() + pos);
  const std::size_t available = s.size() - pos;
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint8_t r = 0, g = 0, b = 0;
    if (magic == "P6") {
      if (i * 3 + 2 >= available) return std::nullopt;
      r = raster[i * 3], g = raster[i * 3 + 1], b = raster[i * 3 + 2];
    } else if (magic == "P5") {
      if (i >= available) return std::nullopt;
      r = g = b = raster[i];
    } else {
      // Rows are padded to whole bytes. With width 10 the stride is 2, and i = 19 is y = 1, x = 9:
      // byte 1 * 2 + 1 = 3, shifted right by 7 - 1 = 6. A zero width never gets here, as n is then
      // 0.
      const std::uint64_t stride = (p.width + 7) / 8, y = i / p.width, x = i % p.width;
      if (y * stride + x / 8 >= available) return std::nullopt;
      r = g = b = (raster[y * stride + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
    p.rgb[i * 3] = r, p.rgb[i * 3 + 1] = g, p.rgb[i * 3 + 2] = b;
  }
  return p;
}

std::vector<Pnm> pdfimages_extract(const testing::TempDir& dir, const Document& doc) {
  std::vector<Pnm> out;
  if (!testing::require_program("pdfimages")) return out;
  const auto pdf = dir.file("images.pdf");
  const Bytes bytes = doc.to_bytes();
  testing::write_file(pdf, std::string(bytes.begin(), bytes.end()));
  // pdfimages puts a dash and a number after this prefix, which is how the loop below tells its
  // output from images.pdf.
  const auto prefix = dir.file("x");
  auto r = testing::run_command("pdfimages '" + pdf.string() + "' '" + prefix.string() + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("x-", 0) == 0) files.push_back(e.path());
  // Directory iteration has no fixed order; the zero-padded numbers in the names make sorting
  // restore the order of extraction.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto p = read_pnm(f);
    EXPECT_TRUE(p) << f;
    // An unreadable file fails the test and is left out, so later images move up by one index.
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

namespace {
// Binary mode keeps raster bytes equal to a newline from being translated. The stream closes on
// return, so the file is complete before an encoder opens it.
void write_pnm(const std::filesystem::path& path, const std::string& header, const Bytes& raster) {
  std::ofstream f(path, std::ios::binary);
  f << header;
  f.write(reinterpret_cast<const char*>(raster.data()), static_cast<std::streamsize>(raster.size()));
}
}  // namespace

void write_ppm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, const Bytes& rgb) {
  write_pnm(path, "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n", rgb);
}
void write_pgm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, const Bytes& grey) {
  write_pnm(path, "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n", grey);
}
// P4 has no maximum value line, which is why read_pnm skips that token for this magic.
void write_pbm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, const Bytes& bits) {
  write_pnm(path, "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n", bits);
}

std::optional<Bytes> tiff_first_strip(const std::string& file) {
  const Bytes t = read_bytes(file);
  if (t.size() < 8) return std::nullopt;
  // The first byte gives the byte order for every later number: 'I' is little-endian, anything
  // else is read as big-endian.
  const bool le = t[0] == 'I';
  auto u16 = [&](std::size_t o) -> std::uint32_t {
    return le ? t[o] | (t[o + 1] << 8) : (t[o] << 8) | t[o + 1];
  };
  auto u32 = [&](std::size_t o) -> std::uint32_t {
    // The top byte is widened to unsigned first, since shifting a promoted int by 24 could run
    // into the sign bit.
    return le ? t[o] | (t[o + 1] << 8) | (t[o + 2] << 16) | (std::uint32_t{t[o + 3]} << 24)
              : (std::uint32_t{t[o]} << 24) | (t[o + 1] << 16) | (t[o + 2] << 8) | t[o + 3];
  };
  const std::size_t ifd = u32(4);
  const std::uint32_t count = u16(ifd);
  std::optional<std::uint32_t> offset, length;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes each after a 2-byte count. With the directory at 8, entry 1 starts at 8
    // + 2 + 12 = 22.
    const std::size_t e = ifd + 2 + i * 12;
    const std::uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
    // A file with several strips has larger counts in its strip entries, so offset and length stay
    // unset and the result is empty.
    if (n != 1) continue;  // one strip only
    // A 16-bit value sits at the start of the 4-byte field. Big-endian 00 64 00 00 is 100 read as
    // 16 bits, but 6553600 read as 32.
    const std::uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    if (tag == 273) offset = value;
    if (tag == 279) length = value;
  }
  // The sum is taken in 64 bits so that a large offset plus length cannot wrap and pass the check.
  if (!offset || !length || *offset + std::uint64_t{*length} > t.size()) return std::nullopt;
  return Bytes(t.begin() + *offset, t.begin() + *offset + *length);
}

Bytes jbig2_mmr_page(std::uint32_t page_w, std::uint32_t page_h, std::uint32_t region_w, std::uint32_t region_h,
                     const Bytes& mmr) {
  Bytes s;
  // JBIG2 numbers are big-endian, so the top byte goes out first.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  };
  // A segment header is number, type, reference count, page and data length. The length 19 covers
  // four 4-byte fields, one flag byte and two striping bytes.
  u32(0), s.push_back(48), s.push_back(0), s.push_back(1), u32(19);  // page information
  u32(page_w), u32(page_h), u32(0), u32(0), s.push_back(0), s.insert(s.end(), {0, 0});
  // The 18 counts the region's four 4-byte fields, its combination byte and the coding flags; the
  // MMR bytes come on top. It must change with anything added before them.
  u32(1), s.push_back(38), s.push_back(0), s.push_back(1), u32(18 + static_cast<std::uint32_t>(mmr.size()));
  u32(region_w), u32(region_h), u32(0), u32(0), s.push_back(0);  // region at (0, 0), OR
  s.push_back(0x01);                                              // MMR
  s.insert(s.end(), mmr.begin(), mmr.end());
  return s;
}

// Works on its own copy. The input has to hold segments 0 and 1, as jbig2_mmr_page builds them,
// because the new segment is numbered 2 and refers to 1.
Bytes with_failing_refinement(Bytes s) {
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
  };
  const Bytes coded(8, 0xFF);
  // The top three bits of 0x20 hold the reference count, 1. The next byte is the segment referred
  // to, and the last is the page.
  u32(2), s.push_back(42), s.push_back(0x20), s.push_back(1), s.push_back(1);  // refers to segment 1
  // 18 bytes of region fields and flags plus 8 coded bytes give a length of 26.
  u32(18 + static_cast<std::uint32_t>(coded.size()));
  u32(8), u32(8), u32(0), u32(0), s.push_back(0), s.push_back(0x01);  // template 1, no AT pixels
  s.insert(s.end(), coded.begin(), coded.end());
  return s;
}

Bytes test_pattern_rgb(std::uint32_t width, std::uint32_t height) {
  Bytes rgb(std::uint64_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = rgb.data() + (std::uint64_t{y} * width + x) * 3;
      // The maximum with 1 avoids dividing by zero for a single column or row. At width 5, x = 2
      // gives 510 / 4 = 127.
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
      // The product of sine and cosine stays within -1 and 1, so the value stays between 28 and
      // 228 and fits a byte.
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.2) * std::cos(y * 0.15));
    }
  return rgb;
}

Bytes test_pattern_bits(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t stride = (width + 7) / 8;
  Bytes bits(std::uint64_t{stride} * height, 0);
  // The leftmost pixel is the top bit: x = 10 sets 0x80 >> 2 = 0x20 in the row's byte 1.
  auto set = [&](std::uint32_t x, std::uint32_t y) { bits[std::uint64_t{y} * stride + x / 8] |= 0x80 >> (x % 8); };
  // A fixed seed and unsigned arithmetic, which wraps by definition, make the same raster for a
  // given size in every run.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (std::uint32_t y = 0; y < height; ++y) {
    // Bands of text-like blocks, a full-width rule now and then, and a
    // black run growing row by row so that every run length occurs.
    if (y % 37 == 0) {
      for (std::uint32_t x = 0; x < width; ++x) set(x, y);
      continue;
    }
    // At width 100, row 3 has a run of 39 and row 9 one of 117 % 101 = 16. Runs take the rows
    // divisible by 3 and blocks the others, so they never mix in a row.
    for (std::uint32_t x = 0; x < std::min(width, y * 13 % (width + 1)); ++x)
      if (y % 3 == 0) set(x, y);
    if (y % 3 != 0)
      for (std::uint32_t x = 0; x < width; ++x)
        if (((x / 7 + y / 11) % 3 == 0) && (next() % 4 != 0)) set(x, y);
  }
  return bits;
}

Bytes make_jpeg(const testing::TempDir& dir, std::uint32_t width, std::uint32_t height, const Bytes& samples,
                int components, const std::string& options) {
  if (!testing::require_program("cjpeg")) return {};
  const auto in = dir.file(components == 1 ? "in.pgm" : "in.ppm");
  if (components == 1)
    write_pgm(in, width, height, samples);
  else
    write_ppm(in, width, height, samples);
  const auto out = dir.file("out.jpg");
  // The options go in unquoted so that one string can carry several switches.
  auto r = testing::run_command("cjpeg " + options + " -outfile '" + out.string() + "' '" + in.string() + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return read_bytes(out);
}

Bytes make_jpx(const testing::TempDir& dir, std::uint32_t width, std::uint32_t height, const Bytes& samples,
               int channels, bool alpha, bool codestream, int resolutions) {
  if (!testing::require_program("opj_compress")) return {};
  static const char* kTypes[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
  const char* type = channels == 2 && alpha ? kTypes[2] : channels == 4 && alpha ? kTypes[4] : kTypes[channels == 1 ? 1 : 3];
  const auto in = dir.file("in.pam");
  {
    // The inner block closes the file, and so flushes it, before opj_compress reads it.
    std::ofstream f(in, std::ios::binary);
    f << "P7\nWIDTH " << width << "\nHEIGHT " << height << "\nDEPTH " << channels << "\nMAXVAL 255\nTUPLTYPE "
      << type << "\nENDHDR\n";
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
  }
  const auto out = dir.file(codestream ? "out.j2k" : "out.jp2");
  auto r = testing::run_command("opj_compress -n " + std::to_string(resolutions) + " -i '" + in.string() + "' -o '" +
                                out.string() + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  Bytes jp2 = read_bytes(out);
  // A bare codestream has no boxes, so there is no header box to extend.
  if (!alpha || codestream) return jp2;
  // opj_compress marks no channel as alpha: add the channel definition box
  // (colour channels 1..n, the last one opacity) to the header box.
  Bytes cdef = {0, 0, 0, 0, 'c', 'd', 'e', 'f', 0, static_cast<std::uint8_t>(channels)};
  // Each channel takes six bytes: index, kind and association, two bytes each. With 4 channels,
  // channel 0 is 0, 0, 1 and channel 3 is 3, 1, 0, where association 0 means the whole image.
  for (int c = 0; c < channels; ++c) {
    const bool is_alpha = c == channels - 1;
    cdef.insert(cdef.end(), {0, static_cast<std::uint8_t>(c), 0, static_cast<std::uint8_t>(is_alpha ? 1 : 0), 0,
                             static_cast<std::uint8_t>(is_alpha ? 0 : c + 1)});
  }
  // With 4 channels the box has 10 + 4 * 6 = 34 bytes, so the lowest length byte is enough.
  cdef[3] = static_cast<std::uint8_t>(cdef.size());
  for (std::size_t pos = 0; pos + 8 <= jp2.size();) {
    const std::uint32_t len = (std::uint32_t{jp2[pos]} << 24) | (jp2[pos + 1] << 16) | (jp2[pos + 2] << 8) | jp2[pos + 3];
    // Lengths 0 and 1 have special meanings in JP2, and a step of 0 would loop forever, so the
    // walk ends here.
    if (len < 8) break;
    if (std::equal(jp2.begin() + pos + 4, jp2.begin() + pos + 8, "jp2h")) {
      // The new box goes inside jp2h, at its end, so the outer length has to grow by the same
      // amount.
      const std::uint32_t grown = len + static_cast<std::uint32_t>(cdef.size());
      for (int i = 0; i < 4; ++i) jp2[pos + i] = static_cast<std::uint8_t>(grown >> (24 - 8 * i));
      jp2.insert(jp2.begin() + pos + len, cdef.begin(), cdef.end());
      break;
    }
    pos += len;
  }
  return jp2;
}

Bytes make_fax(const testing::TempDir& dir, std::uint32_t width, std::uint32_t height, const Bytes& bits,
               const std::string& compression) {
  if (!testing::require_program("ppm2tiff") || !testing::require_program("tiffcp")) return {};
  const auto pbm = dir.file("in.pbm"), raw = dir.file("raw.tif"), out = dir.file("fax.tif");
  write_pbm(pbm, width, height, bits);
  auto r = testing::run_command("ppm2tiff '" + pbm.string() + "' '" + raw.string() + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // -r with the full height puts all rows into one strip, the only layout tiff_first_strip
  // accepts.
  r = testing::run_command("tiffcp -c " + compression + " -r " + std::to_string(height) + " '" + raw.string() + "' '" +
                           out.string() + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  auto strip = tiff_first_strip(out.string());
  EXPECT_TRUE(strip) << "no single strip in " << out;
  return strip.value_or(Bytes{});
}

Bytes lzw_encode(ByteView data, int early_change) {
  Bytes out;
  std::uint32_t acc = 0;
  int acc_bits = 0;
  // Packs codes top bit first. Fewer than 8 bits stay behind after a call, so 7 + 12 is the most
  // acc must hold. The clear code 256 in 9 bits gives byte 0x80 and leaves one 0 bit.
  auto put = [&](std::uint32_t code, int width) {
    acc = (acc << width) | code;
    acc_bits += width;
    while (acc_bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (acc_bits - 8)));
      acc_bits -= 8;
    }
    acc &= (1u << acc_bits) - 1;
  };
  // The decoder reading code j has added j - 1 entries after the clear.
  std::size_t emitted = 0;
  auto width_now = [&] {
    // With early change 1, after 254 codes next is 511, and 511 + 1 reaches 512, so the following
    // code takes 10 bits. With 0 this happens one code later.
    const std::size_t next = 258 + (emitted == 0 ? 0 : emitted - 1);
    int w = 9;
    while (w < 12 && next + static_cast<std::size_t>(early_change) >= (std::size_t{1} << w)) ++w;
    return w;
  };
  std::map<std::pair<int, std::uint8_t>, int> table;
  put(256, 9);
  // -1 means that no byte was read yet. Empty input therefore gives just the clear and end codes.
  int prefix = -1;
  for (std::uint8_t c : data) {
    if (prefix < 0) {
      prefix = c;
      continue;
    }
    auto it = table.find({prefix, c});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    // The width is taken before the count goes up, as the decoder has not seen this code yet. For
    // 65, 65, 65 the output is 256, 65, 258, 257: the first pair becomes entry 258 and matches at
    // once.
    put(static_cast<std::uint32_t>(prefix), width_now());
    ++emitted;
    table[{prefix, c}] = static_cast<int>(257 + emitted);
    prefix = c;
    // Stopping here keeps codes below 4096, so 12 bits suffice and no second clear code is needed.
    if (table.size() > 3000) return {};  // the fixtures stay small
  }
  if (prefix >= 0) {
    put(static_cast<std::uint32_t>(prefix), width_now());
    // Counted so that the end code gets the width the decoder expects by then.
    ++emitted;
  }
  put(257, width_now());
  // The remaining bits move to the top of the last byte, with zeros below them.
  if (acc_bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - acc_bits)));
  return out;
}

int max_difference(const Bytes& a, const Bytes& b) {
  // 256 is more than two bytes can differ, so unequal lengths fail any tolerance a byte difference
  // could meet.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

}  // namespace quira::image_test
