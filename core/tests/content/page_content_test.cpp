/*
 * Tests the path from a page's Contents entry to decoded bytes, and the functions that write back
 * to it. The reading tests cover filter chains, the joining of several streams, and the limits
 * that keep cyclic or huge input bounded. The writing tests append to a page or replace a stream's
 * data, then inspect the stored objects and decode them again. Where qpdf and pdftotext are
 * installed, they serve as an independent check of the decoding and of saved files.
 */
#include "content/page_content.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pdf/filters/filters.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

PdfObject stream(std::string_view data, Dictionary dict = {}) { return O::stream(std::move(dict), bytes_of(data)); }

// Encodes test input so that the decoder has a second filter to undo. Four bytes form one
// big-endian number written as five base 85 digits. A short last group of n bytes is padded with
// zeros and keeps n + 1 digits: the single byte 65 gives digits 20 and 75, so the result is
// "5l~>". The z shorthand for a zero group is not used.
std::string ascii85(const Bytes& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    std::size_t n = std::min<std::size_t>(4, in.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v * 256 + (k < n ? in[i + k] : 0);
    char group[5];
    // Digits come out lowest first, so the group is filled from its end.
    for (int k = 4; k >= 0; --k, v /= 85) group[k] = static_cast<char>('!' + v % 85);
    out.append(group, n + 1);
  }
  return out + "~>";
}

// Rows of four bytes, each after a PNG "Up" (2) or "Sub" (1) filter byte.
const Bytes kPredicted = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1, 1, 5, 1, 1, 1};
// The first row has nothing above it and stays 1 2 3 4. The second adds 1 to each byte above,
// giving 2 3 4 5. The third adds the byte to its left: 5, 5 + 1, 6 + 1, 7 + 1.
const Bytes kUnpredicted = {1, 2, 3, 4, 2, 3, 4, 5, 5, 6, 7, 8};

// Parameters are matched to filters by position, so the null in the array holds the place of
// ASCII85Decode. A single dictionary belongs to the first filter, which leaves the Flate output
// with its row filter bytes still in it. Failure is total: with ASCIIHexDecode followed by an
// unknown filter, the ABC from the first step is discarded.
TEST(StreamDecoding, FilterChainsAndDecodeParms) {
  Document doc = Document::create();
  const std::string a85_flate = ascii85(filters::encode_flate(kPredicted));
  const Bytes flate = filters::encode_flate(kPredicted);
  // Built from iterators because compressed data may contain zero bytes, at which a C string would
  // end.
  const std::string flate_text(flate.begin(), flate.end());
  ObjectId params_id = doc.add_object(O::dict({{"Predictor", O::integer(12)}, {"Columns", O::integer(4)}}));
  struct Case {
    const char* name;
    Dictionary dict;
    std::string data;
    Bytes expected;
  } cases[] = {
      {"no filter copies the raw bytes", {}, "raw", bytes_of("raw")},
      {"predictor after the Flate step only",
       {{"Filter", O::array({O::name("ASCII85Decode"), O::name("FlateDecode")})},
        {"DecodeParms", O::array({O::null(), O::dict({{"Predictor", O::integer(12)}, {"Columns", O::integer(4)}})})}},
       a85_flate,
       kUnpredicted},
      {"parameters through a reference, abbreviated keys",
       {{"F", O::array({O::name("A85"), O::name("Fl")})},
        {"DP", O::array({O::null(), O::reference(params_id)})}},
       a85_flate,
       kUnpredicted},
      {"one dictionary applies to the first filter only",
       {{"Filter", O::array({O::name("ASCII85Decode"), O::name("FlateDecode")})},
        {"DecodeParms", O::dict({{"Predictor", O::integer(12)}, {"Columns", O::integer(4)}})}},
       a85_flate,
       kPredicted},
      {"Predictor 1 means no predictor step",
       {{"Filter", O::name("FlateDecode")}, {"DecodeParms", O::dict({{"Predictor", O::integer(1)}})}},
       flate_text,
       kPredicted},
      {"Colors 0 counts as 1",
       {{"Filter", O::name("Fl")},
        {"DecodeParms",
         O::dict({{"Predictor", O::integer(12)}, {"Columns", O::integer(4)}, {"Colors", O::integer(0)}})}},
       flate_text,
       kUnpredicted},
      {"a real Columns is ignored: the default 1 stands",
       {{"Filter", O::name("Fl")}, {"DecodeParms", O::dict({{"Predictor", O::integer(12)}, {"Columns", O::real(4)}})}},
       flate_text,
       filters::undo_predictor(kPredicted, {12, 1, 8, 1})},
      {"an unsupported filter empties the whole chain",
       {{"Filter", O::array({O::name("ASCIIHexDecode"), O::name("NoSuchDecode")})}},
       "414243>",
       {}},
      {"corrupt data empties the result", {{"Filter", O::name("FlateDecode")}}, "not zlib at all", {}},
      {"image filters pass through", {{"Filter", O::name("DCTDecode")}}, "\xFF\xD8jpeg", bytes_of("\xFF\xD8jpeg")},
      {"filter names that are not names are skipped",
       {{"Filter", O::array({O::integer(3), O::name("AHx")})}},
       "41 42>",
       bytes_of("AB")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doc.decompress_stream_if_needed(c.dict, as_bytes(c.data)), c.expected) << c.name;
}

// The limit itself is still accepted and one more filter empties the result. Crypt passes data
// through unchanged here, so the length of the chain is the only thing that varies.
TEST(StreamDecoding, OverlongFilterChainDecodesToNothing) {
  Document doc = Document::create();
  PdfObject::Array names(content::kMaxFilterChainLength, O::name("Crypt"));
  Dictionary dict{{"Filter", O::array(names)}};
  EXPECT_EQ(doc.decompress_stream_if_needed(dict, as_bytes("x")), bytes_of("x"));
  names.push_back(O::name("Crypt"));
  dict.set("Filter", O::array(names));
  EXPECT_TRUE(doc.decompress_stream_if_needed(dict, as_bytes("x")).empty());
}

TEST(StreamDecoding, DecompressStreamResolvesAndRejectsNonStreams) {
  Document doc = Document::create();
  ObjectId s = doc.add_object(stream("41>", {{"Filter", O::name("AHx")}}));
  // A reference to a reference, which decompress_stream follows to the end. Joining page content
  // treats such a chain differently, as the joining table shows.
  ObjectId hop = doc.add_object(O::reference(s));
  EXPECT_EQ(doc.decompress_stream(O::reference(hop)), bytes_of("A"));
  EXPECT_TRUE(doc.decompress_stream(O::integer(1)).empty());
  EXPECT_TRUE(doc.decompress_stream(O::reference({99, 0})).empty());
  EXPECT_EQ(graphics::decompressed_stream_data_pub(doc, O::reference(s)), bytes_of("A"));
  // No value means that the object is not a stream. A stream that fails to decode gives an empty
  // value instead, so callers can tell the two apart.
  EXPECT_EQ(graphics::decompressed_stream_data_pub(doc, O::dict({})), std::nullopt);
  auto failed = graphics::decompressed_stream_data_pub(doc, stream("x", {{"Filter", O::name("Bad")}}));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->empty());
}

// Compares the decoder with qpdf on the same bytes, so that a mistake shared by the encoder above
// and the decoder cannot hide. Without qpdf the test returns early and checks nothing.
TEST(StreamDecoding, FlateChainMatchesQpdf) {
  if (!testing::require_program("qpdf")) return;
  // A file written by hand with computed offsets, holding the chain above.
  const std::string data = ascii85(filters::encode_flate(kPredicted));
  // Object numbers are the position plus one, so the page tree is 2, the page 3 and the content
  // stream 4. The references inside the bodies depend on this order.
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(data.size()) +
          " /Filter [/ASCII85Decode /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 4 >>] >>\nstream\n" +
          data + "\nendstream",
  };
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // The offset must be taken before the object is written, because the cross-reference table
    // points at its first byte.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    // A cross-reference entry is exactly 20 bytes: ten digits, a space, five digits, a space, the
    // letter, and a two-byte line end made of space and LF. Readers may seek by that size.
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  // Size counts the free entry for object 0 as well, so four bodies give 5.
  pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  testing::TempDir dir;
  testing::write_file(dir.file("chain.pdf"), pdf);
  // The output goes to a file, which keeps the binary bytes apart from any messages in the
  // captured output.
  auto out = testing::run_command("qpdf --show-object=4 --filtered-stream-data " + dir.file("chain.pdf").string() +
                                  " > " + dir.file("decoded.bin").string());
  ASSERT_EQ(out.exit_code, 0) << out.output;
  Document doc = Document::create();
  Dictionary dict{{"Filter", O::array({O::name("ASCII85Decode"), O::name("FlateDecode")})},
                  {"DecodeParms", O::array({O::null(), O::dict({{"Predictor", O::integer(12)},
                                                                {"Columns", O::integer(4)}})})}};
  // The dictionary holds no references, so an empty document is enough to decode with.
  EXPECT_EQ(text_of(doc.decompress_stream_if_needed(dict, as_bytes(data))),
            testing::read_file(dir.file("decoded.bin")));
}

// The LF keeps tokens of neighbouring streams apart: joined directly, "10 1" and "0 l S" would
// read as "10 10 l S" and draw another line. It is added even after an element that gave nothing,
// hence the leading line breaks in some results. A nested array ends its own elements with LF and
// then gets one more as an element itself, which explains the double break. A lone stream gets
// none.
TEST(CollectStreamData, JoiningTable) {
  Document doc = Document::create();
  ObjectId a = doc.add_object(stream("0 0 m 10 1"));
  ObjectId b = doc.add_object(stream("0 l S"));
  ObjectId hex = doc.add_object(stream("71>", {{"Filter", O::name("AHx")}}));
  ObjectId list = doc.add_object(O::array({O::reference(a), O::reference(b)}));
  ObjectId hop = doc.add_object(O::reference(a));
  ObjectId bad = doc.add_object(stream("x", {{"Filter", O::name("Nope")}}));
  struct Case {
    const char* name;
    PdfObject contents;
    std::string expected;
  } cases[] = {
      {"array: every element followed by LF", O::array({O::reference(a), O::reference(b)}), "0 0 m 10 1\n0 l S\n"},
      {"single stream: exactly its bytes", O::reference(a), "0 0 m 10 1"},
      {"direct stream", stream("q"), "q"},
      {"decoded element", O::array({O::reference(hex)}), "q\n"},
      {"reference to an array", O::reference(list), "0 0 m 10 1\n0 l S\n"},
      {"nested arrays", O::array({O::array({O::reference(b)}), O::reference(a)}), "0 l S\n\n0 0 m 10 1\n"},
      {"missing object and reference chain contribute nothing",
       O::array({O::reference({77, 0}), O::reference(hop), O::reference(b)}), "\n\n0 l S\n"},
      {"a failing stream contributes nothing", O::array({O::reference(bad), O::reference(b)}), "\n0 l S\n"},
      {"other values contribute nothing", O::integer(5), ""},
      {"same stream twice", O::array({O::reference(hex), O::reference(hex)}), "q\nq\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(doc.collect_stream_data(c.contents)), c.expected) << c.name;
}

TEST(CollectStreamData, CyclesAndFanOutStayBounded) {
  Document doc = Document::create();
  // A content array that contains itself.
  ObjectId leaf = doc.add_object(stream("S"));
  // The array has to name itself before it exists, so its number is read from next_id, the number
  // that add_object hands out next.
  ObjectId self{doc.next_id, 0};
  doc.add_object(O::array({O::reference(self), O::reference(leaf)}));
  Bytes joined = doc.collect_stream_data(O::reference(self));
  // One S per array level down to the nesting limit.
  EXPECT_EQ(std::count(joined.begin(), joined.end(), 'S'), content::kMaxContentNesting);

  // Seven levels of ten references each would be ten million leaves.
  ObjectId level = doc.add_object(stream("x"));
  // Each round wraps the previous object in ten references to it. Eight small objects thus stand
  // for 10 to the power 7 leaves, and only a limit on the number of parts visited keeps the walk
  // short.
  for (int depth = 0; depth < 7; ++depth)
    level = doc.add_object(O::array(PdfObject::Array(10, O::reference(level))));
  joined = doc.collect_stream_data(O::reference(level));
  auto leaves = static_cast<std::size_t>(std::count(joined.begin(), joined.end(), 'x'));
  // Stopping early must still return what was collected up to then.
  EXPECT_GT(leaves, 0u);
  EXPECT_LT(leaves, content::kMaxContentParts);
  // A leaf adds two bytes, x and its LF. The bound shows that the line breaks of the arrays, and
  // of parts that gave nothing, do not pile up past the limit either.
  EXPECT_LT(joined.size(), 2 * content::kMaxContentParts);
}

// One small compressed stream is referenced many times, so the input stays tiny while the joined
// output would pass the cap.
TEST(CollectStreamData, JoinedBytesAreCapped) {
  Document doc = Document::create();
  const std::size_t chunk = 4u << 20;
  Bytes zeros(chunk, '0');
  ObjectId big = doc.add_object(O::stream({{"Filter", O::name("FlateDecode")}}, filters::encode_flate(zeros)));
  // The division rounds down, so adding 2 puts the total at least one chunk above the cap. The
  // parentheses matter: they select the constructor that takes a count and a value.
  PdfObject::Array many(content::kMaxJoinedContentBytes / chunk + 2, O::reference(big));
  Bytes joined = doc.collect_stream_data(O::array(std::move(many)));
  // The size is exactly the cap, so a part that does not fit is cut and not left out whole.
  EXPECT_EQ(joined.size(), content::kMaxJoinedContentBytes);
}

// ---- writers ----

Document page_doc(std::optional<PdfObject> contents) {
  Document doc = Document::create();
  ObjectId font = doc.add_object(O::dict({{"Type", O::name("Font")},
                                          {"Subtype", O::name("Type1")},
                                          {"BaseFont", O::name("Helvetica")}}));
  ObjectId page = doc.add_page(612, 792);
  Dictionary& d = doc.get_object_mut(page)->as_dict();
  // The appended text in the last test selects F1 and needs this entry to be drawn.
  d.set("Resources", O::dict({{"Font", O::dict({{"F1", O::reference(font)}})}}));
  // Without a value the page stays as add_page made it, and tests rely on that having no Contents.
  if (contents) d.set("Contents", std::move(*contents));
  return doc;
}

// Throws if the document has no page.
ObjectId first_page(const Document& doc) { return doc.collect_page_refs().at(0); }

// Decodes every content stream separately, so tests can see where one ends and the next begins.
// The page must exist and have a Contents entry, since both pointers are used unchecked.
std::vector<std::string> content_texts(const Document& doc, ObjectId page) {
  std::vector<std::string> out;
  const PdfObject* contents = doc.get_object(page)->get("Contents");
  std::vector<PdfObject> items = contents->is_array() ? contents->as_array() : std::vector<PdfObject>{*contents};
  for (const auto& item : items) {
    // Entries are expected to be references after an append. A direct stream here records a
    // failure but does not stop the loop.
    EXPECT_TRUE(item.is_reference());
    out.push_back(text_of(doc.decompress_stream(item)));
  }
  return out;
}

using Texts = std::vector<std::string>;

// With nothing to protect against, the bytes are stored alone, without q and Q around them.
TEST(AppendToPageContents, PageWithoutContentGetsOneStreamOfTheBytes) {
  Document doc = page_doc(std::nullopt);
  ObjectId page = first_page(doc);
  std::uint64_t next = doc.next_id;
  content::append_to_page_contents(doc, page, as_bytes("1 0 0 rg"));
  const PdfObject* contents = doc.get_object(page)->get("Contents");
  ASSERT_TRUE(contents->is_reference());
  // One new object is made, and it takes the number that was next before the call.
  EXPECT_EQ(contents->as_reference(), (ObjectId{next, 0}));
  EXPECT_EQ(content_texts(doc, page), (Texts{"1 0 0 rg"}));
  EXPECT_TRUE(doc.get_object(contents->as_reference())->as_stream().dict.empty());
}

// Old content may leave colours, widths or a transform behind. An append puts a q stream in front
// of it and starts its own stream with Q, so the new bytes run in the state from before the old
// content.
TEST(AppendToPageContents, RepeatedAppendsStayFlatAndStartFromTheInitialState) {
  Document doc = page_doc(std::nullopt);
  ObjectId page = first_page(doc);
  ObjectId original = doc.add_object(stream("2 w"));
  doc.get_object_mut(page)->as_dict().set("Contents", O::reference(original));

  content::append_to_page_contents(doc, page, as_bytes("F1"));
  // This is a copy, so the second append below does not alter it.
  auto after_one = doc.get_object(page)->get("Contents")->as_array();
  EXPECT_EQ(after_one[1], O::reference(original));
  EXPECT_EQ(content_texts(doc, page), (Texts{"q\n", "2 w", "Q\nF1"}));
  // The opening stream took its number first.
  EXPECT_LT(after_one[0].as_reference(), after_one[2].as_reference());

  content::append_to_page_contents(doc, page, as_bytes("F2"));
  // The second append wraps everything again instead of nesting arrays. The first Q restores the
  // inner q before F1 runs, and the second restores the outer q, so F2 is untouched by what F1
  // set.
  EXPECT_EQ(content_texts(doc, page), (Texts{"q\n", "q\n", "2 w", "Q\nF1", "Q\nF2"}));
  // The q streams end in LF themselves and joining adds another, which gives the empty lines.
  EXPECT_EQ(text_of(doc.collect_stream_data(*doc.get_object(page)->get("Contents"))), "q\n\nq\n\n2 w\nQ\nF1\nQ\nF2\n");
}

// The elements of a content array have to be references, so a direct stream is given an object of
// its own.
TEST(AppendToPageContents, DirectStreamsMoveIntoTheirOwnObjects) {
  Document doc = page_doc(stream("direct"));
  ObjectId page = first_page(doc);
  std::uint64_t next = doc.next_id;
  // A direct stream has no object number, so there is nothing to list yet.
  EXPECT_TRUE(content::page_content_stream_ids(doc, page).empty());
  content::append_to_page_contents(doc, page, as_bytes("new"));
  // The wrapping streams are numbered first, next for q and next + 1 for Q, and the moved stream
  // follows as next + 2. Its place in the array is still between them.
  EXPECT_EQ(content::page_content_stream_ids(doc, page),
            (std::vector<ObjectId>{{next, 0}, {next + 2, 0}, {next + 1, 0}}));
  EXPECT_EQ(content_texts(doc, page), (Texts{"q\n", "direct", "Q\nnew"}));

  Document mixed = page_doc(O::array({stream("a"), O::reference({90, 0}), stream("b")}));
  page = first_page(mixed);
  next = mixed.next_id;
  content::append_to_page_contents(mixed, page, as_bytes("c"));
  // The reference to the absent object 90 keeps its place. The two direct streams on either side
  // of it take next + 2 and next + 3 in array order.
  EXPECT_EQ(content::page_content_stream_ids(mixed, page),
            (std::vector<ObjectId>{{next, 0}, {next + 2, 0}, {90, 0}, {next + 3, 0}, {next + 1, 0}}));
}

// Keeping the reference would put an array inside the content array, where PDF expects streams.
// The members of the list are therefore copied into the new array one by one.
TEST(AppendToPageContents, ReferenceToAnArrayIsSplicedIn) {
  Document doc = page_doc(std::nullopt);
  ObjectId page = first_page(doc);
  ObjectId s1 = doc.add_object(stream("a"));
  ObjectId s2 = doc.add_object(stream("b"));
  ObjectId list = doc.add_object(O::array({O::reference(s1), O::reference(s2)}));
  doc.get_object_mut(page)->as_dict().set("Contents", O::reference(list));
  content::append_to_page_contents(doc, page, as_bytes("c"));
  auto ids = content::page_content_stream_ids(doc, page);
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[1], s1);
  EXPECT_EQ(ids[2], s2);
  EXPECT_EQ(content_texts(doc, page), (Texts{"q\n", "a", "b", "Q\nc"}));
}

// The page has to be looked up before any object is made, or a failed call would leave stray
// streams and a higher next_id behind.
TEST(AppendToPageContents, MissingPageFailsAndChangesNothing) {
  Document doc = page_doc(std::nullopt);
  auto before = doc.objects();
  std::uint64_t next = doc.next_id;
  try {
    content::append_to_page_contents(doc, {500, 0}, as_bytes("x"));
    // Reached only when nothing was thrown. FAIL returns from the test, so a missing exception
    // cannot slip through.
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::ObjectNotFound);
    EXPECT_EQ(e.message(), "Object not found: 500 0 obj");
  }
  EXPECT_EQ(doc.next_id, next);
  EXPECT_EQ(doc.objects(), before);
}

// Ids are read from the Contents entry itself, generation included, as 9 with generation 2 shows.
TEST(PageContentStreamIds, Table) {
  Document doc = page_doc(std::nullopt);
  ObjectId page = first_page(doc);
  struct Case {
    const char* name;
    std::optional<PdfObject> contents;
    std::vector<ObjectId> expected;
  } cases[] = {
      {"one reference", O::reference({8, 0}), {{8, 0}}},
      {"array skips direct values", O::array({O::reference({8, 0}), stream("x"), O::reference({9, 2})}),
       {{8, 0}, {9, 2}}},
      {"direct stream", stream("x"), {}},
      {"no entry", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto& d = doc.get_object_mut(page)->as_dict();
    // The page is shared by the cases, so a case without contents must remove the entry left by
    // the one before.
    if (c.contents) d.set("Contents", *c.contents);
    else d.remove("Contents");
    EXPECT_EQ(content::page_content_stream_ids(doc, page), c.expected) << c.name;
  }
  // A missing page gives an empty list here, whereas appending to one throws. An object that is
  // not a dictionary gives an empty list too.
  EXPECT_TRUE(content::page_content_stream_ids(doc, {404, 0}).empty());
  ObjectId number = doc.add_object(O::integer(1));
  EXPECT_TRUE(content::page_content_stream_ids(doc, number).empty());
}

// The new bytes are stored as they are, so a Filter left behind would send plain text through
// Flate and decode to nothing. Length is set to the new size, 9 here, and unrelated keys such as
// Type survive.
TEST(PatchStreamData, ReplacesDataAndDropsTheFilterKeys) {
  Document doc = Document::create();
  ObjectId id = doc.add_object(O::stream({{"Filter", O::name("FlateDecode")},
                                          {"DecodeParms", O::dict({{"Predictor", O::integer(12)}})},
                                          {"DP", O::null()},
                                          {"Length", O::integer(99)},
                                          {"Type", O::name("XObject")}},
                                         filters::encode_flate(bytes_of("old"))));
  content::patch_stream_data(doc, id, bytes_of("new bytes"));
  const Stream& s = doc.get_object(id)->as_stream();
  EXPECT_EQ(s.data.bytes(), bytes_of("new bytes"));
  EXPECT_FALSE(s.dict.contains("Filter"));
  EXPECT_FALSE(s.dict.contains("DecodeParms"));
  // Only the long parameter key is dropped; the short DP stays and has no filter left to apply to.
  EXPECT_TRUE(s.dict.contains("DP"));
  EXPECT_EQ(*s.dict.get("Length"), O::integer(9));
  EXPECT_EQ(*s.dict.get("Type"), O::name("XObject"));
  // Reading the stream back shows that dictionary and data agree again.
  EXPECT_EQ(doc.decompress_stream(O::reference(id)), bytes_of("new bytes"));
}

// An unknown id and an object of the wrong type are reported as different kinds. Neither call may
// change the document, which the snapshot compared at the end confirms.
TEST(PatchStreamData, Errors) {
  Document doc = Document::create();
  ObjectId dict = doc.add_object(O::dict({}));
  auto before = doc.objects();
  try {
    content::patch_stream_data(doc, {42, 0}, {});
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::ObjectNotFound);
  }
  try {
    content::patch_stream_data(doc, dict, {});
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidStructure);
    EXPECT_EQ(e.message(), "Invalid or corrupted PDF structure: Object " + std::to_string(dict.id) + " is not a stream");
  }
  EXPECT_EQ(doc.objects(), before);
}

}  // namespace
}  // namespace quira

namespace quira {
namespace {

// Every layout an append can meet, saved and checked by qpdf; the appended
// text must come out of pdftotext too.
TEST(AppendToPageContents, SavedFilesPassQpdfCheckAndShowTheAppendedText) {
  // If either tool is missing the test ends here without checking anything.
  if (!testing::require_program("qpdf")) return;
  if (!testing::require_program("pdftotext")) return;
  struct Case {
    const char* name;
    // Gives the page its starting content before the appends, which are the same in every case.
    std::function<void(Document&, ObjectId)> setup;
  } cases[] = {
      {"no content", [](Document&, ObjectId) {}},
      {"one reference",
       [](Document& doc, ObjectId page) {
         // Leaves the fill colour red at the end, a state that the appended text should not
         // inherit.
         ObjectId s = doc.add_object(stream("BT /F1 12 Tf 72 720 Td (Before) Tj ET\n1 0 0 rg"));
         doc.get_object_mut(page)->as_dict().set("Contents", O::reference(s));
       }},
      {"direct stream in an array, unbalanced q",
       [](Document& doc, ObjectId page) {
         // The stray q and the doubled scale stay open at the end of this content. The Q that
         // starts the first append closes the stray q and so undoes the scale. At double scale,
         // text placed at height 600 would land at 1200, above the 792 high page.
         doc.get_object_mut(page)->as_dict().set(
             "Contents", O::array({stream("q 2 0 0 2 0 0 cm"), O::reference(doc.add_object(stream("BT ET")))}));
       }},
      {"reference to an array",
       [](Document& doc, ObjectId page) {
         ObjectId s = doc.add_object(stream("0 g"));
         ObjectId list = doc.add_object(O::array({O::reference(s)}));
         doc.get_object_mut(page)->as_dict().set("Contents", O::reference(list));
       }},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    Document doc = page_doc(std::nullopt);
    ObjectId page = first_page(doc);
    c.setup(doc, page);
    content::append_to_page_contents(doc, page, as_bytes("BT /F1 12 Tf 72 600 Td (Appended) Tj ET"));
    // A second append runs on content that is already wrapped, the case where streams are added
    // around an existing q and Q pair.
    content::append_to_page_contents(doc, page, as_bytes("BT /F1 12 Tf 72 500 Td (Again) Tj ET"));
    // Every case writes to the same path, so the file must be written again before the tools read
    // it.
    auto path = dir.file("appended.pdf");
    Bytes saved = doc.to_bytes();
    testing::write_file(path, std::string(saved.begin(), saved.end()));
    auto check = testing::run_command("qpdf --check " + path.string());
    EXPECT_EQ(check.exit_code, 0) << c.name << "\n" << check.output;
    // Warnings are refused as well as errors, so a file that qpdf can merely repair does not pass.
    EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << c.name << "\n" << check.output;
    // The dash sends the extracted text to standard output, where run_command captures it.
    auto text = testing::run_command("pdftotext " + path.string() + " -");
    EXPECT_NE(text.output.find("Appended"), std::string::npos) << c.name << "\n" << text.output;
    EXPECT_NE(text.output.find("Again"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace quira
