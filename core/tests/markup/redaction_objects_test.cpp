/*
 * Checks the object-level side of redaction: finding a page's resources, counting references,
 * applying mutations and detaching annotations. The parts depend on each other, since whether
 * resources are private turns on how many references lead to them, and mutations write new entries
 * into the resources of a holder. The tests build documents in memory and predict the ids of new
 * objects from next_id, so the order in which a mutation adds its objects is part of what they
 * fix.
 */
#include "markup/redaction_objects.h"

#include <gtest/gtest.h>

#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

using testing::ref;

// The fixtures' builder of the same name has internal linkage and can't be reached from here.
PdfObject dict(std::initializer_list<std::pair<std::string_view, PdfObject>> pairs) {
  return PdfObject::dict(Dictionary(pairs));
}
// Neither pointer is checked, so the id must name an existing dictionary object. The reference
// points into the document, which lets tests edit in place.
Dictionary& dict_at(Document& doc, ObjectId id) { return *doc.get_object_mut(id)->dict_if(); }

TEST(RedactionObjects, PageResourceContextsSayWhoHoldsThemAndWhetherTheyArePrivate) {
  Document doc = Document::create();
  const ObjectId direct = doc.add_page(612, 792), shared_a = doc.add_page(612, 792), shared_b = doc.add_page(612, 792),
                 inherits = doc.add_page(612, 792);
  dict_at(doc, direct).set("Resources", dict({{"Font", dict({})}}));
  const ObjectId res = doc.add_object(dict({{"XObject", dict({})}}));
  dict_at(doc, shared_a).set("Resources", ref(res));
  dict_at(doc, shared_b).set("Resources", ref(res));
  // Object 1 is the page tree node above the new pages. Pages with their own Resources are
  // unaffected by this entry.
  dict_at(doc, {1, 0}).set("Resources", dict({}));

  const ResCtx d = page_resource_ctx(doc, direct);
  EXPECT_EQ(d.holder, direct);
  EXPECT_TRUE(d.is_private);
  EXPECT_TRUE(d.resources->get("Font"));
  const ResCtx s = page_resource_ctx(doc, shared_a);
  // Two pages refer to the same dictionary, so a change made for one would show on the other.
  // Removing the second page's entry below leaves one reference, and the same resources become
  // private.
  EXPECT_FALSE(s.is_private);
  EXPECT_TRUE(s.resources->get("XObject"));
  dict_at(doc, shared_b).remove("Resources");
  EXPECT_TRUE(page_resource_ctx(doc, shared_a).is_private);
  const ResCtx i = page_resource_ctx(doc, inherits);
  // The holder is the node where Resources was found, not the page asked about. Inherited
  // resources are not private, because sibling pages can draw on them as well.
  EXPECT_EQ(i.holder, (ObjectId{1, 0}));
  EXPECT_FALSE(i.is_private);

  // A Parent loop: 64 nodes looked at, then the page holds nothing.
  Document loop = Document::create();
  const ObjectId a = loop.add_object(dict({{"Type", PdfObject::name("Page")}}));
  const ObjectId b = loop.add_object(dict({{"Parent", ref(a)}}));
  // The first object has to exist before the second can name it, so the loop is closed afterwards.
  dict_at(loop, a).set("Parent", ref(b));
  const ResCtx none = page_resource_ctx(loop, a);
  // With no resources found, the page itself becomes the holder, and it counts as private since
  // there is nothing to share.
  EXPECT_EQ(none.holder, a);
  EXPECT_FALSE(none.resources);
  EXPECT_TRUE(none.is_private);
}

TEST(RedactionObjects, ReferencesAreCountedAndCollectedEverywhereButStreamData) {
  Document doc = Document::create();
  // The placeholder reserves an id, which the object then needs in order to refer to itself. A
  // reference from within the object is not counted.
  const ObjectId self = doc.add_object(PdfObject::null());
  doc.set_object(self, dict({{"Me", ref(self)}}));
  EXPECT_EQ(count_refs(doc, self), 0u);
  // No such object exists; counting compares ids and doesn't need the target.
  const ObjectId target{40, 0};
  doc.add_object(PdfObject::array({ref(target), dict({{"A", PdfObject::array({ref(target), ref({40, 1})})}})}));
  doc.add_object(PdfObject::stream(Dictionary{{"K", ref(target)}}, Bytes{'4', '0', ' ', '0', ' ', 'R'}));
  // The array holds two matches, one of them nested, while 40 1 differs in generation. The
  // stream's dictionary adds the third, and its data, which spells out 40 0 R, adds none.
  EXPECT_EQ(count_refs(doc, target), 3u);
  std::vector<ObjectId> refs;
  collect_refs(dict({{"B", ref({2, 0})}, {"A", PdfObject::array({ref({3, 0}), ref({3, 0})})}}), refs);
  // Repeats are kept, and the references under A come first although B was written first.
  EXPECT_EQ(refs, (std::vector<ObjectId>{{3, 0}, {3, 0}, {2, 0}}));
  // Deep nesting is walked without recursion.
  PdfObject deep = ref(target);
  for (int k = 0; k < 5'000; ++k) {
    PdfObject::Array wrap;
    // Moved in with push_back because an initializer list would copy the whole nest again at every
    // level.
    wrap.push_back(std::move(deep));
    deep = PdfObject::array(std::move(wrap));
  }
  EXPECT_EQ(count_in(deep, target), 1u);
}

TEST(RedactionObjects, MutationsAddReplaceAndEnterObjects) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  const ObjectId content = doc.add_object(PdfObject::stream(
      Dictionary{{"Filter", PdfObject::name("FlateDecode")}, {"DecodeParms", dict({})}, {"Length", PdfObject::integer(9)}},
      Bytes{1, 2, 3}));
  apply_mutation(doc, {ReplaceContent{content, Bytes{'q', ' ', 'Q'}}}, page);
  const Stream& replaced = *doc.get_object(content)->stream_if();
  // The old entries described compressed bytes. With FlateDecode left in place, a reader would try
  // to inflate the plain "q Q".
  EXPECT_TRUE(replaced.dict.empty());
  EXPECT_EQ(replaced.data.bytes(), (Bytes{'q', ' ', 'Q'}));

  // The soft mask is added before the image that refers to it, so the mask takes this id and the
  // image the next one. The Mask entry in the test data tells the two apart.
  const ObjectId first = {doc.next_id, 0};
  apply_mutation(doc,
                 {AddImage{std::nullopt, "QuiraRdX1", PdfObject::stream(Dictionary{}, Bytes{0}),
                           PdfObject::stream(Dictionary{{"Mask", PdfObject::boolean(true)}}, Bytes{255})}},
                 page);
  EXPECT_TRUE(doc.get_object(first)->get("Mask"));
  const ObjectId image{first.id + 1, 0};
  EXPECT_EQ(doc.get_object(image)->get("SMask")->reference_if(), first);
  EXPECT_EQ(doc.get_object(page)->get("Resources")->get("XObject")->get("QuiraRdX1")->reference_if(), image);

  // A form copy keeps the source's dictionary without its filters.
  const ObjectId form = doc.add_object(PdfObject::stream(
      Dictionary{{"Subtype", PdfObject::name("Form")}, {"Filter", PdfObject::name("FlateDecode")}}, Bytes{9}));
  const ObjectId shared_x = doc.add_object(dict({}));
  const ObjectId holder = doc.add_object(dict({{"Resources", dict({{"XObject", ref(shared_x)}})}}));
  apply_mutation(doc, {AddForm{holder, "QuiraRdX2", form, Bytes{'n'}}}, page);
  // The form copy is the last object added, so its id is one below next_id.
  const ObjectId copy{doc.next_id - 1, 0};
  EXPECT_EQ(doc.get_object(copy)->stream_if()->dict, (Dictionary{{"Subtype", PdfObject::name("Form")}}));
  EXPECT_EQ(doc.get_object(shared_x)->get("QuiraRdX2")->reference_if(), copy);
  // The entry is still a reference, so it yields no dictionary: the name was added to the shared
  // object instead of a private copy.
  EXPECT_FALSE(doc.get_object(holder)->get("Resources")->get("XObject")->dict_if());

  // The new stream takes over the old id, so existing references to it now lead to the
  // replacement.
  apply_mutation(doc, {ReplaceImage{form, PdfObject::stream(Dictionary{}, Bytes{7}), std::nullopt}}, page);
  EXPECT_EQ(doc.get_object(form)->stream_if()->data.bytes(), Bytes{7});
  // Missing objects change nothing.
  const std::size_t objects = doc.objects().size();
  apply_mutation(doc, {ReplaceContent{{999, 0}, Bytes{}}}, page);
  apply_mutation(doc, {AddForm{std::nullopt, "X", {999, 0}, Bytes{}}}, page);
  EXPECT_EQ(doc.objects().size(), objects);
}

TEST(RedactionObjects, AnnotationsAreDetachedFromDirectAndIndirectArrays) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792), other = doc.add_page(612, 792);
  const ObjectId annot{50, 0}, kept{51, 0};
  // The annotation is listed twice and both entries must go, leaving just the kept one. Neither id
  // has an object behind it, as detaching works on the references.
  dict_at(doc, page).set("Annots", PdfObject::array({ref(annot), ref(kept), ref(annot)}));
  detach_annotation(doc, page, annot);
  EXPECT_EQ(doc.get_object(page)->get("Annots")->array_if()->size(), 1u);
  const ObjectId list = doc.add_object(PdfObject::array({ref(annot)}));
  dict_at(doc, other).set("Annots", ref(list));
  detach_annotation(doc, other, annot);
  // The array object itself is emptied and stays in the document.
  EXPECT_TRUE(doc.get_object(list)->array_if()->empty());
}

}  // namespace
}  // namespace quira::redaction
