/*
 * Checks that a document which puts off decoding its streams and parsing the members of its object
 * streams still looks exactly like one read eagerly. Small PDFs are built in memory and opened
 * twice: once through a plain Parser run, whose object table serves as the reference, and once
 * through Document, which leaves work waiting until an object is asked for. The counters
 * streams_waiting and objects_waiting show when that work happens, so the order of lookups in a
 * test matters. The same comparison is repeated for replaced and removed objects, for copies,
 * under read limits and with several threads asking at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pdf/byte_fixtures.h"
#include "pdf/parser_fixtures.h"

namespace quira {
namespace {

using testing::PdfBuilder;
using testing::flate;
using testing::text;

// Produces ASCIIHex data, two digits per byte with ">" as the end marker, so that object 5 can go
// through a chain of two filters. The loop variable is unsigned so that bytes from 0x80 up format
// as two digits instead of a negative number.
std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out + ">";
}

// Streams of every kind load-time decoding treats differently, numbered from
// 4; object 20 is an object stream holding object 21. Returns the numbers of
// the streams that opening leaves to their first use.
std::vector<std::uint64_t> add_varied_streams(PdfBuilder& pdf) {
  const std::string packed = flate("BT /F1 12 Tf (Hello) Tj ET");
  pdf.stream(4, "/Filter /FlateDecode", packed);
  pdf.stream(5, "/Filter [/AHx /Fl]", hex(packed));
  // Predictor 12 puts a filter byte before each row of two columns, and 2 means "add the row
  // above". The first row adds "ab" to zeros and gives "ab"; the second adds 1 and 1 to that and
  // gives "bc". The decoded stream is therefore "abbc", which a later test expects.
  pdf.stream(6, "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2 >>", flate("\x02" "ab\x02" "\x01\x01"));
  // These bytes are not valid Flate data. The stream still counts as waiting, because only the
  // attempt to decode it shows that it can't be done.
  pdf.stream(7, "/Filter /FlateDecode", "corrupt");
  pdf.stream(8, "/Subtype /Image /Filter /FlateDecode /DecodeParms << /Predictor 15 >>", packed);
  pdf.stream(9, "/Filter /JBIG2Decode", "jbig2");
  // The decode parameters are a reference to another object instead of a direct dictionary, and
  // the stream still belongs to those left waiting.
  pdf.stream(10, "/Filter /FlateDecode /DecodeParms 3 0 R", packed);
  pdf.stream(11, "", "plain");
  pdf.object_stream(20, {{21, "<< /Held true >>"}});
  // Left out are the image (8), the JBIG2 stream (9), the stream without a filter (11) and the
  // object stream (20). The tests' starting count of five waiting streams rests on this list, so a
  // new kind of stream here changes their numbers.
  return {4, 5, 6, 7, 10};
}

std::string varied_file() {
  PdfBuilder pdf;
  testing::add_basic_objects(pdf);
  add_varied_streams(pdf);
  std::vector<testing::TableEntry> entries = pdf.entries({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20});
  // Object 21 has no offset of its own: the entry says that it sits in object stream 20 at index
  // 0. Such entries can't be written in a classic table, which is why this file ends in a
  // cross-reference stream.
  entries.push_back({21, 20, 0, 'c'});
  pdf.startxref(pdf.xref_stream(22, entries, "/Root 1 0 R"));
  return pdf.bytes();
}

// The reference for the comparisons: without a call to defer_stream_decoding the parser decodes
// streams and unpacks members during parse itself.
ObjectTable eager_table(const std::string& file) { return Parser(as_bytes(file)).parse().objects; }

TEST(DeferredDecoding, OpenedDocumentShowsTheTableOfAnEagerRead) {
  const std::string file = varied_file();
  const ObjectTable eager = eager_table(file);
  // Guards the comparison below. If the eager read also left the filter in place, equal tables
  // would say nothing about decoding.
  ASSERT_TRUE(eager.at({4, 0}).dict_if()->get("Filter") == nullptr) << "the eager read decodes";

  // One object at a time, streams first, then the whole table at once.
  Document one_by_one = Document::from_bytes(as_bytes(file));
  EXPECT_EQ(one_by_one.streams_waiting(), 5u);
  for (const auto& [id, object] : eager) {
    const PdfObject* got = one_by_one.get_object(id);
    ASSERT_NE(got, nullptr) << id.id;
    EXPECT_EQ(*got, object) << id.id;
  }
  EXPECT_EQ(one_by_one.streams_waiting(), 0u);
  // A fresh document is opened here because the first has nothing left waiting; objects() must do
  // the outstanding decoding by itself.
  EXPECT_EQ(Document::from_bytes(as_bytes(file)).objects(), eager);

  const Document eager_doc = Document::from_parsed(Parser(as_bytes(file)).parse());
  // Writing is checked on another unread document, so to_bytes must give the same output even
  // though no object was asked for beforehand.
  EXPECT_EQ(Document::from_bytes(as_bytes(file)).to_bytes(), eager_doc.to_bytes());
}

TEST(DeferredDecoding, DecodesEachStreamWhenFirstAskedFor) {
  const std::string file = varied_file();
  Document doc = Document::from_bytes(as_bytes(file));
  EXPECT_TRUE(doc.get_object({21, 0})->get("Held")->as_bool()) << "object streams unpack at open";
  EXPECT_EQ(doc.streams_waiting(), 5u);

  struct Step {
    ObjectId asked;
    std::size_t waiting_after;
  };
  // The count falls only when a stream that is still waiting is asked for the first time. Starting
  // from 5, objects 4 and 5 each take one off, while the other lookups and the second one of
  // object 4 leave it alone.
  const Step steps[] = {
      {{1, 0}, 5},   // a dictionary
      {{9, 0}, 5},   // a stream kept as found
      {{4, 0}, 4},   // a waiting stream
      {{4, 0}, 4},   // asked again
      {{99, 0}, 4},  // missing
      {{5, 0}, 3},
  };
  for (const auto& step : steps) {
    (void)doc.get_object(step.asked);
    EXPECT_EQ(doc.streams_waiting(), step.waiting_after) << step.asked.id;
  }
  // The remaining three are 6, 7 and 10. Resolving a reference and asking for a mutable object
  // must trigger decoding just as get_object does; these two calls bring the count to 1, with 10
  // left over.
  EXPECT_EQ(text(doc.resolve(PdfObject::reference({6, 0})).as_stream().data.bytes()), "abbc");
  EXPECT_EQ(text(doc.get_object_mut({7, 0})->as_stream().data.bytes()), "corrupt");
  // A stream that fails to decode stops waiting but keeps both its raw bytes and its filter entry,
  // so that the dictionary still describes the data.
  EXPECT_TRUE(doc.get_object({7, 0})->get("Filter")->is_name("FlateDecode"));
  EXPECT_EQ(doc.streams_waiting(), 1u);
}

TEST(DeferredDecoding, ReplacedOrRemovedStreamsNoLongerWait) {
  const std::string packed = flate("q Q");
  // The replacement carries packed data and a filter on purpose, so it looks just like a stream
  // that would have waited had it come from the file.
  const PdfObject stored = PdfObject::stream({{"Filter", PdfObject::name("FlateDecode")}}, Bytes(packed.begin(), packed.end()));
  Document doc = Document::from_bytes(as_bytes(varied_file()));
  doc.set_object({4, 0}, stored);
  EXPECT_TRUE(doc.remove_object({5, 0}));
  // Of the five waiting streams, one was replaced and one removed, and neither may be decoded
  // later over the caller's change.
  EXPECT_EQ(doc.streams_waiting(), 3u);
  EXPECT_EQ(*doc.get_object({4, 0}), stored) << "what a caller stores is handed back as stored";
  EXPECT_EQ(doc.get_object({5, 0}), nullptr);
  // Replacing object 4 keeps the number of objects; only the removal of object 5 takes one away.
  EXPECT_EQ(doc.objects().size(), eager_table(varied_file()).size() - 1);
}

TEST(DeferredDecoding, CopiesDecodeApart) {
  const std::string file = varied_file();
  const ObjectTable eager = eager_table(file);
  const Document original = Document::from_bytes(as_bytes(file));
  Document copy = original;
  EXPECT_EQ(copy.objects(), eager);
  EXPECT_EQ(copy.streams_waiting(), 0u);
  EXPECT_EQ(original.streams_waiting(), 5u) << "the copy's decoding leaves the original waiting";
  // The original can still decode for itself after the copy has done so.
  EXPECT_EQ(*original.get_object({4, 0}), eager.at({4, 0}));
}

TEST(DeferredDecoding, BudgetLeftByTheReadBoundsLaterDecoding) {
  const std::string plain(1000, 'a');
  const std::string packed = flate(plain);
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  for (std::uint64_t n = 2; n <= 4; ++n) pdf.stream(n, "/Filter /FlateDecode", packed);
  pdf.startxref(pdf.table(pdf.entries({1, 2, 3, 4}), "<< /Root 1 0 R >>"));
  parser::ReadLimits limits;
  // Enough for two streams of 1000 bytes, after which 500 are left, too few for a third.
  limits.max_decoded_bytes = 2500;
  Parser reader(pdf.view(), limits);
  // Has to come before parse, since it decides whether parse decodes the streams or lists them in
  // deferred.
  reader.defer_stream_decoding();
  ParsedPdf parsed = reader.parse();
  EXPECT_EQ(parsed.deferred.size(), 3u);
  // Nothing was decoded during the read, so the whole allowance passes on to the document together
  // with the list of deferred streams.
  EXPECT_EQ(parsed.decode_budget_left, 2500u);
  const Document doc = Document::from_parsed(std::move(parsed));
  // First asked, first decoded: the budget runs out at the third.
  for (std::uint64_t n : {4, 2}) EXPECT_EQ(text(doc.get_object({n, 0})->as_stream().data.bytes()), plain) << n;
  const Stream& last = doc.get_object({3, 0})->as_stream();
  // A stream the budget can't cover stays as it was found, packed and with its filter, instead of
  // coming back empty or cut short.
  EXPECT_EQ(text(last.data.bytes()), packed);
  EXPECT_TRUE(last.dict.contains("Filter"));
}

TEST(DeferredDecoding, EncryptedFileDefersNothing) {
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog >>");
  // Valid run-length data: the length byte 2 copies the next three bytes and 0x80 ends the data.
  // It could be decoded, so finding the filter still in place below shows that decoding was not
  // tried.
  pdf.stream(2, "/Filter /RunLengthDecode", std::string("\x02" "abc\x80", 5));
  pdf.startxref(pdf.table(pdf.entries({1, 2}), "<< /Root 1 0 R /Encrypt << >> >>"));
  const Document doc = Document::parse_bytes(pdf.view());
  EXPECT_EQ(doc.streams_waiting(), 0u);
  // Decryption has to come before the filters are undone, so streams stay as found while the file
  // is encrypted.
  EXPECT_TRUE(doc.get_object({2, 0})->get("Filter")->is_name("RunLengthDecode"));
}

// Eight threads ask for the numbers at once, every other one walking them
// backwards so that they meet; each counts what differs from the eager read.
// A race in handing objects out shows here under ThreadSanitizer.
std::vector<int> mismatches_asking_at_once(const Document& doc, const ObjectTable& eager,
                                           const std::vector<std::uint64_t>& numbers) {
  constexpr int kThreads = 8;
  // One slot per thread, so the counting needs no lock and the only state contended for is the
  // document itself.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        const std::uint64_t n = t % 2 ? numbers[k] : numbers[numbers.size() - 1 - k];
        auto expected = eager.find({n, 0});
        const PdfObject* got = doc.get_object({n, 0});
        // Counts a mismatch when only one side has the object, or when both have it and the values
        // differ. The first test also guards the second: once it is false, a non-null result means
        // that expected points at a real entry.
        if ((expected == eager.end()) != (got == nullptr) || (got && *got != expected->second)) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return mismatches;
}

TEST(DeferredDecoding, ThreadsAskingAtOnceSeeDecodedStreams) {
  const std::string file = varied_file();
  const Document doc = Document::from_bytes(as_bytes(file));
  // Numbers 12 to 15 don't exist in the file; there both sides must come up empty. Objects 8, 9
  // and 11 exist but never waited, so ready and waiting objects are mixed.
  EXPECT_EQ(mismatches_asking_at_once(doc, eager_table(file), {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
            std::vector<int>(8, 0));
  EXPECT_EQ(doc.streams_waiting(), 0u);
}

// Everything but the page in object stream 10: the catalog, the page tree's
// root, a dictionary, an array, a member that does not parse and a signature
// dictionary, signed or not (a signed file is fingerprinted whole at open).
std::string member_file(const std::string& trailer = "/Root 1 0 R", bool signed_file = false) {
  PdfBuilder pdf;
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  const std::vector<std::pair<std::uint64_t, std::string>> members = {
      {1, "<< /Type /Catalog /Pages 2 0 R >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {4, "<< /Held true /Inner << /Deep [1 2] >> >>"},
      {5, "[1 (two) /Three 4 0 R]"},
      {6, "<< /Broken"},
      {7, signed_file ? "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <0102> >>"
                      : "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <0000> >>"},
  };
  pdf.object_stream(10, members);
  std::vector<testing::TableEntry> entries = pdf.entries({3, 10});
  // The index in the entry is the member's position in the list, not its number: object 4 is at
  // index 2. Reordering the list is harmless only because both are taken from it.
  for (std::uint16_t index = 0; index < members.size(); ++index)
    entries.push_back({members[index].first, 10, index, 'c'});
  pdf.startxref(pdf.xref_stream(11, entries, trailer));
  return pdf.bytes();
}

TEST(DeferredMembers, ParsedWhenFirstAskedForAsAnEagerReadParsesThem) {
  const std::string file = member_file();
  const ObjectTable eager = eager_table(file);
  ASSERT_EQ(eager.count({6, 0}), 0u) << "the eager read leaves out what does not parse";
  Document doc = Document::from_bytes(as_bytes(file));
  // The catalog and the page tree's root are read at open, and so is the
  // member that could be a signature.
  EXPECT_EQ(doc.objects_waiting(), 3u);
  EXPECT_EQ(doc.page_count(), 1u);

  struct Step {
    ObjectId asked;
    std::size_t waiting_after;
  };
  // Object 3 is a page stored outside the object stream and 99 doesn't exist, so neither moves the
  // count.
  const Step steps[] = {{{4, 0}, 2}, {{4, 0}, 2}, {{3, 0}, 2}, {{99, 0}, 2}, {{5, 0}, 1}};
  for (const auto& step : steps) {
    const PdfObject* got = doc.get_object(step.asked);
    auto expected = eager.find(step.asked);
    ASSERT_EQ(got == nullptr, expected == eager.end()) << step.asked.id;
    if (got) EXPECT_EQ(*got, expected->second) << step.asked.id;
    EXPECT_EQ(doc.objects_waiting(), step.waiting_after) << step.asked.id;
  }
  // The one difference from an eager read: a member that does not parse
  // reads as null instead of being absent.
  EXPECT_TRUE(doc.resolve(PdfObject::reference({6, 0})).is_null());
  ObjectTable whole = doc.objects();
  EXPECT_EQ(doc.objects_waiting(), 0u);
  EXPECT_TRUE(whole.at({6, 0}).is_null());
  // With this single entry gone, the two tables must match exactly.
  whole.erase({6, 0});
  EXPECT_EQ(whole, eager);
}

TEST(DeferredMembers, OpeningFindsWhatItNeedsAmongWaitingMembers) {
  // Looking for signatures reads only the member that could be one.
  const Document unsigned_doc = Document::from_bytes(as_bytes(member_file()));
  // The two files differ only in the signature's /Contents: with <0000> object 7 is not listed as
  // signed, with <0102> it is.
  EXPECT_TRUE(unsigned_doc.signed_signature_ids().empty());
  EXPECT_EQ(unsigned_doc.objects_waiting(), 3u);
  const std::string signed_file = member_file("/Root 1 0 R", true);
  const Document eager = Document::from_parsed(Parser(as_bytes(signed_file)).parse());
  const Document doc = Document::from_bytes(as_bytes(signed_file));
  EXPECT_EQ(doc.signed_signature_ids(), eager.signed_signature_ids());
  EXPECT_EQ(doc.signed_signature_ids(), (std::vector<ObjectId>{{7, 0}}));
  ASSERT_NE(doc.source, nullptr) << "kept for incremental saving";
  EXPECT_EQ(doc.objects_waiting(), 0u);

  // Without /Root the catalog is searched for among every object.
  const Document found = Document::from_bytes(as_bytes(member_file("/Info 4 0 R")));
  EXPECT_EQ(found.page_count(), 1u);
  EXPECT_EQ(found.objects_waiting(), 0u);
}

TEST(DeferredMembers, ReplacedRemovedAndCopied) {
  const std::string file = member_file();
  const ObjectTable eager = eager_table(file);
  Document doc = Document::from_bytes(as_bytes(file));
  doc.set_object({4, 0}, PdfObject::integer(7));
  EXPECT_TRUE(doc.remove_object({5, 0}));
  // Only the broken member 6 is still waiting, because the replaced and removed members count no
  // more.
  EXPECT_EQ(doc.objects_waiting(), 1u);
  EXPECT_EQ(*doc.get_object({4, 0}), PdfObject::integer(7));
  EXPECT_EQ(doc.get_object({5, 0}), nullptr);

  const Document original = Document::from_bytes(as_bytes(file));
  Document copy = original;
  EXPECT_EQ(*copy.get_object({5, 0}), eager.at({5, 0}));
  EXPECT_EQ(copy.objects_waiting(), 2u);
  EXPECT_EQ(original.objects_waiting(), 3u) << "the copy's reading leaves the original waiting";
}

TEST(DeferredMembers, BudgetLeftByTheReadBoundsLaterParsing) {
  const std::string file = member_file();
  parser::ReadLimits limits;
  Parser probe(as_bytes(file), limits);
  probe.defer_stream_decoding();
  // Measures what reading this file costs. The probe must defer as the reader does, since an eager
  // read would also spend values on the waiting members and the limit below would come out too
  // high.
  const std::uint64_t used = limits.max_values - probe.parse().values_budget_left;
  // Enough for the open and member 4's five values, not for member 5's four.
  limits.max_values = used + 5;
  Parser reader(as_bytes(file), limits);
  reader.defer_stream_decoding();
  const Document doc = Document::from_parsed(reader.parse());
  EXPECT_TRUE(doc.get_object({4, 0})->is_dict());
  // Member 4 was asked for first and used up the allowance, so member 5 reads as null, just as one
  // that does not parse. Swapping the two lookups would change the outcome.
  EXPECT_TRUE(doc.get_object({5, 0})->is_null());
}

TEST(DeferredMembers, ThreadsAskingAtOnceSeeParsedMembers) {
  const std::string file = member_file();
  const Document doc = Document::from_bytes(as_bytes(file));
  ASSERT_EQ(doc.objects_waiting(), 3u);
  // Member 6 is left out because it reads as null here but is absent from the eager table, which
  // would count as a mismatch in every thread. Number 8 is missing on both sides.
  EXPECT_EQ(mismatches_asking_at_once(doc, eager_table(file), {1, 2, 3, 4, 5, 7, 8}), std::vector<int>(8, 0));
  EXPECT_EQ(doc.objects_waiting(), 1u) << "only the member nobody asked for";
}

}  // namespace
}  // namespace quira
