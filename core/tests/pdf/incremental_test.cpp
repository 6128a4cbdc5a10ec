/*
 * Checks how a signed PDF is remembered when it is opened and how a later save uses that memory.
 * The lower layers come first: the keyed hash, the object fingerprints built on it, and the search
 * for the last startxref. The fixtures then build a small signed document, serialise it and call
 * record_source, which fills doc.source. Tests edit the document after that point, because a save
 * decides between unchanged bytes, an appended update and a full rewrite by comparing the objects
 * with the record. The last groups repeat this through Document::from_bytes and call write_update
 * directly to pin down exact bytes. Many expectations rely on the fixture's fixed object numbers:
 * page 3 0, first signature 4 0.
 */
#include "pdf/source_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pdf/byte_fixtures.h"
#include "pdf/document.h"
#include "pdf/writer.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::TempDir;
using testing::expect_qpdf_accepts;
using testing::text;

// Copies the whole view, so NUL bytes in a std::string survive. A plain literal passed here ends
// at its first NUL, because string_view measures it that way.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---- SipHash ----

TEST(SipHash, PublishedSipHash24Vectors) {
  // Key 00..0F, message 00..(n-1): the reference implementation's table.
  std::uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  std::uint8_t message[64];
  for (int i = 0; i < 64; ++i) message[i] = static_cast<std::uint8_t>(i);
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x726fdb47dd0e0e31}, {1, 0x74f839c593dc67fd}, {2, 0x0d6c8009d9a94f5a}, {15, 0xa129ca6149be45e5}};
  // The last two arguments are the round counts, two per message block and four at the end. One
  // hasher serves all the cases below, so finish() has to leave it ready for a new message under
  // the same key.
  source::SipHasher hasher(key, 2, 4);
  for (auto [length, expected] : cases) {
    hasher.update(ByteView(message, length));
    EXPECT_EQ(hasher.finish(), expected) << length;
  }
  // Fed in pieces of every size, the result is the same.
  for (std::size_t split = 0; split <= 15; ++split) {
    // Split 0 feeds an empty piece first and split 15 an empty piece last, so empty updates must
    // not disturb the state. The splits between them leave a partly filled eight-byte word for the
    // second call to complete.
    hasher.update(ByteView(message, split));
    hasher.update(ByteView(message + split, 15 - split));
    EXPECT_EQ(hasher.finish(), 0xa129ca6149be45e5u) << split;
  }
}

TEST(SipHash, OneThreeRoundsWithTheSameKey) {
  std::uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  // Without round counts the hasher falls back to one round per block and three at the end, which
  // gives different values from the 2-4 test above for the same key and messages.
  source::SipHasher hasher(key);
  EXPECT_EQ(hasher.finish(), 0xabac0158050fc4dcu);
  // finish() has reset the hasher, so this hashes the one-byte message 00 and not a continuation
  // of the empty one. A zero byte still changes the result, because SipHash mixes in the message
  // length.
  hasher.update_byte(0x00);
  EXPECT_EQ(hasher.finish(), 0xc9f49bf37d57ca93u);
}

TEST(SipHash, LongInputsCrossTheGatherBuffer) {
  Bytes data(100'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  source::SipHasher whole, pieces;
  whole.update(data);
  std::size_t pos = 0;
  // The piece sizes run 1, 4, 13, 40, 121, 364, 93 and so on, and stay between 1 and 1000. The
  // uneven steps make pieces end at many different places relative to words and to any internal
  // buffer.
  for (std::size_t step = 1; pos < data.size(); step = step * 3 % 1000 + 1) {
    // Clamps the final piece to what is left, since subspan must not reach past the end of the
    // data.
    std::size_t n = std::min(step, data.size() - pos);
    pieces.update(ByteView(data).subspan(pos, n));
    pos += n;
  }
  EXPECT_EQ(whole.finish(), pieces.finish());
}

// ---- fingerprints ----

TEST(Fingerprint, IsSipHashOfTheCanonicalStream) {
  const std::uint8_t canonical[] = {0x07, 1, 0, 0, 0, 0, 0, 0, 0, 'T', 'y', 'p', 'e', 0xFF, 0x05, 'S', 'i', 'g', 0xFF};
  source::SipHasher hasher;
  // Hashing the literal bytes with a default hasher fixes both the serialisation and the default
  // key. A change to either makes fingerprint() differ from this value.
  hasher.update(canonical);
  EXPECT_EQ(source::fingerprint(O::dict({{"Type", O::name("Sig")}})), hasher.finish());

  // The generation 0x0102 ends the stream as 2, 1, so numbers go in low byte first and do not
  // depend on the machine's byte order.
  const std::uint8_t reference[] = {0x09, 5, 0, 0, 0, 0, 0, 0, 0, 2, 1};
  hasher.update(reference);
  EXPECT_EQ(source::fingerprint(O::reference({5, 0x0102})), hasher.finish());
}

TEST(Fingerprint, FollowsMeaningNotConstruction) {
  // The two dictionaries hold the same pairs in a different insertion order. Their fingerprints
  // must agree, or rebuilding a dictionary without changing it would look like an edit.
  auto a = Dictionary::from_pairs({{"B", O::integer(1)}, {"A", O::name("x")}});
  auto b = Dictionary::from_pairs({{"A", O::name("x")}, {"B", O::integer(1)}});
  EXPECT_EQ(source::fingerprint(O::dict(a)), source::fingerprint(O::dict(b)));
  EXPECT_NE(source::fingerprint(O::integer(1)), source::fingerprint(O::real(1.0)));
  EXPECT_NE(source::fingerprint(O::string("ab")), source::fingerprint(O::name("ab")));
  // Both values contain one inner array and one null, but [[] null] and [[null]] nest them
  // differently. The hash must therefore cover where each array ends or how many elements it has.
  EXPECT_NE(source::fingerprint(O::array({O::array({}), O::null()})),
            source::fingerprint(O::array({O::array({O::null()})})));
  Bytes data = bytes_of("stream data");
  auto one = source::fingerprint(O::stream({}, data));
  // Flips the lowest bit of the fourth byte, turning "stream" into "strdam". The length stays the
  // same, so only the content can tell the two streams apart.
  data[3] ^= 1;
  EXPECT_NE(one, source::fingerprint(O::stream({}, data)));
}

// ---- the last cross-reference section ----

TEST(LastStartxref, FindsTheLastUsableOne) {
  // With 3000 bytes after it, the keyword falls outside the 2048 bytes searched at the end of a
  // file. The same text without padding would have given 5.
  const std::string far_padding(3000, ' ');
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"%PDF-1.4 ........ startxref\n9\n%%EOF\n", 9},
      {"%PDF-1.4 ... startxref 5 ... startxref\r\n\t 12\n%%EOF", 12},
      {"%PDF-1.4 ... startxref\n9999\n%%EOF\n", std::nullopt},  // beyond the end
      {"%PDF-1.4 ... startxref\n%%EOF\n", std::nullopt},        // no digits
      {"%PDF-1.4 ... startxref\n99999999999999999999999\n", std::nullopt},
      {"%PDF-1.4 startxref\n5\n%%EOF\n" + far_padding, std::nullopt},  // outside the last 2048 bytes
      {"startxref", std::nullopt},
      {"", std::nullopt},
  };
  // An absent result covers every unusable form alike: no keyword, no digits, an offset past the
  // end, or a number too large for 64 bits. Callers need to test for a value before they
  // dereference.
  for (const auto& [file, expected] : cases) EXPECT_EQ(source::last_startxref(as_bytes(file)), expected) << file;
  // The keyword must lie wholly inside the window.
  std::string edge = "startxref 1" + std::string(2048 - 2, ' ');
  EXPECT_EQ(source::last_startxref(as_bytes("x" + edge)), std::nullopt);
}

TEST(LastXrefKind, ClassicOnlyWhenTheOffsetShowsXref) {
  // The trailing startxref names offset 0, so the start of body is what gets inspected. Whitespace
  // before xref is skipped. A file with no startxref at all counts as classic, not as a stream.
  auto file = [](std::string body) { return body + "startxref\n" + std::to_string(0) + "\n%%EOF\n"; };
  EXPECT_FALSE(source::last_xref_is_stream(as_bytes(file("xref\n0 1\n"))));
  EXPECT_FALSE(source::last_xref_is_stream(as_bytes(file(" \r\n xref"))));
  EXPECT_TRUE(source::last_xref_is_stream(as_bytes(file("7 0 obj <</Type/XRef>>"))));
  EXPECT_FALSE(source::last_xref_is_stream(as_bytes("no keyword here")));
}

// ---- fixtures: signed files built from our own objects ----

PdfObject signature(std::string contents = "\x30\x82\x01\x02signed") {
  return O::dict({{"Type", O::name("Sig")},
                  {"Filter", O::name("Adobe.PPKLite")},
                  {"ByteRange", O::array({O::integer(0), O::integer(10), O::integer(20), O::integer(30)})},
                  {"Contents", O::string(std::move(contents))}});
}

// A one-page document with a signature dictionary (4 0) and a text stream.
Document signed_document(int signatures = 1) {
  Document doc = Document::create();
  ObjectId page = doc.add_page(612, 792);  // 3 0
  // With one signature the ids are 4 0 for it and 5 0 for the content stream. With two, the
  // signatures take 4 0 and 5 0 and the content moves to 6 0. Nothing refers to the signatures.
  for (int i = 0; i < signatures; ++i) doc.add_object(signature());
  ObjectId content = doc.add_object(O::stream({}, bytes_of("BT /F1 12 Tf 72 720 Td (Signed) Tj ET")));
  doc.get_object_mut(page)->as_dict().set("Contents", O::reference(content));
  // Size is one above the highest object number, so a document with one signature gets 6. It has
  // to be set after the last add_object, when next_id has its final value.
  doc.trailer.set("Size", O::integer(static_cast<std::int64_t>(doc.next_id)));
  return doc;
}

// The file a signed document was "opened" from: its full rewrite, or the
// same objects behind a cross-reference stream. The document then records
// the bytes as the reader's open would.
Bytes open_as_classic(Document& doc) {
  Bytes file = Writer(doc).write();
  doc.record_source(file);
  return file;
}

Bytes open_as_xref_stream(Document& doc) {
  // Reserves the number before anything is written, because Size and the rows must include the
  // cross-reference stream itself. For one signature this is 6, and next_id moves on to 7.
  const std::uint64_t xref_number = doc.next_id++;
  Bytes out = bytes_of("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  std::map<std::uint64_t, std::uint64_t> offsets;
  for (const auto& [id, object] : doc.objects()) {
    // The offset is taken just before the object header is written, so it points at the first
    // digit of "n g obj".
    offsets[id.id] = out.size();
    writer::write_buf(out, fmt::format("{} {} obj\n", id.id, id.gen));
    Writer::write_object(object, out);
    writer::write_buf(out, "\nendobj\n");
  }
  const std::uint64_t start = out.size();
  // The cross-reference stream lists itself, and the same offset is what startxref names further
  // down.
  offsets[xref_number] = start;
  Bytes rows;
  // One seven-byte row for each number from 0 on, without gaps, since the dictionary has no Index
  // and readers then assume 0 to Size - 1. Numbers 0 to 6 give 49 bytes.
  for (std::uint64_t n = 0; n <= xref_number; ++n) {
    auto it = offsets.find(n);
    std::uint64_t offset = it == offsets.end() ? 0 : it->second;
    rows.push_back(it == offsets.end() ? 0 : 1);
    // Writes the offset as four bytes, high byte first: 0x1234 becomes 00 00 12 34. The widths 1,
    // 4 and 2 in W must match the bytes pushed here.
    for (int shift = 24; shift >= 0; shift -= 8) rows.push_back(static_cast<std::uint8_t>(offset >> shift));
    // Object 0 heads the free list with generation 65535. The other rows get generation 0, which
    // fits because the fixture's objects all have generation 0.
    rows.push_back(n == 0 ? 0xFF : 0);
    rows.push_back(n == 0 ? 0xFF : 0);
  }
  Dictionary dict{{"Type", O::name("XRef")},
                  {"Size", O::integer(static_cast<std::int64_t>(xref_number + 1))},
                  {"W", O::array({O::integer(1), O::integer(4), O::integer(2)})},
                  {"Root", O::reference(doc.root())},
                  {"Length", O::integer(static_cast<std::int64_t>(rows.size()))}};
  writer::write_buf(out, fmt::format("{} 0 obj\n", xref_number));
  Writer::write_object(O::dict(dict), out);
  writer::write_buf(out, "\nstream\n");
  out.insert(out.end(), rows.begin(), rows.end());
  writer::write_buf(out, fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", start));
  // As loaded: the cross-reference stream is an object of the table.
  doc.set_object({xref_number, 0}, O::stream(dict, rows));
  doc.trailer = Dictionary{{"Root", O::reference(doc.root())},
                           {"Size", O::integer(static_cast<std::int64_t>(xref_number + 1))}};
  doc.record_source(out);
  return out;
}

std::string qpdf_show(const Bytes& file, const std::string& args) {
  TempDir dir;
  testing::write_file(dir.file("u.pdf"), text(file));
  // Returns the output without looking at the exit code, so callers search the text for what they
  // expect. The command runs before dir goes out of scope.
  return testing::run_command("qpdf " + args + " '" + dir.file("u.pdf").string() + "'").output;
}

// ---- recording ----

TEST(RecordSource, OnlySignedUnencryptedFilesAreRecorded) {
  Document signed_doc = signed_document();
  open_as_classic(signed_doc);
  ASSERT_TRUE(signed_doc.source);
  EXPECT_EQ(signed_doc.source->signed_ids, (std::vector<ObjectId>{{4, 0}}));
  EXPECT_EQ(signed_doc.source->fingerprints.size(), signed_doc.objects().size());
  EXPECT_FALSE(signed_doc.source->last_xref_is_stream);

  Document placeholder = Document::create();
  // 64 zero bytes are space reserved for a signature that has not been filled in. With nothing
  // signed yet there is nothing to preserve, so no record is made.
  placeholder.add_object(signature(std::string(64, '\0')));
  open_as_classic(placeholder);
  EXPECT_FALSE(placeholder.source);

  Document encrypted = signed_document();
  // Object 99 0 does not exist; the Encrypt entry in the trailer is enough to prevent a record.
  encrypted.trailer.set("Encrypt", O::reference({99, 0}));
  open_as_classic(encrypted);
  EXPECT_FALSE(encrypted.source);
}

TEST(RecordSource, SignatureNeedsTypeFourElementRangeAndContents) {
  using namespace std::string_literals;
  // Changes one entry of a valid signature and counts how many signatures are still found, 0 or 1.
  // A null value removes the key instead of storing a null.
  auto with = [](std::string_view key, PdfObject value) {
    PdfObject sig = signature();
    if (value.is_null())
      sig.as_dict().remove(key);
    else
      sig.as_dict().set(key, std::move(value));
    Document doc = Document::create();
    doc.add_object(std::move(sig));
    return doc.signed_signature_ids().size();
  };
  EXPECT_EQ(with("Type", O::name("Sig")), 1u);
  EXPECT_EQ(with("Type", O::name("DocTimeStamp")), 0u);
  EXPECT_EQ(with("Type", O::string("Sig")), 0u);
  EXPECT_EQ(with("ByteRange", O::array({O::integer(0), O::integer(1), O::integer(2)})), 0u);
  // The four elements are counted but their types are not checked, so even nulls pass.
  EXPECT_EQ(with("ByteRange", O::array({O::null(), O::null(), O::null(), O::null()})), 1u);
  EXPECT_EQ(with("ByteRange", O::null()), 0u);
  EXPECT_EQ(with("Contents", O::string("")), 0u);
  // The s suffix keeps the leading NUL bytes, which a plain literal would end at. One nonzero byte
  // anywhere makes the contents count as filled.
  EXPECT_EQ(with("Contents", O::string("\0\0\x01"s)), 1u);
  EXPECT_EQ(with("Contents", O::reference({9, 0})), 0u);
  // A stream's dictionary counts as well.
  Document doc = Document::create();
  doc.add_object(O::stream(signature().as_dict(), bytes_of("x")));
  EXPECT_EQ(doc.signed_signature_ids(), (std::vector<ObjectId>{{3, 0}}));
}

TEST(RecordSource, UnsignedBytesKeepAnEarlierRecord) {
  Document doc = signed_document();
  open_as_classic(doc);
  auto kept = doc.source;
  doc.remove_object({4, 0});
  // The document no longer has a signature, so these bytes are not worth recording. The earlier
  // record must stay, and not be cleared or replaced.
  doc.record_source(Writer(doc).write());
  EXPECT_EQ(doc.source, kept);
}

// ---- the save policy ----

TEST(SavePolicy, UnchangedSignedFileComesBackByteForByte) {
  for (bool stream : {false, true}) {
    Document doc = signed_document();
    Bytes file = stream ? open_as_xref_stream(doc) : open_as_classic(doc);
    SaveResult result = doc.write_bytes();
    EXPECT_EQ(result.mode, SaveMode::Unchanged);
    EXPECT_EQ(result.bytes, file);
    EXPECT_EQ(doc.to_bytes(), file);
  }
}

TEST(SavePolicy, ClassicFileGetsAClassicUpdate) {
  Document doc = signed_document();
  Bytes file = open_as_classic(doc);
  // Read from the opened bytes, since the update's Prev entry has to point back at this section.
  const std::uint64_t prev = *source::last_startxref(file);
  doc.set_info("Title", "Edited");  // changes the trailer's Info and adds 6 0
  doc.get_object_mut({3, 0})->as_dict().set("Rotate", O::integer(90));

  SaveResult result = doc.write_bytes();
  ASSERT_EQ(result.mode, SaveMode::IncrementalUpdate);
  ASSERT_GT(result.bytes.size(), file.size());
  ASSERT_TRUE(std::equal(file.begin(), file.end(), result.bytes.begin()));
  std::string added = text(result.bytes).substr(file.size());
  // The opened file ends in a line feed, so object 3 begins exactly at file.size() with no
  // separator. Offsets count from the start of the whole file, hence the added file.size().
  const std::size_t at3 = file.size(), at6 = file.size() + added.find("6 0 obj");
  ASSERT_EQ(added.rfind("3 0 obj\n", 0), 0u) << added;
  // The first "xref\n" in the added text is the table itself; the one inside startxref comes
  // later.
  const std::size_t section = file.size() + added.find("xref\n");
  // 3 and 6 are not neighbours, so each gets its own subsection. An entry is exactly 20 bytes,
  // including the space before the line feed, because readers find entries by multiplying. Size 7
  // is one above the new object 6.
  EXPECT_EQ(added.substr(added.find("xref\n")),
            fmt::format("xref\n3 1\n{:010} 00000 n \n6 1\n{:010} 00000 n \n"
                        "trailer\n<<\n/Info 6 0 R\n/Prev {}\n/Root 2 0 R\n/Size 7\n>>\n"
                        "startxref\n{}\n%%EOF\n",
                        at3, at6, prev, section));
  expect_qpdf_accepts(result.bytes);
  if (testing::require_program("qpdf")) {
    EXPECT_NE(qpdf_show(result.bytes, "--show-object=3").find("/Rotate 90"), std::string::npos);
  }
}

TEST(SavePolicy, StreamFileGetsACrossReferenceStreamUpdate) {
  using namespace std::string_literals;
  Document doc = signed_document();
  Bytes file = open_as_xref_stream(doc);  // its cross-reference stream is 6 0
  doc.get_object_mut({3, 0})->as_dict().set("Rotate", O::integer(180));
  doc.remove_object({5, 0});
  // Drops the page's link to the removed stream, so that the saved file has no dangling reference
  // when qpdf checks it.
  doc.get_object_mut({3, 0})->as_dict().remove("Contents");

  SaveResult result = doc.write_bytes();
  ASSERT_EQ(result.mode, SaveMode::IncrementalUpdate);
  ASSERT_TRUE(std::equal(file.begin(), file.end(), result.bytes.begin()));
  std::string added = text(result.bytes).substr(file.size());
  const std::size_t section = file.size() + added.find("7 0 obj\n");
  // Index holds pairs of first number and count: one entry each for 3, 5 and 7. The three rows of
  // 1 + 4 + 2 bytes make Length 21, and the new stream, 7 0, raises Size to 8.
  const std::string dict = fmt::format(
      "7 0 obj\n<<\n/Index [3 1 5 1 7 1]\n/Length 21\n/Prev {}\n/Root 2 0 R\n/Size 8\n/Type /XRef\n"
      "/W [1 4 2]\n>>\nstream\n",
      *source::last_startxref(file));
  ASSERT_EQ(added.substr(added.find("7 0 obj\n"), dict.size()), dict);
  const std::string rows = added.substr(added.find("7 0 obj\n") + dict.size(), 21);
  auto row = [&](int i) { return rows.substr(7 * i, 7); };
  auto offset_row = [](std::uint64_t offset) {
    return "\x01"s + char(offset >> 24) + char(offset >> 16) + char(offset >> 8) + char(offset) + "\0\0"s;
  };
  EXPECT_EQ(row(0), offset_row(file.size()));
  EXPECT_EQ(row(1), "\x00\x00\x00\x00\x00\x00\x01"s);  // 5 deleted: generation 1
  EXPECT_EQ(row(2), offset_row(section));
  EXPECT_TRUE(added.ends_with(fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", section)));
  expect_qpdf_accepts(result.bytes);
}

TEST(SavePolicy, OneIntactSignatureIsEnough) {
  Document doc = signed_document(2);  // signatures 4 0 and 5 0
  Bytes file = open_as_classic(doc);
  doc.remove_object({4, 0});
  SaveResult result = doc.write_bytes();
  ASSERT_EQ(result.mode, SaveMode::IncrementalUpdate);
  // The deleted signature becomes a free entry with its generation raised from 0 to 1. Signature 5
  // 0 is untouched, and that alone justifies keeping the opened bytes.
  EXPECT_NE(text(result.bytes).find("xref\n4 1\n0000000000 00001 f \ntrailer\n"), std::string::npos);
  expect_qpdf_accepts(result.bytes);
}

TEST(SavePolicy, ChangedSignatureMeansAFullRewrite) {
  Document doc = signed_document();
  Bytes file = open_as_classic(doc);
  // This is the only signature, so once it differs from the record nothing is left to preserve.
  // The result is FullRewrite, not SignaturesLost, which is kept for an intact signature that an
  // update could not save.
  doc.get_object_mut({4, 0})->as_dict().set("Contents", O::string("tampered"));
  SaveResult result = doc.write_bytes();
  EXPECT_EQ(result.mode, SaveMode::FullRewrite);
  EXPECT_EQ(result.bytes, Writer(doc).write());
}

TEST(SavePolicy, UnusableStartxrefFallsBackLoudly) {
  // Far from the end, or beyond it: the update cannot point back, the file is
  // rewritten, and both the log and the result say the signatures are gone.
  for (int variant = 0; variant < 2; ++variant) {
    Document doc = signed_document();
    Bytes file = Writer(doc).write();
    if (variant == 0) {
      // Adds 3002 bytes behind the end marker, which pushes startxref out of the 2048 bytes that
      // are searched.
      std::string tail = "%" + std::string(3000, ' ') + "\n";
      file.insert(file.end(), tail.begin(), tail.end());
    } else {
      std::string t = text(file);
      // The keyword and its line feed take 10 characters, so the replacement starts at the first
      // digit and covers just the old number. 999999 lies beyond the end of this small file.
      t.replace(t.rfind("startxref\n") + 10, std::to_string(*source::last_startxref(file)).size(), "999999");
      file = bytes_of(t);
    }
    doc.record_source(file);
    doc.set_info("Title", "Edited");
    // Must exist before write_bytes, since it is that call which logs the warnings.
    testing::WarningCapture warnings;
    SaveResult result = doc.write_bytes();
    EXPECT_EQ(result.mode, SaveMode::SignaturesLost);
    EXPECT_EQ(result.bytes, Writer(doc).write());
    EXPECT_TRUE(warnings.contains("signatures no longer verify"));
    EXPECT_TRUE(warnings.contains("original file has no startxref"));
    TempDir dir;
    EXPECT_EQ(doc.save(dir.file("out.pdf")), SaveMode::SignaturesLost);
  }
}

TEST(SavePolicy, RecordSurvivesCopiesAndIsNeverUpdatedBySaving) {
  Document doc = signed_document();
  Bytes file = open_as_classic(doc);
  doc.get_object_mut({3, 0})->as_dict().set("Rotate", O::integer(180));
  Bytes first = doc.to_bytes();
  // 180 and 270 have the same number of digits, so the two updates can be compared by size. If
  // saving had moved the record forward, the second result would carry both updates and be longer.
  doc.get_object_mut({3, 0})->as_dict().set("Rotate", O::integer(270));
  Document copy = doc;
  EXPECT_EQ(copy.source, doc.source);
  Bytes second = copy.to_bytes();
  // Each save appends one update to the bytes as opened.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), second.begin()));
  EXPECT_EQ(text(second).find("3 0 obj", file.size()), file.size());
  EXPECT_EQ(text(second).find("xref", file.size()), text(second).rfind("xref\n3 1"));
  EXPECT_EQ(first.size(), second.size());
}

// The record keeps stream data by sharing it, not by hashing it: data
// replaced by equal bytes is no change, by other bytes of the same length is.
TEST(SavePolicy, StreamDataIsComparedByItsBytes) {
  const std::string original = "BT /F1 12 Tf 72 720 Td (Signed) Tj ET";
  const struct {
    const char* what;
    std::string data;
    SaveMode mode;
  } cases[] = {
      {"equal bytes", original, SaveMode::Unchanged},
      {"same length, other bytes", "BT /F1 12 Tf 72 720 Td (Forged) Tj ET", SaveMode::IncrementalUpdate}};
  for (const auto& c : cases) {
    Document doc = signed_document();
    Bytes file = open_as_classic(doc);
    ASSERT_EQ(c.data.size(), original.size());
    // Builds new StreamData even when the bytes are equal, so the record and the document no
    // longer share storage. The comparison then has to look at the bytes themselves.
    doc.get_object_mut({5, 0})->stream_if()->data = StreamData(bytes_of(c.data));
    SaveResult result = doc.write_bytes();
    EXPECT_EQ(result.mode, c.mode) << c.what;
    if (c.mode == SaveMode::IncrementalUpdate) {
      const std::string added = text(result.bytes).substr(file.size());
      EXPECT_EQ(added.find("5 0 obj"), 0u) << added;
      EXPECT_NE(added.find("(Forged)"), std::string::npos) << added;
    }
  }
}

// An update is the opened bytes, shared with the record, and what it adds:
// held once, however large the file.
TEST(SavePolicy, PiecesShareTheOpenedBytes) {
  Document signed_doc = signed_document();
  const auto file = std::make_shared<const Bytes>(Writer(signed_doc).write());
  Document doc = Document::from_bytes(file);
  ASSERT_TRUE(doc.source);
  // Compares shared pointers, not contents: an equal copy of the file would fail here. The same
  // holds for the two checks of head below.
  EXPECT_EQ(doc.source->bytes, file);
  SavePieces unchanged = doc.write_pieces();
  EXPECT_EQ(unchanged.mode, SaveMode::Unchanged);
  EXPECT_EQ(unchanged.head, file);
  EXPECT_TRUE(unchanged.tail.empty());

  doc.get_object_mut(doc.page_id(0))->as_dict().set("Rotate", O::integer(90));
  SavePieces update = doc.write_pieces();
  ASSERT_EQ(update.mode, SaveMode::IncrementalUpdate);
  EXPECT_EQ(update.head, file);
  // Head followed by tail is the complete file, which is what write_bytes returns in one buffer.
  Bytes joined = *update.head;
  joined.insert(joined.end(), update.tail.begin(), update.tail.end());
  EXPECT_EQ(joined, doc.write_bytes().bytes);
  expect_qpdf_accepts(joined);

  // An unsigned file keeps no record, and so no bytes.
  const auto unsigned_file = std::make_shared<const Bytes>(Writer(Document::create()).write());
  EXPECT_FALSE(Document::from_bytes(unsigned_file).source);
  EXPECT_EQ(unsigned_file.use_count(), 1);
}

// ---- through the reader ----

// The signed document as a file qpdf rewrote with object streams and a
// cross-reference stream, keeping the object numbers.
Bytes qpdf_object_stream_file(const Bytes& classic) {
  TempDir dir;
  testing::write_file(dir.file("in.pdf"), text(classic));
  // Nothing refers to the signature dictionary, and qpdf drops unreferenced objects unless told to
  // keep them. Without that option the result would hold no signature and would not be recorded.
  auto result = testing::run_command(fmt::format("qpdf --object-streams=generate --preserve-unreferenced '{}' '{}'",
                                                 dir.file("in.pdf").string(), dir.file("out.pdf").string()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return bytes_of(testing::read_file(dir.file("out.pdf")));
}

ObjectId page_of(const Document& doc) { return doc.page_id(0); }

TEST(OpenedFile, UnchangedSignedFilesComeBackAsRead) {
  if (!testing::require_program("qpdf")) return;
  Document built = signed_document();
  const Bytes classic = Writer(built).write();
  const Bytes packed = qpdf_object_stream_file(classic);
  // Iterates over addresses so that comparing with &packed tells which of the two files is in use
  // without a second flag.
  for (const Bytes* opened : {&classic, &packed}) {
    const Bytes& file = *opened;
    Document doc = Document::from_bytes(file);
    ASSERT_TRUE(doc.source);
    EXPECT_EQ(doc.source->last_xref_is_stream, opened == &packed);
    SaveResult result = doc.write_bytes();
    EXPECT_EQ(result.mode, SaveMode::Unchanged);
    EXPECT_EQ(result.bytes, file);
  }
}

TEST(OpenedFile, EditedSignedFilesGetAnUpdateOfTheLastSectionsKind) {
  if (!testing::require_program("qpdf")) return;
  Document built = signed_document();
  const Bytes classic = Writer(built).write();
  const Bytes packed = qpdf_object_stream_file(classic);
  for (const Bytes* opened : {&classic, &packed}) {
    const Bytes& file = *opened;
    const bool stream = opened == &packed;
    Document doc = Document::from_bytes(file);
    doc.get_object_mut(page_of(doc))->as_dict().set("Rotate", O::integer(90));
    doc.set_info("Title", "Edited after signing");
    TempDir dir;
    ASSERT_EQ(doc.save(dir.file("saved.pdf")), SaveMode::IncrementalUpdate);
    const Bytes saved = bytes_of(testing::read_file(dir.file("saved.pdf")));
    ASSERT_TRUE(std::equal(file.begin(), file.end(), saved.begin())) << stream;
    EXPECT_EQ(source::last_xref_is_stream(saved), stream);
    expect_qpdf_accepts(saved);

    // Read back by qpdf and by our reader, the edit is there and the
    // signature dictionary is the one that was signed.
    EXPECT_NE(qpdf_show(saved, fmt::format("--show-object={}", page_of(doc).id)).find("/Rotate 90"),
              std::string::npos);
    Document reopened = Document::from_bytes(saved);
    EXPECT_EQ(reopened.resolve_id(page_of(reopened)).get_i64("Rotate"), 90);
    EXPECT_EQ(reopened.title(), "Edited after signing");
    ASSERT_TRUE(reopened.source);
    EXPECT_EQ(reopened.source->signed_ids, doc.source->signed_ids);
    // A saved update is itself a signed file that can be opened, so saving it again without edits
    // must give back the same bytes.
    EXPECT_EQ(reopened.write_bytes().bytes, saved);
  }
}

TEST(OpenedFile, SecondUpdateAppendsToTheSavedUpdate) {
  if (!testing::require_program("qpdf")) return;
  Document built = signed_document();
  Document doc = Document::from_bytes(Writer(built).write());
  doc.set_info("Title", "one");
  const Bytes first = doc.to_bytes();
  Document again = Document::from_bytes(first);
  // The update made here starts from first, which already holds one update. The title must still
  // be readable afterwards, so the new Info has to keep the entry set in the earlier round.
  again.set_info("Author", "two");
  const Bytes second = again.to_bytes();
  ASSERT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
  expect_qpdf_accepts(second);
  Document reopened = Document::from_bytes(second);
  EXPECT_EQ(reopened.title(), "one");
  EXPECT_EQ(reopened.author(), "two");
}

TEST(OpenedFile, OpeningASignedFileInflatesNothingThatReadingLaterChanges) {
  // A content stream long enough that the writer deflates it.
  Document built = signed_document();
  // Inside this test the name text is this string and hides the helper testing::text. The 40 lines
  // run from y 700 down to 154.
  std::string text;
  for (int line = 0; line < 40; ++line) text += fmt::format("BT /F1 12 Tf 72 {} Td (Signed line) Tj ET\n", 700 - line * 14);
  const ObjectId content = built.add_object(O::stream({}, bytes_of(text)));
  built.get_object_mut(page_of(built))->as_dict().set("Contents", O::reference(content));
  const Bytes file = Writer(built).write();

  Document doc = Document::from_bytes(file);
  ASSERT_TRUE(doc.source);
  // The file also holds the short content stream 5 0, yet one stream is waiting. The count drops
  // to 0 once the long stream is decoded, so that is the one it stands for.
  EXPECT_EQ(doc.streams_waiting(), 1u) << "the record of the signed file inflated the content";
  // Drawing or editing decodes it; the save still sees the file unchanged.
  EXPECT_EQ(doc.decompress_stream(O::reference(content)), bytes_of(text));
  EXPECT_EQ(doc.streams_waiting(), 0u);
  SaveResult unchanged = doc.write_bytes();
  EXPECT_EQ(unchanged.mode, SaveMode::Unchanged);
  EXPECT_EQ(unchanged.bytes, file);

  // A real change to that stream is appended, and only it.
  Document edited = Document::from_bytes(file);
  edited.get_object_mut(content)->as_stream().data = StreamData(bytes_of(text + "% edited\n"));
  // Asks the record directly for the difference, which shows more than the save mode does: exactly
  // one changed object and no deleted ones.
  const Changes changes = edited.source->changes(edited.objects_to_write());
  EXPECT_EQ(changes.changed, std::vector<ObjectId>{content});
  EXPECT_TRUE(changes.deleted.empty());
  EXPECT_EQ(edited.write_bytes().mode, SaveMode::IncrementalUpdate);
}

TEST(OpenedFile, UnsignedFilesAreRewrittenInFull) {
  Document built = Document::create();
  built.add_page(300, 300);
  const Bytes file = Writer(built).write();
  Document doc = Document::from_bytes(file);
  EXPECT_FALSE(doc.source);
  EXPECT_EQ(doc.write_bytes().mode, SaveMode::FullRewrite);
  EXPECT_EQ(doc.to_bytes(), file);  // a rewrite of our own output is a fixed point
}

// ---- appending an update ----

TEST(WriteUpdate, TheWorkedClassicExample) {
  // 1000 opened bytes ending in a line feed, startxref 800, objects 1 to 9.
  std::string tail = "startxref\n800\n%%EOF\n";
  std::string recorded = std::string(1000 - tail.size(), '%') + tail;
  Document doc = Document::create();
  // Removes the objects that create() adds, so that the table holds just the numbers set below.
  // Number 7 is left out because the update reports it as deleted.
  doc.objects_mut().clear();
  for (std::uint64_t n = 1; n <= 9; ++n)
    if (n != 7) doc.set_object({n, 0}, O::integer(static_cast<std::int64_t>(n)));
  doc.trailer = Dictionary{{"Root", O::reference({1, 0})}, {"Size", O::integer(10)}};
  // The tail is 20 bytes after 980 of filler, so object 5 starts at 1000. "5 0 obj", "5", "endobj"
  // and a blank line take 8 + 2 + 7 + 1 = 18 bytes, which puts the table at 1018. Size stays 10,
  // as 9 is still the highest number.
  Bytes out = Writer(doc).write_update(as_bytes(recorded), {{5, 0}}, {{7, 0}}, false);
  EXPECT_EQ(text(out), recorded +
                           "5 0 obj\n5\nendobj\n\n"
                           "xref\n5 1\n0000001000 00000 n \n7 1\n0000000000 00001 f \n"
                           "trailer\n<<\n/Prev 800\n/Root 1 0 R\n/Size 10\n>>\n"
                           "startxref\n1018\n%%EOF\n");
}

TEST(WriteUpdate, EdgesOfTheAppendedSection) {
  Document doc = Document::create();
  doc.set_object({9, 65535}, O::null());
  const std::string recorded = "%PDF-1.7 body startxref\n3\n%%EOF";  // no final line feed
  // Object 2 is named as both changed and deleted, and being in the table wins. 12 is deleted at
  // generation 65535, the highest a classic entry can hold, so it stays there and is not raised.
  Bytes out = Writer(doc).write_update(as_bytes(recorded),
                                       {{1, 0}, {2, 0}, {8, 0}, {9, 65535}},  // 8 is not in the table
                                       {{12, 65535}, {2, 0}}, false);
  std::string t = text(out);
  // The nine extra characters are the inserted line feed and the eight of "1 0 obj\n". Without
  // that line feed the object would run on from %%EOF.
  EXPECT_EQ(t.substr(0, recorded.size() + 9), recorded + "\n1 0 obj\n");
  // 1 and 2 form one run; 2 stays in use; 9 and 12 are runs of their own.
  EXPECT_NE(t.find("xref\n1 2\n"), std::string::npos);
  EXPECT_NE(t.find("\n9 1\n"), std::string::npos);
  EXPECT_NE(t.find("\n12 1\n0000000000 65535 f \ntrailer\n"), std::string::npos);
  EXPECT_EQ(t.find("8 0 obj"), std::string::npos);
  EXPECT_NE(t.find("/Size 13\n"), std::string::npos);  // one above 12
  EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 0);

  EXPECT_THROW(Writer(doc).write_update(as_bytes("no marker"), {{1, 0}}, {}, false), PdfError);
  try {
    // Asks for the stream form this time: neither form can be appended when there is no offset for
    // Prev.
    Writer(doc).write_update({}, {{1, 0}}, {}, true);
    ADD_FAILURE() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Invalid or corrupted PDF structure: cannot append an update: original file has no startxref");
  }
}

TEST(WriteUpdate, StaleStructureIsNeverAppended) {
  Document doc = Document::create();
  // Object 3 is named as changed below, but an object stream only packs copies of other objects,
  // which an update writes out singly. It is skipped, and the table lists object 1 alone.
  doc.set_object({3, 0}, O::stream({{"Type", O::name("ObjStm")}}, {}));
  Bytes out = Writer(doc).write_update(as_bytes("startxref\n0\n%%EOF\n"), {{3, 0}, {1, 0}}, {}, false);
  EXPECT_EQ(text(out).find("3 0 obj"), std::string::npos);
  EXPECT_NE(text(out).find("xref\n1 1\n"), std::string::npos);
}

TEST(WriteUpdate, RunsAndOffsetWidth) {
  writer::XrefEntries entries;
  for (std::uint64_t n : {0, 1, 2, 5, 7, 8, 9}) entries[n] = {};
  // Each run is a first number and a count, as both kinds of cross-reference section need: 0, 1, 2
  // becomes {0, 3} and the lone 5 becomes {5, 1}.
  EXPECT_EQ(writer::consecutive_runs(entries),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {5, 1}, {7, 3}}));
  EXPECT_TRUE(writer::consecutive_runs({}).empty());
  // 0xFFFFFFFF is the largest offset that fits in four bytes. One more and the field doubles to
  // eight, so that no offset is cut short.
  EXPECT_EQ(writer::xref_stream_offset_width(0xFFFFFFFFu), 4);
  EXPECT_EQ(writer::xref_stream_offset_width(0x100000000u), 8);
}

}  // namespace
}  // namespace quira
