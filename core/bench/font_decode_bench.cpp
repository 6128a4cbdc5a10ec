// Decoding every text-showing operator of a text-heavy 500-page file (made
// here with our own writer: two standard-14 fonts, an embedded TrueType
// font and a composite font over an embedded TrueType program, shared by all
// pages). Compared: the records rebuilt per page, copied on every hit and
// the TrueType program parsed per composite glyph (how the font layer was
// first specified), against shared records with a document-level cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../tests/fonts/shown_strings.h"
#include "fonts/truetype.h"

namespace {

using namespace quira;
using graphics::DocumentFontCache;
using graphics::FontCache;

// Measures what caching font records saves when all the text of a document is decoded. One
// document is generated, written to bytes and reopened on first use, and the three benchmarks
// share it, so their times differ only by how font records are kept. Two of them run the same
// decoding loop, with or without a document cache; the third repeats the copying and parsing by
// hand inside its callback. Characters are summed so that the decoding has a result the compiler
// must keep.
constexpr std::size_t kPages = 500;
// With 14 points of leading from 760, the last of 48 lines sits at 102, still on the page. Each of
// the four fonts gets 12 lines.
constexpr int kLinesPerPage = 48;

// Asks fontconfig for the file of a family. fc-match answers with its closest match when the
// family is not installed, so the programs embedded, and with them the timings, depend on the
// machine. The path is empty when the command cannot be run or prints nothing.
std::string font_file(const char* family) {
  std::string cmd = std::string("fc-match -f '%{file}' '") + family + "'";
  std::string path;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) path += buf;
    pclose(p);
  }
  return path;
}

// A file that cannot be opened gives empty bytes, not an error.
Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

PdfObject name(const char* n) { return PdfObject::name(n); }
PdfObject ref(ObjectId id) { return PdfObject::reference(id); }

// Built once: the document as opened from the written bytes.
const Document& text_heavy_document() {
  // The static is filled on the first call. Each benchmark calls this function before its timed
  // loop, so building the document is not measured.
  static const Document doc = [] {
    Document d = Document::create();
    const Bytes sans = read_all(font_file("Liberation Sans"));
    const Bytes serif = read_all(font_file("Liberation Serif"));
    // Parsed here only to look up the glyph numbers written into the composite font's strings.
    const auto serif_font = fonts::TrueTypeFont::parse(serif);
    ObjectId sans_file = d.add_object(PdfObject::stream(Dictionary{}, sans));
    ObjectId serif_file = d.add_object(PdfObject::stream(Dictionary{}, serif));
    ObjectId f1 = d.add_object(PdfObject::dict(
        Dictionary{{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}, {"Encoding", name("WinAnsiEncoding")}}));
    ObjectId f2 = d.add_object(PdfObject::dict(
        Dictionary{{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Times-Bold")}}));
    ObjectId tt = d.add_object(PdfObject::dict(Dictionary{
        {"Type", name("Font")},
        {"Subtype", name("TrueType")},
        {"BaseFont", name("LiberationSans")},
        {"Encoding", name("WinAnsiEncoding")},
        {"FontDescriptor", PdfObject::dict(Dictionary{{"Flags", PdfObject::integer(32)}, {"FontFile2", ref(sans_file)}})}}));
    // Identity-H reads two bytes per character and uses them as the CID, and without a CIDToGIDMap
    // the CID is the glyph number itself. The strings for this font must therefore hold glyph
    // numbers, not character codes.
    ObjectId c0 = d.add_object(PdfObject::dict(Dictionary{
        {"Type", name("Font")},
        {"Subtype", name("Type0")},
        {"BaseFont", name("LiberationSerif")},
        {"Encoding", name("Identity-H")},
        {"DescendantFonts",
         PdfObject::array({PdfObject::dict(Dictionary{
             {"Subtype", name("CIDFontType2")},
             {"CIDSystemInfo", PdfObject::dict(Dictionary{{"Ordering", PdfObject::string("Identity")}})},
             {"FontDescriptor", PdfObject::dict(Dictionary{{"Flags", PdfObject::integer(32)}, {"FontFile2", ref(serif_file)}})}})})}}));
    const std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.";
    std::string cid_line = "<";
    // Each character becomes four hex digits, the two bytes Identity-H expects, so the 79
    // characters give 316 digits between the angle brackets.
    for (char c : line) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04X", serif_font.glyph_id(static_cast<unsigned char>(c)));
      cid_line += buf;
    }
    cid_line += ">";
    static const char* fonts[] = {"F1", "F2", "TT", "C0"};
    for (std::size_t p = 0; p < kPages; ++p) {
      std::string content = "BT 1 0 0 1 50 760 Tm 14 TL\n";
      for (int l = 0; l < kLinesPerPage; ++l) {
        // Line numbers modulo 4 pick the font: 0 is F1, 1 is F2, 2 is TT and 3 is C0. Since 3 is
        // handled first, the odd branch below is reached only by F2, which shows its line as a
        // two-part TJ array; F1 and TT use a plain Tj.
        const char* f = fonts[l % 4];
        content += std::string("/") + f + " 10 Tf ";
        if (l % 4 == 3)
          content += cid_line + " Tj T*\n";
        else if (l % 2)
          content += "[(" + line.substr(0, 40) + ") -120 (" + line.substr(40) + ")] TJ T*\n";
        else
          content += "(" + line + ") Tj T*\n";
      }
      content += "ET\n";
      ObjectId page = d.add_page(612, 792);
      ObjectId contents = d.add_object(PdfObject::stream(Dictionary{}, Bytes(content.begin(), content.end())));
      PdfObject* node = d.get_object_mut(page);
      node->as_dict().set("Contents", ref(contents));
      node->as_dict().set("Resources",
                          PdfObject::dict(Dictionary{{"Font", PdfObject::dict(Dictionary{
                                                                  {"F1", ref(f1)}, {"F2", ref(f2)}, {"TT", ref(tt)}, {"C0", ref(c0)}})}}));
    }
    // Writing and reopening means the benchmarks work on a document read from a file's bytes, not
    // on the objects just built.
    const Bytes bytes = d.to_bytes();
    return Document::from_bytes(bytes);
  }();
  return doc;
}

std::size_t decode_all(const Document& doc, DocumentFontCache* shared) {
  std::size_t chars = 0;
  for (std::size_t p = 0; p < doc.page_count(); ++p) {
    // A new page cache for every page. With a null shared cache nothing carries over to the next
    // page; otherwise the page caches have the document's cache in common.
    FontCache fonts(shared);
    graphics::testing::for_each_shown_string(doc, p, fonts, [&](const graphics::PdfFontWidths&, const graphics::DecodedText& d) {
      chars += d.text.size();
    });
  }
  return chars;
}

// Per-page records; each hit copies the record with its program bytes, and
// each composite glyph's advance parses the TrueType program again.
void BM_DecodeAllText_AsFirstSpecified(benchmark::State& state) {
  const Document& doc = text_heavy_document();
  for (auto _ : state) {
    std::size_t chars = 0;
    for (std::size_t p = 0; p < doc.page_count(); ++p) {
      FontCache fonts;
      graphics::testing::for_each_shown_string(doc, p, fonts, [&](const graphics::PdfFontWidths& f, const graphics::DecodedText& d) {
        graphics::PdfFontWidths copy = f;
        // Dereferencing copies the whole font program, a cost this benchmark is meant to include.
        // Fonts without embedded data give empty bytes and skip the glyph loop.
        Bytes program = copy.font_data ? *copy.font_data : Bytes{};
        if (copy.is_cid && !program.empty()) {
          // Glyphs marked kNoGlyph are skipped before the number is narrowed to 16 bits. The local
          // variable named fonts does not hide the namespace here, because lookup before ::
          // ignores variables.
          for (auto gid : d.glyph_ids)
            if (gid != graphics::kNoGlyph)
              benchmark::DoNotOptimize(fonts::embedded_glyph_advance(program, static_cast<std::uint16_t>(gid)));
        }
        chars += d.text.size();
      });
    }
    benchmark::DoNotOptimize(chars);
  }
  state.SetLabel(std::to_string(kPages) + " pages");
}
BENCHMARK(BM_DecodeAllText_AsFirstSpecified)->Unit(benchmark::kMillisecond);

// Shared records, parsed programs, but rebuilt for every page.
void BM_DecodeAllText_PageCacheOnly(benchmark::State& state) {
  const Document& doc = text_heavy_document();
  for (auto _ : state) benchmark::DoNotOptimize(decode_all(doc, nullptr));
}
BENCHMARK(BM_DecodeAllText_PageCacheOnly)->Unit(benchmark::kMillisecond);

// Records built once per document and shared by every page.
void BM_DecodeAllText_DocumentCache(benchmark::State& state) {
  const Document& doc = text_heavy_document();
  for (auto _ : state) {
    // Created inside the loop, so every iteration starts with an empty cache and pays once for
    // building the records.
    DocumentFontCache shared;
    benchmark::DoNotOptimize(decode_all(doc, &shared));
  }
}
BENCHMARK(BM_DecodeAllText_DocumentCache)->Unit(benchmark::kMillisecond);

}  // namespace
