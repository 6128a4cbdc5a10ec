/*
 * Runs the optimiser on small documents built in memory and checks both the counters it returns
 * and the objects it leaves behind. The usual path is to build a paged document, hang extra
 * objects on its resources, catalog or trailer, switch on the passes under test, call optimize and
 * look objects up by the ids kept from before. The document is changed in place, so whatever a
 * later comparison needs is copied or computed first. Except for the version test, they finish by
 * saving the result and having qpdf check it.
 */
#include "pages/optimize.h"

#include <gtest/gtest.h>

#include "pages/image_fixtures.h"
#include "pages/outline.h"
#include "pages/pages_fixtures.h"
#include "pdf/filters/filters.h"
#include "support/test_support.h"

namespace quira {
namespace {

using compress::OptimizeOptions;
using compress::OptimizeResult;
using O = PdfObject;
using testing::make_paged_doc;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Sets six switches; downsampling and object packing keep their defaults, so a test that needs
// those has to set them itself.
OptimizeOptions all_on() {
  OptimizeOptions o;
  o.remove_unused_objects = o.recompress_streams = o.merge_duplicates = true;
  o.remove_metadata = o.remove_outline = o.upgrade_version = true;
  return o;
}

// A long, repetitive content stream: Flate makes it much shorter.
Bytes long_content() {
  // 200 lines of 36 bytes, 7200 in all: the height runs from 700 down to 103 and keeps three
  // digits throughout. The result is the same on each call, which tests use to make equal streams.
  std::string s;
  for (int i = 0; i < 200; ++i) s += "BT /F1 12 Tf 72 " + std::to_string(700 - i * 3) + " Td (line) Tj ET\n";
  return text_bytes(s);
}

// A signature field on page 0 whose value is a signature dictionary.
void add_signature(Document& doc, ObjectId page) {
  // Adds two objects, the signature dictionary and the field whose /V points at it. The field is
  // reachable both as an annotation of the page and through the form's Fields.
  const ObjectId sig = doc.add_object(
      O::dict({{"Type", O::name("Sig")},
               {"Filter", O::name("Adobe.PPKLite")},
               {"ByteRange", O::array({O::integer(0), O::integer(1), O::integer(2), O::integer(3)})},
               {"Contents", O::string(std::string(8, '\x01'))}}));
  const ObjectId field = testing::add_annotation(
      doc, page,
      Dictionary{{"Type", O::name("Annot")},
                 {"Subtype", O::name("Widget")},
                 {"FT", O::name("Sig")},
                 {"T", O::string("Signature1")},
                 {"V", O::reference(sig)},
                 {"Rect", O::array({O::integer(0), O::integer(0), O::integer(10), O::integer(10)})}});
  doc.get_object_mut(doc.root())
      ->dict_if()
      ->set("AcroForm", O::dict({{"Fields", O::array({O::reference(field)})}}));
}

// Every optimised document must still be a sound file.
void expect_sound(const Document& doc) {
  testing::TempDir dir;
  testing::expect_qpdf_clean(doc, dir.file("optimised.pdf"));
}

// Looks at /Type of top-level dictionaries. A signature field does not count by itself, as its Sig
// stands under /FT.
bool has_signature(const Document& doc) {
  for (const auto& [id, object] : doc.objects())
    if (object.dict_if() && object.get("Type") && object.get("Type")->is_name("Sig")) return true;
  return false;
}

// Signatures go even with no option set, because rewriting the file would invalidate them. The
// orphan shows that nothing else is swept along.
TEST(Optimize, EveryOptionOffRemovesOnlySignaturesAndMeasuresBothSizes) {
  auto p = make_paged_doc({"alpha"});
  add_signature(p.doc, p.pages[0]);
  p.doc.add_object(O::dict({{"Orphan", O::boolean(true)}}));
  // Saved and reopened because the opened bytes in doc.source, asserted below, come from opening a
  // file, not from building one in memory.
  const Bytes opened_bytes = p.doc.to_bytes();
  Document doc = Document::from_bytes(opened_bytes);
  ASSERT_NE(doc.source, nullptr) << "a signed file keeps its opened bytes";
  const std::size_t objects_before = doc.objects().size();

  const OptimizeResult r = compress::optimize(doc, OptimizeOptions{});
  EXPECT_EQ(r.signatures_removed, 1u);
  // Counts cannot be negative, so a sum of zero means that each of the four is zero.
  EXPECT_EQ(r.objects_removed + r.streams_recompressed + r.duplicates_merged + r.images_downsampled, 0u);
  EXPECT_EQ(r.original_size, opened_bytes.size()) << "the unchanged file is what would be saved";
  // An actual save confirms the size optimize reported. It has to be a full rewrite: appending to
  // the opened bytes would leave the signature in the file, which is also why source must be null.
  const SaveResult saved = doc.write_bytes();
  EXPECT_EQ(r.optimized_size, saved.bytes.size());
  EXPECT_EQ(saved.mode, SaveMode::FullRewrite);
  EXPECT_EQ(doc.source, nullptr);
  EXPECT_FALSE(has_signature(Document::from_bytes(saved.bytes)));
  // The signature dictionary and the field went; the orphan stays.
  EXPECT_EQ(doc.objects().size(), objects_before - 2);
  EXPECT_EQ(doc.version, "1.7");
  expect_sound(doc);
}

// Unused means unreachable from the trailer, so what Info holds depends on whether metadata is
// removed in the same run.
TEST(Optimize, UnreferencedObjectsFollowTheTrailerOnly) {
  struct Case {
    bool remove_metadata;
    std::uint64_t objects_removed;
    bool info_child_kept;
  };
  for (const Case c : {Case{false, 2, true}, Case{true, 3, false}}) {
    auto p = make_paged_doc({"alpha"});
    // An unreachable chain: only the object that points at the other
    // references it.
    const ObjectId tail = p.doc.add_object(O::dict({{"Tail", O::boolean(true)}}));
    // A plain count of references would keep tail, since this object points at it. Both go only if
    // reachability is followed from the trailer.
    p.doc.add_object(O::dict({{"Next", O::reference(tail)}}));
    const ObjectId info_child = p.doc.add_object(O::string("kept through Info"));
    const ObjectId info = p.doc.add_object(O::dict({{"Title", O::reference(info_child)}}));
    p.doc.trailer.set("Info", O::reference(info));
    // Named in the content only: references count, names do not.
    const ObjectId named = p.doc.add_object(O::dict({{"NamedOnly", O::boolean(true)}}));
    (void)named;

    OptimizeOptions o;
    o.remove_unused_objects = true;
    o.remove_metadata = c.remove_metadata;
    const OptimizeResult r = compress::optimize(p.doc, o);
    // The added 1 stands for the NamedOnly object. With metadata kept, the count is 3: that one
    // and the two of the chain. Removing metadata cuts off info and info_child as well, yet the
    // count is expected to rise by just one, to 4.
    EXPECT_EQ(r.objects_removed, c.objects_removed + 1) << "metadata " << c.remove_metadata;
    EXPECT_EQ(p.doc.get_object(info_child) != nullptr, c.info_child_kept);
    EXPECT_EQ(p.doc.get_object(info) != nullptr, !c.remove_metadata);
    EXPECT_EQ(p.doc.trailer.contains("Info"), !c.remove_metadata);
    EXPECT_NE(p.doc.get_object(p.font), nullptr);
    EXPECT_EQ(testing::page_words(p.doc), (std::vector<std::string>{"alpha"}));
    expect_sound(p.doc);
  }
}

// Optimises the same document twice. The first run clears what the replaced outline left, so the
// second count covers the current outline alone.
TEST(Optimize, OldOutlineItemsAreSwept) {
  auto p = make_paged_doc({"alpha", "beta"});
  bookmarks::Bookmark a, b;
  a.title = "A";
  b.title = "B";
  b.page_index = 1;
  bookmarks::set_bookmarks(p.doc, {a, b});
  // Rewriting the outline leaves the previous root and items behind.
  bookmarks::set_bookmarks(p.doc, {b});
  OptimizeOptions o;
  o.remove_unused_objects = true;
  // The replaced outline had a root and two items.
  EXPECT_EQ(compress::optimize(p.doc, o).objects_removed, 3u);
  EXPECT_EQ(bookmarks::get_bookmarks(p.doc).size(), 1u);

  o.remove_outline = true;
  EXPECT_EQ(compress::optimize(p.doc, o).objects_removed, 2u) << "the root and its one item";
  EXPECT_TRUE(bookmarks::get_bookmarks(p.doc).empty());
  expect_sound(p.doc);
}

// The counts depend on the order of the passes: unreferenced objects first, then compression, then
// merging. Compressing before the sweep would count four streams instead of three, and merging
// before compressing would leave a single stream to compress.
TEST(Optimize, PassesRunInTheirOrder) {
  auto p = make_paged_doc({"alpha"});
  const Bytes content = long_content();
  // The page content is given the same bytes as the font programs, so all three end as equal
  // streams and the content, with the lowest id, is the one that stays.
  p.doc.set_object(p.contents[0], O::stream({}, content));
  // Two unfiltered copies of one font program, both in use: compressed
  // first, then merged as equal Flate streams.
  const ObjectId file_a = p.doc.add_object(O::stream({}, long_content()));
  const ObjectId file_b = p.doc.add_object(O::stream({}, long_content()));
  // The array makes both programs reachable; otherwise they would be swept with the orphan and
  // never reach the merge.
  p.doc.get_object_mut(p.resources)
      ->dict_if()
      ->set("Programs", O::array({O::reference(file_a), O::reference(file_b)}));
  // An unreferenced third copy goes as unreferenced, before merging.
  const ObjectId orphan = p.doc.add_object(O::stream({}, long_content()));
  p.doc.version = "1.4";

  const OptimizeResult r = compress::optimize(p.doc, all_on());
  EXPECT_EQ(r.objects_removed, 1u);
  EXPECT_EQ(r.streams_recompressed, 3u) << "the content and the two font programs";
  EXPECT_EQ(r.duplicates_merged, 2u) << "both programs equal the page content, the lowest id";
  EXPECT_EQ(p.doc.get_object(orphan), nullptr);
  EXPECT_EQ(p.doc.get_object(file_a), nullptr);
  EXPECT_EQ(p.doc.get_object(file_b), nullptr);
  // Both entries must now name the content stream, as an entry still pointing at a merged program
  // would refer to a removed object.
  EXPECT_EQ(p.doc.resolve(*p.doc.get_object(p.resources)->get("Programs")),
            O::array({O::reference(p.contents[0]), O::reference(p.contents[0])}));
  EXPECT_EQ(p.doc.get_object(p.pages[0])->get("Contents")->as_reference(), p.contents[0]);
  EXPECT_EQ(p.doc.decompress_stream(O::reference(p.contents[0])), content);
  EXPECT_EQ(p.doc.version, "1.5");
  EXPECT_LT(r.optimized_size, r.original_size);
  expect_sound(p.doc);
}

// Each stream is compressed only if it has no filter, is not an image and gets shorter. The cases
// that stay break one of these conditions at a time and have to come out equal to their copy.
TEST(Optimize, RecompressesOnlyUnfilteredNonImageStreamsThatShrink) {
  struct Case {
    const char* label;
    Dictionary dict;
    Bytes data;
    bool compressed;
  };
  // 600 digits and the end mark would deflate very well, so only the filter already present keeps
  // this stream as it is.
  const Bytes hex = text_bytes(std::string(600, 'A') + ">");
  std::vector<Case> cases;
  cases.push_back({"plain", {}, long_content(), true});
  // Without a Filter these parameters do nothing. Once FlateDecode is added they would take effect
  // and garble the data, so compressing has to drop them.
  cases.push_back({"parameters without a filter",
                   {{"DecodeParms", O::dict({{"Predictor", O::integer(12)}})}},
                   long_content(),
                   true});
  cases.push_back({"ASCIIHex", {{"Filter", O::name("ASCIIHexDecode")}}, hex, false});
  cases.push_back({"unfiltered image", {{"Subtype", O::name("Image")}}, long_content(), false});
  // A zlib stream spends 6 bytes on its header and checksum alone, so 3 bytes of content cannot
  // get shorter.
  cases.push_back({"not smaller", {}, text_bytes("q Q"), false});
  cases.push_back({"empty", {}, {}, false});
  for (const Case& c : cases) {
    auto p = make_paged_doc({"alpha"});
    const ObjectId id = p.doc.add_object(O::stream(c.dict, c.data));
    p.doc.get_object_mut(p.resources)->dict_if()->set("Extra", O::reference(id));
    // A copy, not a reference, since optimize may change the object in place.
    const PdfObject before = *p.doc.get_object(id);
    OptimizeOptions o;
    o.recompress_streams = true;
    const OptimizeResult r = compress::optimize(p.doc, o);
    const PdfObject& after = *p.doc.get_object(id);
    EXPECT_EQ(r.streams_recompressed, c.compressed ? 1u : 0u)
        << c.label << " (the page content is too short)";
    if (c.compressed) {
      EXPECT_EQ(after.get_name("Filter"), "FlateDecode") << c.label;
      EXPECT_EQ(after.get_i64("Length"), static_cast<std::int64_t>(after.as_stream().data.size())) << c.label;
      EXPECT_EQ(after.get("DecodeParms"), nullptr) << c.label << ": a predictor would be applied on reading";
      EXPECT_EQ(p.doc.decompress_stream(after), c.data) << c.label;
    } else {
      EXPECT_EQ(after, before) << c.label;
    }
    expect_sound(p.doc);
  }
}

// PNG-predicted rows (type 0, none) of a square gradient, as an image with
// parameters keeps them from opening: deflated at `level`.
Bytes predicted_gradient(int level, std::size_t side = 64) {
  const Bytes samples = testing::gradient_samples(side, side, 3);
  Bytes rows;
  for (std::size_t at = 0; at < samples.size(); at += side * 3) {
    rows.push_back(0);
    rows.insert(rows.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                samples.begin() + static_cast<std::ptrdiff_t>(at + side * 3));
  }
  return filters::encode_flate(rows, level);
}

// Repeats the same bytes on each run, as the seed is fixed. Unsigned arithmetic wraps at 32 bits
// by definition, and the top byte is taken because the low bits of such a generator repeat after
// short periods.
Bytes noise(std::size_t n) {
  Bytes out(n);
  std::uint32_t state = 12345;
  for (auto& b : out) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  return out;
}

// Streams that already have FlateDecode are deflated again and replaced only by a shorter result.
// They have a counter of their own, flate_streams_shrunk, while streams_recompressed counts those
// that had no filter.
TEST(Optimize, FlateStreamsAreDeflatedAgainOnlyWhenShorter) {
  struct Case {
    const char* label;
    Bytes data;
    bool shrinks;
    bool predictor_dropped;  // the flat samples deflated smaller
    std::int64_t side = 64;
  };
  // Half of a valid stream, whose data breaks off early. Rewriting what still decodes would make
  // the loss permanent, so the bytes must stay as they are.
  Bytes cut = predicted_gradient(1);
  cut.resize(cut.size() / 2);
  const Case cases[] = {
      {"fast level, rows that predict nothing", predicted_gradient(1), true, true},
      // Judged on its first rows, then deflated whole at the everyday level.
      {"an image larger than the sample of its rows", predicted_gradient(1, 300), true, true, 300},
      {"stored noise grows under the best level", filters::encode_flate(noise(4000), 0), false, false},
      {"damaged", cut, false, false},
  };
  for (const Case& c : cases) {
    auto p = make_paged_doc({"alpha"});
    // Predictor 15 means that each row names its own PNG filter in its first byte. Colors and
    // Columns have to match the data, as the row length follows from them: 3 x 64 samples plus the
    // type byte.
    const Dictionary parameters{
        {"Predictor", O::integer(15)}, {"Colors", O::integer(3)}, {"Columns", O::integer(c.side)}};
    const ObjectId id = p.doc.add_object(O::stream({{"Subtype", O::name("Image")},
                                                    {"Width", O::integer(c.side)},
                                                    {"Height", O::integer(c.side)},
                                                    {"ColorSpace", O::name("DeviceRGB")},
                                                    {"BitsPerComponent", O::integer(8)},
                                                    {"Filter", O::name("FlateDecode")},
                                                    {"DecodeParms", O::dict(parameters)}},
                                                   c.data));
    p.doc.get_object_mut(p.resources)->dict_if()->set("XObject", O::dict({{"Im", O::reference(id)}}));
    // Decoded before optimize runs, while the old data and parameters are still in place. Only the
    // cases that shrink are compared with it.
    const Bytes samples = p.doc.decompress_stream(O::reference(id));
    OptimizeOptions o;
    o.recompress_streams = true;
    const OptimizeResult r = compress::optimize(p.doc, o);
    EXPECT_EQ(r.flate_streams_shrunk, c.shrinks ? 1u : 0u) << c.label;
    EXPECT_EQ(r.streams_recompressed, 0u) << c.label << ": nothing newly compressed";
    const PdfObject& after = *p.doc.get_object(id);
    const Stream& stream = after.as_stream();
    // Data and parameters have to agree: once the type bytes are gone from the rows, leftover
    // parameters would make a reader take samples for type bytes.
    if (c.predictor_dropped)
      EXPECT_EQ(stream.dict.get("DecodeParms"), nullptr) << c.label;
    else
      EXPECT_EQ(stream.dict.get("DecodeParms")->as_dict(), parameters) << c.label;
    if (c.shrinks) {
      EXPECT_LT(stream.data.size(), c.data.size()) << c.label;
      EXPECT_EQ(p.doc.decompress_stream(after), samples) << c.label;
      EXPECT_EQ(after.get_i64("Length"), static_cast<std::int64_t>(stream.data.size())) << c.label;
    } else {
      EXPECT_EQ(stream.data.bytes(), c.data) << c.label << ": kept as it was";
    }
    expect_sound(p.doc);
  }
}

// Equal content is not enough to merge: a graphics state can be shared, while pages, layers and
// annotations count as separate things however alike they are. Of the four equal pairs here, just
// the graphics states become one.
TEST(Optimize, MergesEqualObjectsButNotThoseWhoseIdentityCounts) {
  auto p = make_paged_doc({"alpha", "beta"});
  Document& doc = p.doc;
  const Dictionary state{{"Type", O::name("ExtGState")}, {"CA", O::real(0.5)}};
  const ObjectId state_a = doc.add_object(O::dict(state));
  const ObjectId state_b = doc.add_object(O::dict(state));
  doc.get_object_mut(p.resources)
      ->dict_if()
      ->set("ExtGState", O::dict({{"A", O::reference(state_a)}, {"B", O::reference(state_b)}}));
  // A third page equal to the first, two equal layers and two equal links:
  // each is its own thing to the page tree, the layer switches and /Annots.
  const ObjectId twin = doc.add_object(*doc.get_object(p.pages[0]));
  // Kids and Count change together, so that the tree stays consistent and the twin counts as a
  // third page.
  Dictionary& tree = *doc.get_object_mut(doc.pages_dict().first)->dict_if();
  tree.get_mut("Kids")->as_array().push_back(O::reference(twin));
  tree.set("Count", O::integer(3));
  const Dictionary layer{{"Type", O::name("OCG")}, {"Name", O::string("Notes")}};
  const ObjectId layer_a = doc.add_object(O::dict(layer));
  const ObjectId layer_b = doc.add_object(O::dict(layer));
  const O layers = O::array({O::reference(layer_a), O::reference(layer_b)});
  doc.get_object_mut(doc.root())
      ->dict_if()
      ->set("OCProperties", O::dict({{"OCGs", layers}, {"D", O::dict({{"Order", layers}})}}));
  const Dictionary link{{"Subtype", O::name("Link")},
                        {"Rect", O::array({O::integer(0), O::integer(0), O::integer(9), O::integer(9)})}};
  // Two equal links on the same page: merged, /Annots would list one object twice.
  const ObjectId link_a = testing::add_annotation(doc, p.pages[1], link);
  const ObjectId link_b = testing::add_annotation(doc, p.pages[1], link);

  OptimizeOptions o;
  o.merge_duplicates = true;
  const OptimizeResult r = compress::optimize(doc, o);
  EXPECT_EQ(r.objects_merged, 1u);
  EXPECT_EQ(r.duplicates_merged, 0u) << "no streams merged";
  EXPECT_EQ(doc.get_object(state_b), nullptr);
  // The survivor is state_a, the lower id, and the entry B follows it.
  EXPECT_EQ(*doc.get_object(p.resources)->get("ExtGState"),
            O::dict({{"A", O::reference(state_a)}, {"B", O::reference(state_a)}}));
  EXPECT_EQ(doc.page_count(), 3u);
  for (ObjectId kept : {twin, layer_a, layer_b, link_a, link_b})
    EXPECT_NE(doc.get_object(kept), nullptr) << kept.id;
  expect_sound(doc);
}

// The two streams have the same data and differ at most in /V, so a merge shows that the values
// were taken as equal. Several pairs would collide if values were simply joined as text: /Ab with
// /c and /A with /bc both spell "Abc", and both nested arrays flatten to 1, 2.
TEST(Optimize, DuplicateKeysTellValuesApartExactly) {
  struct Case {
    const char* label;
    O a, b;
    bool merged;
  };
  const std::vector<Case> cases = {
      {"equal", O::integer(1), O::integer(1), true},
      {"Integer 1 and Real 1.0", O::integer(1), O::real(1.0), false},
      {"Real 0.5 and 0.25", O::real(0.5), O::real(0.25), false},
      {"generations", O::reference({3, 0}), O::reference({3, 1}), false},
      {"string and name", O::string("ab"), O::name("ab"), false},
      {"nesting", O::array({O::integer(1), O::array({O::integer(2)})}),
       O::array({O::array({O::integer(1)}), O::integer(2)}), false},
      {"dictionary in key order", O::dict({{"A", O::integer(1)}, {"B", O::integer(2)}}),
       O::dict({{"B", O::integer(2)}, {"A", O::integer(1)}}), true},
      {"key and value split differently", O::dict({{"Ab", O::name("c")}}), O::dict({{"A", O::name("bc")}}),
       false},
      {"null and false", O::null(), O::boolean(false), false},
  };
  for (const Case& c : cases) {
    auto p = make_paged_doc({"alpha"});
    const ObjectId a = p.doc.add_object(O::stream({{"V", c.a}}, text_bytes("same data")));
    const ObjectId b = p.doc.add_object(O::stream({{"V", c.b}}, text_bytes("same data")));
    // Refers to b alone, the copy that disappears in a merge, so it must end up pointing at a.
    // Nothing refers to a, which does not matter while unused objects are kept.
    const ObjectId user = p.doc.add_object(O::array({O::reference(b)}));
    OptimizeOptions o;
    o.merge_duplicates = true;
    EXPECT_EQ(compress::optimize(p.doc, o).duplicates_merged, c.merged ? 1u : 0u) << c.label;
    EXPECT_EQ(p.doc.get_object(b) == nullptr, c.merged) << c.label;
    EXPECT_EQ(*p.doc.get_object(user), O::array({O::reference(c.merged ? a : b)})) << c.label;
    expect_sound(p.doc);
  }
}

// The two font streams differ in the order of their keys and in how Length is given: 5 refers to
// object 7, 6 states 4 directly. Neither may prevent the merge. /Fonts lists 6 before 5, so
// keeping the lower id differs from keeping the first one met.
TEST(Optimize, MergesFontFilesDifferingInLengthAndKeyOrderKeepingTheLowerId) {
  // Written by hand: key order and an indirect Length only exist in bytes.
  const std::string pdf =
      "%PDF-1.4\n"
      "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> "
      "/Fonts [6 0 R 5 0 R] >> endobj\n"
      "5 0 obj << /Length1 4 /Length 7 0 R >> stream\nABCD\nendstream endobj\n"
      "6 0 obj << /Length 4 /Length1 4 >> stream\nABCD\nendstream endobj\n"
      "7 0 obj 4 endobj\n"
      "trailer << /Root 1 0 R /Size 8 >>\n%%EOF\n";
  // The text has no xref table, so opening has to find the objects by reading through the bytes.
  Document doc = Document::from_bytes(text_bytes(pdf));
  OptimizeOptions o;
  o.merge_duplicates = true;
  EXPECT_EQ(compress::optimize(doc, o).duplicates_merged, 1u);
  EXPECT_EQ(doc.get_object({6, 0}), nullptr);
  EXPECT_EQ(*doc.get_object({3, 0})->get("Fonts"), O::array({O::reference({5, 0}), O::reference({5, 0})}));
  expect_sound(doc);
}

// References are compared by number, not by what they point at. In the first run the images name
// different masks and stay apart; merging the masks points both at mask_a, so the second run finds
// the images equal.
TEST(Optimize, EqualImagesWithDistinctEqualMasksMergeOverTwoRuns) {
  auto p = make_paged_doc({"alpha"});
  const Dictionary mask_dict{
      {"Subtype", O::name("Image")}, {"Width", O::integer(2)}, {"Height", O::integer(1)}};
  const ObjectId mask_a = p.doc.add_object(O::stream(mask_dict, Bytes{1, 2}));
  const ObjectId mask_b = p.doc.add_object(O::stream(mask_dict, Bytes{1, 2}));
  // One dictionary serves both images: the first stream is made from it before SMask is set to the
  // second mask, so the two differ in that entry alone.
  Dictionary image = mask_dict;
  image.set("SMask", O::reference(mask_a));
  const ObjectId image_a = p.doc.add_object(O::stream(image, Bytes{9, 9}));
  image.set("SMask", O::reference(mask_b));
  const ObjectId image_b = p.doc.add_object(O::stream(image, Bytes{9, 9}));
  p.doc.get_object_mut(p.resources)
      ->dict_if()
      ->set("XObject", O::dict({{"A", O::reference(image_a)}, {"B", O::reference(image_b)}}));
  OptimizeOptions o;
  o.merge_duplicates = true;
  EXPECT_EQ(compress::optimize(p.doc, o).duplicates_merged, 1u) << "only the masks";
  EXPECT_EQ(p.doc.get_object(mask_b), nullptr);
  EXPECT_NE(p.doc.get_object(image_b), nullptr);
  EXPECT_EQ(compress::optimize(p.doc, o).duplicates_merged, 1u) << "now the images";
  EXPECT_EQ(p.doc.get_object(image_b), nullptr);
  expect_sound(p.doc);
}

// Versions below 1.5 and strings that are no version become 1.5, while 1.5 and above stay.
TEST(Optimize, VersionIsRaisedToOnePointFive) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.4", "1.5"},  {"1.0", "1.5"}, {"1.5", "1.5"},  {"1.7", "1.7"}, {"2.0", "2.0"},
      {"junk", "1.5"}, {"", "1.5"},    {"1.4x", "1.5"}, {"nan", "1.5"},
  };
  // "1.4x" and "nan" are the delicate inputs: a lenient parser reads 1.4 from the first, and the
  // second can parse as a number for which "less than 1.5" is false, so a bare comparison would
  // leave it unchanged.
  for (const auto& [before, after] : cases) {
    Document doc = Document::create();
    doc.version = before;
    OptimizeOptions o;
    o.upgrade_version = true;
    compress::optimize(doc, o);
    EXPECT_EQ(doc.version, after) << before;
  }
}

}  // namespace
}  // namespace quira
