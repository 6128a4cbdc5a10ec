// Preparing a document for signing: objects added, field numbers, where
// widgets go, the AcroForm, and the placeholders in the serialised bytes.
#include "sign/signature_field.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/error.h"
#include "pdf/source_file.h"

namespace quira::signatures {
namespace {

PdfObject ref(ObjectId id) { return PdfObject::reference(id); }

Document pages(int count) {
  Document doc = Document::create();
  for (int i = 0; i < count; ++i) doc.add_page(612, 792);
  return doc;
}

// The field is only added as an object and not linked from any AcroForm, so the numbering test
// passes only if signing also sees names outside /Fields.
ObjectId add_field(Document& doc, std::string title) {
  return doc.add_object(PdfObject::dict(
      Dictionary{{"FT", PdfObject::name("Sig")}, {"T", PdfObject::string(std::move(title))}}));
}

// The page is a zero-based index, and the two corners may come in any order.
SignaturePlacement place(std::uint64_t page, double x1, double y1, double x2, double y2) {
  return {page, {x1, y1, x2, y2}};
}

// Ids are handed out upwards from next_id, so passing its value from before signing leaves just
// the fields that signing added. Titles come in the order in which the document lists its objects,
// and the expected lists depend on that.
std::vector<std::string> new_field_titles(const Document& doc, std::uint64_t from) {
  std::vector<std::string> titles;
  for (const auto& [id, object] : doc.objects()) {
    if (id.id < from) continue;
    if (const auto* dict = object.dict_if(); dict && dict->get("FT") && dict->get("T"))
      titles.push_back(dict->get("T")->as_string());
  }
  return titles;
}

// Only PdfError is turned into text. A body that doesn't throw yields "(no error)", so the
// comparison fails with a readable message.
std::string message_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const PdfError& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(SignatureField, FieldNumbersTakeTheSmallestFree) {
  // A number given out in the same call counts as taken: with 1 and 3 present, two placements get
  // 2 and then 4. "Signature+1" occupies number 1, but "Signature-1" and "Signature1a" occupy
  // none.
  const struct {
    const char* what;
    std::vector<std::string> existing;
    // Zero asks for an invisible signature, which still adds one field with a number.
    std::size_t placements;
    std::vector<std::string> expected;
  } cases[] = {
      {"gaps filled in order", {"Signature1", "Signature3"}, 2, {"Signature2", "Signature4"}},
      {"one gap", {"Signature1", "Signature3"}, 1, {"Signature2"}},
      {"around one taken", {"Signature2"}, 2, {"Signature1", "Signature3"}},
      {"plus sign counts", {"Signature+1"}, 1, {"Signature2"}},
      {"not numbers", {"Signature", "Signature1a", "SignatureX", "Signature-1"}, 1, {"Signature1"}},
      {"invisible after Signature1", {"Signature1"}, 0, {"Signature2"}},
      {"invisible in a fresh document", {}, 0, {"Signature1"}},
  };
  for (const auto& c : cases) {
    Document doc = pages(1);
    for (const auto& title : c.existing) add_field(doc, title);
    // Read after the existing fields are added, so that they stay out of the result.
    const std::uint64_t first_new = doc.next_id;
    std::vector<SignaturePlacement> placements(c.placements, place(0, 10, 10, 110, 60));
    prepare_signature_visual_multi(doc, SignatureInfo("Ann"), placements);
    EXPECT_EQ(new_field_titles(doc, first_new), c.expected) << c.what;
  }
}

TEST(SignatureField, ObjectsAddedInOrderWithTheirKeys) {
  Document doc = pages(2);
  // New ids follow a fixed order: the signature dictionary at n, the font at n + 1, then an
  // appearance and a widget for each placement, at n + 2 and n + 3 for the first.
  const std::uint64_t n = doc.next_id;
  const PreparedSignature prepared = prepare_signature_visual_multi(
      doc, SignatureInfo("Ann").with_reason("R"), std::vector{place(1, 300, 200, 100, 100), place(0, 0, 0, 50, 20)});
  EXPECT_EQ(prepared.signature_id, (ObjectId{n, 0}));
  // One dictionary, one font and two objects for each of the two placements: 1 + 1 + 2 * 2 = 6.
  EXPECT_EQ(doc.next_id, n + 6);
  const Dictionary& sig = doc.get_object({n, 0})->as_dict();
  EXPECT_TRUE(sig.get("Type")->is_name("Sig"));
  EXPECT_TRUE(sig.get("Filter")->is_name("Adobe.PPKLite"));
  EXPECT_TRUE(sig.get("SubFilter")->is_name("adbe.pkcs7.detached"));
  EXPECT_EQ(sig.get("Reason")->as_string(), "R");
  // Details that were not set leave their key out instead of writing an empty value; /M is
  // likewise missing as no signing time was given.
  EXPECT_FALSE(sig.contains("Location"));
  EXPECT_FALSE(sig.contains("M"));
  EXPECT_EQ(doc.get_object({n + 1, 0})->as_dict().get("BaseFont")->as_name(), "Helvetica");
  const Stream& form = doc.get_object({n + 2, 0})->as_stream();
  // The appearance has the size of the placement, whatever the order of its corners: 300 - 100 =
  // 200 wide and 200 - 100 = 100 high.
  EXPECT_EQ(form.dict.get("BBox")->as_array()[2].as_number(), 200);
  EXPECT_EQ(form.dict.get("BBox")->as_array()[3].as_number(), 100);
  const Dictionary& widget = doc.get_object({n + 3, 0})->as_dict();
  const auto& rect = widget.get("Rect")->as_array();
  // The corners (300, 200) and (100, 100) are written as lower left, then upper right.
  EXPECT_EQ((std::vector<double>{rect[0].as_number(), rect[1].as_number(), rect[2].as_number(), rect[3].as_number()}),
            (std::vector<double>{100, 100, 300, 200}));
  EXPECT_EQ(widget.get("F")->as_i64(), 132);
  EXPECT_EQ(widget.get("P")->as_reference(), doc.collect_page_refs()[1]);
  // A size of 0 means automatic sizing in a PDF appearance string. The name Helv is looked up in
  // the form's /DR, which is why visible fields need the font there.
  EXPECT_EQ(widget.get("DA")->as_string(), "/Helv 0 Tf 0 g");
  // The page isn't turned, so no rotation entry is written for the widget.
  EXPECT_FALSE(widget.contains("MK"));
  EXPECT_EQ(doc.get_object({n + 5, 0})->as_dict().get("P")->as_reference(), doc.collect_page_refs()[0]);
}

TEST(SignatureField, PlacementPagesAndRotation) {
  Document doc = pages(3);
  // A negative angle has to be brought into the range 0 to 359: -90 + 360 = 270, the value
  // expected in /MK below.
  doc.get_object_mut(doc.collect_page_refs()[0])->as_dict().set("Rotate", PdfObject::integer(-90));
  const std::uint64_t n = doc.next_id;
  prepare_signature_visual_multi(doc, SignatureInfo("Ann"), std::vector{place(7, 0, 0, 60, 30)});
  const Dictionary& widget = doc.get_object({n + 3, 0})->as_dict();
  EXPECT_EQ(widget.get("P")->as_reference(), doc.collect_page_refs()[0]);  // page 7 of 3 goes to the first
  EXPECT_EQ(widget.get("MK")->as_dict().get("R")->as_i64(), 270);
  // The page's /Annots holds the widget.
  const auto& annots = doc.get_object(doc.collect_page_refs()[0])->as_dict().get("Annots")->as_array();
  // Stops before annots[0] is read from an array that could be empty.
  ASSERT_EQ(annots.size(), 1u);
  EXPECT_EQ(annots[0].as_reference(), (ObjectId{n + 3, 0}));
}

TEST(SignatureField, AcroFormByReferenceKeepsItsFieldsAndFont) {
  Document doc = pages(1);
  const ObjectId old_field = add_field(doc, "Other");
  // An empty dictionary is enough, as the test compares only the reference and never draws with
  // the font.
  const ObjectId own_font = doc.add_object(PdfObject::dict(Dictionary{}));
  const ObjectId form = doc.add_object(PdfObject::dict(Dictionary{
      {"Fields", PdfObject::array({ref(old_field)})},
      {"DR", PdfObject::dict(Dictionary{{"Font", PdfObject::dict(Dictionary{{"Helv", ref(own_font)}})}})}}));
  doc.get_object_mut(doc.root())->as_dict().set("AcroForm", ref(form));
  // /Annots is made an object of its own too, so the widget must go into that array while the page
  // keeps its reference.
  const ObjectId annots = doc.add_object(PdfObject::array({}));
  doc.get_object_mut(doc.collect_page_refs()[0])->as_dict().set("Annots", ref(annots));
  const std::uint64_t n = doc.next_id;

  prepare_signature_visual_multi(doc, SignatureInfo("Ann"), std::vector{place(0, 0, 0, 60, 30)});
  // The same form object has to be updated in place; a new one would lose entries that signing
  // knows nothing about.
  EXPECT_EQ(doc.get_object(doc.root())->as_dict().get("AcroForm")->as_reference(), form);
  const Dictionary& acroform = doc.get_object(form)->as_dict();
  const auto& fields = acroform.get("Fields")->as_array();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].as_reference(), old_field);
  // The new widget is appended, so fields already listed keep their positions.
  EXPECT_EQ(fields[1].as_reference(), (ObjectId{n + 3, 0}));
  EXPECT_EQ(acroform.get("SigFlags")->as_i64(), 3);
  // The form already had a font called Helv. Replacing it could change how the document's other
  // fields look, so the existing entry wins.
  EXPECT_EQ(acroform.get("DR")->as_dict().get("Font")->as_dict().get("Helv")->as_reference(), own_font);
  EXPECT_EQ(doc.get_object(annots)->as_array().size(), 1u);
  EXPECT_EQ(doc.get_object(doc.collect_page_refs()[0])->as_dict().get("Annots")->as_reference(), annots);
}

TEST(SignatureField, DirectAcroFormHasOnlyWhatSigningNeeds) {
  for (bool visible : {false, true}) {
    Document doc = pages(1);
    const std::uint64_t n = doc.next_id;
    std::vector<SignaturePlacement> placements;
    if (visible) placements.push_back(place(0, 0, 0, 60, 30));
    prepare_signature_visual_multi(doc, SignatureInfo("Ann"), placements);
    const Dictionary& acroform = doc.get_object(doc.root())->as_dict().get("AcroForm")->as_dict();
    // The third key is /DR, needed only when a stamp has text to draw.
    EXPECT_EQ(acroform.size(), visible ? 3u : 2u);
    EXPECT_EQ(acroform.get("SigFlags")->as_i64(), 3);
    if (visible) {
      EXPECT_EQ(acroform.get("DR")->as_dict().get("Font")->as_dict().get("Helv")->as_reference(),
                (ObjectId{n + 1, 0}));
    } else {
      // Without a stamp neither font nor appearance is added, so the widget comes right after the
      // signature dictionary, at n + 1 and not n + 3.
      const Dictionary& widget = doc.get_object({n + 1, 0})->as_dict();
      EXPECT_FALSE(widget.contains("AP"));
      EXPECT_FALSE(widget.contains("DA"));
      // A rectangle of no width keeps the invisible field from taking up room on the page.
      EXPECT_EQ(widget.get("Rect")->as_array()[2].as_i64(), 0);
    }
  }
}

TEST(SignatureField, ByteRangeCoversAllButTheContentsValue) {
  Document doc = pages(1);
  const PreparedSignature prepared =
      prepare_signature_visual_multi(doc, SignatureInfo("Ann"), std::vector{place(0, 0, 0, 60, 30)});
  const auto& r = prepared.byte_range;
  const std::string text(prepared.bytes.begin(), prepared.bytes.end());
  EXPECT_EQ(r[0], 0u);
  // The gap is 32768 hex digits plus the two angle brackets, 32770 in all, which leaves room for a
  // blob of 16384 bytes.
  EXPECT_EQ(r[1] + 32770, r[2]);
  // The second range must reach the very end of the file, or bytes after it would not be signed.
  EXPECT_EQ(r[2] + r[3], text.size());
  EXPECT_EQ(text.substr(r[1], 1), "<");
  // At this stage the value is still all zeros; the blob is written in later without moving any
  // offset.
  EXPECT_EQ(text.substr(r[1] + 1, 32768), std::string(32768, '0'));
  EXPECT_EQ(text.substr(r[2] - 1, 1), ">");
  // The array has a fixed width, so writing the real numbers shifts nothing. For example "[0 1000
  // 33770 500]" has 18 characters and is followed by 18 spaces; the 11 below is the length of
  // "/ByteRange " with its space.
  const std::string range = fmt::format("[0 {} {} {}]", r[1], r[2], r[3]);
  const auto at = text.find("/ByteRange " + range);
  ASSERT_NE(at, std::string::npos);
  // Padded with spaces to the placeholder's 36 characters.
  EXPECT_EQ(text.substr(at + 11 + range.size(), 36 - range.size()), std::string(36 - range.size(), ' '));
}

TEST(SignatureField, Failures) {
  EXPECT_EQ(message_of([] {
              Document doc = pages(1);
              // One more than the limit; the last step of this test shows that 1000 still pass.
              std::vector<SignaturePlacement> many(1001, place(0, 0, 0, 10, 10));
              prepare_signature_visual_multi(doc, SignatureInfo("Ann"), many);
            }),
            "Too many signature placements: 1001");
  // A document without pages is refused even when no placement is asked for.
  EXPECT_EQ(message_of([] {
              Document doc = Document::create();
              prepare_signature_visual_multi(doc, SignatureInfo("Ann"), {});
            }),
            "No pages in document");
  // 1000 placements are accepted.
  Document doc = pages(1);
  std::vector<SignaturePlacement> most(1000, place(0, 0, 0, 10, 10));
  EXPECT_NO_THROW(prepare_signature_visual_multi(doc, SignatureInfo("Ann"), most));
}

TEST(SignatureField, TooManyPlacementsLeaveTheDocumentAsItWas) {
  Document doc = pages(1);
  const std::uint64_t n = doc.next_id;
  std::vector<SignaturePlacement> many(1001, place(0, 0, 0, 10, 10));
  EXPECT_THROW(prepare_signature_visual_multi(doc, SignatureInfo("Ann"), many), PdfError);
  // An unchanged next_id shows that the count is checked before any object is added, so a caller
  // can go on using the document after the error.
  EXPECT_EQ(doc.next_id, n);
}

}  // namespace
}  // namespace quira::signatures
