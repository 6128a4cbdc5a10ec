// Recording a document's changes: a record restores the earlier state byte
// for byte, holds only what changed, reads nothing the edit did not, and
// restoring while recording gives the way forward again.
#include "pdf/change_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "pdf/byte_fixtures.h"
#include "pdf/document.h"
#include "pdf/parser_fixtures.h"

namespace quira {
namespace {

using testing::PdfBuilder;
using testing::flate;

// One page over a cross-reference stream; 4 and 5 are streams whose
// decoding waits, 21 waits in object stream 20.
std::string file_with_waiting_objects() {
  // Object 21 exists only inside object stream 20, so the table gets a separate entry of kind 'c'
  // for it, giving the container 20 and the position 0 in it. A classic table cannot express that,
  // hence the cross-reference stream.
  PdfBuilder pdf;
  testing::add_basic_objects(pdf);
  pdf.stream(4, "/Filter /FlateDecode", flate("BT /F1 12 Tf (Hello) Tj ET"));
  pdf.stream(5, "/Filter /FlateDecode", flate("0 0 1 rg 0 0 10 10 re f"));
  pdf.object(6, "<< /Title (Start) >>");
  pdf.object_stream(20, {{21, "<< /Held true >>"}});
  std::vector<testing::TableEntry> entries = pdf.entries({1, 2, 3, 4, 5, 6, 20});
  entries.push_back({21, 20, 0, 'c'});
  pdf.startxref(pdf.xref_stream(22, entries, "/Root 1 0 R /Info 6 0 R"));
  return pdf.bytes();
}

// What a save writes, without settling the document itself.
Bytes saved(const Document& doc) { return Document(doc).to_bytes(); }

// One way to change a document, with the size and kind of record it must leave. The tests below
// run each row alone and in pairs.
struct Edit {
  const char* name;
  std::function<void(Document&)> apply;
  // Counts objects only: changes to the version or the trailer are restored as well but leave this
  // at 0.
  std::size_t objects_held;  // what the record keeps
  // True when the edit replaced the document or opened its whole object table, so that single
  // objects no longer describe the change.
  bool whole;
};

const std::vector<Edit>& edits() {
  static const std::vector<Edit> table = {
      {"replace a waiting stream",
       [](Document& d) { d.set_object({4, 0}, PdfObject::stream({}, Bytes{'q', ' ', 'Q'})); }, 1, false},
      {"change a waiting member in place",
       [](Document& d) {
         // The check matters in the paired test, where this edit follows the one that assigns a
         // new document and object 21 need not exist any more.
         if (PdfObject* held = d.get_object_mut({21, 0})) held->as_dict().set("Held", PdfObject::boolean(false));
       },
       1, false},
      {"remove an object", [](Document& d) { d.remove_object({5, 0}); }, 1, false},
      {"rotate the page and add a page",
       [](Document& d) {
         // Three objects are held: the page that was turned, the tree node whose list of pages
         // grows, and the number of the new page, which had no object before.
         if (PdfObject* page = d.get_object_mut({3, 0})) page->as_dict().set("Rotate", PdfObject::integer(90));
         d.add_page(200, 300);
       },
       3, false},
      {"header only", [](Document& d) { d.version = "1.4"; d.trailer.set("Extra", PdfObject::integer(1)); }, 0,
       false},
      {"set the title, then a new info object",
       [](Document& d) {
         // The first call changes info object 6. With Info gone from the trailer, the second has
         // to create another object, which makes two.
         d.set_info("Title", "One");
         d.trailer.remove("Info");
         d.set_info("Author", "Two");
       },
       2, false},
      {"whole-table access", [](Document& d) { d.objects_mut().erase({6, 0}); }, 0, true},
      {"assigned a new document", [](Document& d) { d = Document::create(); }, 0, true},
      {"changed, then assigned a changed copy",
       [](Document& d) {
         // The removal of object 4 is recorded before the assignment makes the record a whole one,
         // hence 1 and true. The removal of 5 happens in a copy, which does not record, and adds
         // nothing to the count.
         d.remove_object({4, 0});
         Document copy = d;
         copy.remove_object({5, 0});
         d = copy;
       },
       1, true},
  };
  return table;
}

TEST(ChangeRecord, RestoresTheEarlierBytesAndRecordsTheWayForward) {
  const std::string file = file_with_waiting_objects();
  // The reference bytes come from a save of the unedited document, not from the file itself, since
  // a save need not repeat the file's layout.
  const Bytes before = saved(Document::from_bytes(as_bytes(file)));
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.name);
    Document doc = Document::from_bytes(as_bytes(file));
    doc.start_recording();
    edit.apply(doc);
    const Bytes after = saved(doc);
    // An edit that left the saved bytes alone would make the restore checks below pass without
    // proving anything.
    ASSERT_NE(after, before);

    // Taking the changes leaves recording on, so the restore that follows is itself recorded.
    ChangeRecord back = doc.take_changes();
    EXPECT_EQ(back.objects_held(), edit.objects_held);
    EXPECT_EQ(back.holds_whole_document(), edit.whole);
    doc.restore(std::move(back));
    EXPECT_EQ(saved(doc), before);
    // The record taken here covers the restore just made, so applying it redoes the edit.
    doc.restore(doc.take_changes());
    EXPECT_EQ(saved(doc), after);
    // And back once more, from the record of the redo.
    doc.restore(doc.take_changes());
    EXPECT_EQ(saved(doc), before);
  }
}

TEST(ChangeRecord, AnEditReadsOnlyWhatItChanges) {
  Document doc = Document::from_bytes(as_bytes(file_with_waiting_objects()));
  // The waiting streams are 4 and 5, and the waiting object is 21. The counts have to be the same
  // after the edit and its undo.
  ASSERT_EQ(doc.streams_waiting(), 2u);
  ASSERT_EQ(doc.objects_waiting(), 1u);
  doc.start_recording();
  doc.get_object_mut({3, 0})->as_dict().set("Rotate", PdfObject::integer(90));
  ChangeRecord back = doc.take_changes();
  doc.restore(std::move(back));
  EXPECT_EQ(doc.take_changes().objects_held(), 1u) << "the way forward: the page";
  EXPECT_EQ(doc.streams_waiting(), 2u);
  EXPECT_EQ(doc.objects_waiting(), 1u);
  // A change to a waiting stream decodes that one only.
  doc.set_object({4, 0}, PdfObject::null());
  // The record has to keep the stream's old value, so object 4 is decoded and only object 5 still
  // waits.
  EXPECT_EQ(doc.take_changes().objects_held(), 1u);
  EXPECT_EQ(doc.streams_waiting(), 1u);
}

TEST(ChangeRecord, MergedRecordsLeadBackOverBothSteps) {
  const std::string file = file_with_waiting_objects();
  const Bytes before = saved(Document::from_bytes(as_bytes(file)));
  const std::vector<Edit>& table = edits();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Edit& first = table[i];
    // Pairs each row with the one three further on, wrapping at the end: of the nine rows, row 0
    // goes with row 3 and row 8 with row 2. This mixes records of single objects with whole ones
    // in both orders.
    const Edit& second = table[(i + 3) % table.size()];
    SCOPED_TRACE(std::string(first.name) + " then " + second.name);
    Document doc = Document::from_bytes(as_bytes(file));
    doc.start_recording();
    first.apply(doc);
    ChangeRecord one = doc.take_changes();
    second.apply(doc);
    ChangeRecord two = doc.take_changes();
    // Compared before the original is moved from on the way into merged.
    const ChangeRecord copy = two.copy();
    EXPECT_EQ(copy.objects_held(), two.objects_held());
    EXPECT_EQ(copy.holds_whole_document(), two.holds_whole_document());
    // The later record comes first and the earlier one second, the order in which the steps are
    // undone.
    doc.restore(ChangeRecord::merged(std::move(two), std::move(one)));
    EXPECT_EQ(saved(doc), before);
  }
}

TEST(ChangeRecord, CopiesAndMovesDoNotRecord) {
  Document doc = Document::from_bytes(as_bytes(file_with_waiting_objects()));
  doc.start_recording();
  Document copy = doc;
  Document moved = Document(doc);
  EXPECT_TRUE(doc.is_recording());
  EXPECT_FALSE(copy.is_recording());
  EXPECT_FALSE(moved.is_recording());
  // Neither side sees this removal: the copy is not recording, and the original was not touched.
  copy.remove_object({4, 0});
  EXPECT_EQ(copy.take_changes().objects_held(), 0u);
  EXPECT_EQ(doc.take_changes().objects_held(), 0u);
}

// A save reads only what it must: a stream held as plain Flate is written
// as the file had it, whether or not anything decoded it first, and the
// save itself decodes nothing.
TEST(SaveOfAnOpenedFile, WritesUntouchedFlateStreamsAsTheFileHadThem) {
  const std::string file = file_with_waiting_objects();
  const std::string packed = flate("BT /F1 12 Tf (Hello) Tj ET");
  // Saves the document itself and not a copy, as saved would, because the waiting count below has
  // to show what the save did to it.
  Document untouched = Document::from_bytes(as_bytes(file));
  const Bytes saved_untouched = untouched.to_bytes();
  EXPECT_EQ(untouched.streams_waiting(), 2u);
  const std::string text(saved_untouched.begin(), saved_untouched.end());
  // The compressed bytes appear unchanged in the output, so the stream was neither unpacked nor
  // packed again.
  EXPECT_NE(text.find(packed), std::string::npos);

  Document read = Document::from_bytes(as_bytes(file));
  // The content "BT /F1 12 Tf (Hello) Tj ET" is 26 bytes long once unpacked. Reading it leaves one
  // stream waiting.
  ASSERT_EQ(read.decompress_stream(*read.get_object({4, 0})).size(), 26u);
  EXPECT_EQ(read.streams_waiting(), 1u);
  // Having decoded a stream must not alter the save: both documents give the same bytes.
  EXPECT_EQ(read.to_bytes(), saved_untouched);
}

}  // namespace
}  // namespace quira
