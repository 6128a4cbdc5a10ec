// Fixtures of the image tests: image streams, one-page PDFs that draw them,
// fixture files made by outside encoders, pdfimages output read back, and a
// small reader for the raw strip of a one-strip TIFF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "images/image_decoded.h"
#include "pdf/document.h"
#include "support/test_support.h"

namespace quira::image_test {

// A stream with the given entries and stored bytes.
inline PdfObject image_stream(std::vector<std::pair<std::string, PdfObject>> entries, Bytes data) {
  return PdfObject::stream(Dictionary::from_pairs(std::move(entries)), std::move(data));
}
inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline PdfObject name(const std::string& n) { return PdfObject::name(n); }
inline PdfObject integer(std::int64_t i) { return PdfObject::integer(i); }
inline PdfObject array(std::vector<PdfObject> items) { return PdfObject::array(std::move(items)); }

// A one-page document whose page draws each image stream in turn, each
// scaled to its own pixel size in points.
inline Document document_with_images(const std::vector<PdfObject>& images) {
  Document doc = Document::create();
  ObjectId page = doc.add_page(612, 792);
  Dictionary xobjects;
  std::string content;
  for (std::size_t i = 0; i < images.size(); ++i) {
    ObjectId id = doc.add_object(images[i]);
    std::string n = "Im" + std::to_string(i);
    xobjects.set(n, PdfObject::reference(id));
    content += "q 100 0 0 100 0 0 cm /" + n + " Do Q\n";
  }
  ObjectId contents = doc.add_object(PdfObject::stream(Dictionary{}, bytes_of(content)));
  PdfObject* p = doc.get_object_mut(page);
  p->as_dict().set("Resources", PdfObject::dict(Dictionary{{"XObject", PdfObject::dict(xobjects)}}));
  p->as_dict().set("Contents", PdfObject::reference(contents));
  return doc;
}

// An image read from a PNM file: pixels as RGB (grey and bilevel expanded;
// PBM's 1 is black).
struct Pnm {
  std::uint32_t width = 0, height = 0;
  Bytes rgb;
};
std::optional<Pnm> read_pnm(const std::filesystem::path& path);
// The images pdfimages extracts from the file, in its order, as PNM.
std::vector<Pnm> pdfimages_extract(const testing::TempDir& dir, const Document& doc);
void write_ppm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, const Bytes& rgb);
void write_pgm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, const Bytes& grey);
// Rows of ceil(width / 8) bytes, 1 = black.
void write_pbm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, const Bytes& bits);
// The first strip of a TIFF file, as stored (its compressed bytes).
std::optional<Bytes> tiff_first_strip(const std::string& file);
Bytes read_bytes(const std::filesystem::path& path);

// Encoder fixtures made by the outside programs from our own rasters
// (empty when the program is missing, which also fails the test).
Bytes make_jpeg(const testing::TempDir& dir, std::uint32_t width, std::uint32_t height, const Bytes& samples,
                int components, const std::string& options = "");
// JPEG 2000 from a PAM raster of 1 to 4 channels (alpha last when asked),
// lossless; `codestream` gives a bare J2K instead of a JP2 file;
// `resolutions` levels (each halves the size).
Bytes make_jpx(const testing::TempDir& dir, std::uint32_t width, std::uint32_t height, const Bytes& samples,
               int channels, bool alpha, bool codestream = false, int resolutions = 3);
// The first strip of a tiffcp-compressed bilevel TIFF ("g4", "g3:1d",
// "g3:2d", "g3:1d:fill", ...).
Bytes make_fax(const testing::TempDir& dir, std::uint32_t width, std::uint32_t height, const Bytes& bits,
               const std::string& compression);
// Hand-built JBIG2 in the embedded organisation: page information, then one
// immediate generic region at (0, 0) coded with MMR (Group 4, 1 = black).
Bytes jbig2_mmr_page(std::uint32_t page_w, std::uint32_t page_h, std::uint32_t region_w, std::uint32_t region_h,
                     const Bytes& mmr);
// `stream` with a segment 2 appended that jbig2dec fails on: an immediate
// refinement region refining segment 1, whose bitmap went onto the page.
Bytes with_failing_refinement(Bytes stream);
// LZW with the given early change, as PDF's LZWDecode reads it.
Bytes lzw_encode(ByteView data, int early_change);

// A photograph-like RGB test pattern: smooth gradients with fine detail.
Bytes test_pattern_rgb(std::uint32_t width, std::uint32_t height);
// A page-like bilevel pattern, 1 = black: text-like blocks, lines, runs of
// every length up to the width.
Bytes test_pattern_bits(std::uint32_t width, std::uint32_t height);

// Largest absolute difference of two equally long byte lists; 256 when the
// lengths differ.
int max_difference(const Bytes& a, const Bytes& b);

}  // namespace quira::image_test
