// Removing every signature: the signature dictionaries, their fields and
// normal appearances, their places in Annots and Fields, and the record
// of the opened file that would let a save append.
#include "markup/remove_signatures.h"

#include <gtest/gtest.h>

#include "pdf/source_file.h"

namespace quira::signatures {
namespace {

PdfObject name(std::string n) { return PdfObject::name(std::move(n)); }
PdfObject ref(ObjectId id) { return PdfObject::reference(id); }

struct SignedDocument {
  Document doc = Document::create();
  ObjectId page = doc.add_page(200, 200);
  ObjectId sig = doc.add_object(PdfObject::dict(Dictionary{{"Type", name("Sig")}}));
  ObjectId appearance = doc.add_object(PdfObject::stream(Dictionary{}, Bytes{'%'}));
  ObjectId field = doc.add_object(PdfObject::dict(Dictionary{
      {"FT", name("Sig")}, {"V", ref(sig)}, {"AP", PdfObject::dict(Dictionary{{"N", ref(appearance)}})}}));
  // A separate widget under the field's Kids.
  ObjectId kid =
      doc.add_object(PdfObject::dict(Dictionary{{"Subtype", name("Widget")}, {"Parent", ref(field)}}));
  ObjectId note = doc.add_object(PdfObject::dict(Dictionary{{"Subtype", name("Text")}}));
  ObjectId annots =
      doc.add_object(PdfObject::array({ref(field), PdfObject::integer(3), ref(kid), ref(note)}));
  ObjectId acroform = doc.add_object(PdfObject::dict(Dictionary{
      {"Fields", PdfObject::array({ref(field), ref(note)})}, {"SigFlags", PdfObject::integer(3)}}));

  SignedDocument() {
    doc.get_object_mut(page)->as_dict().set("Annots", ref(annots));
    doc.get_object_mut(doc.root())->as_dict().set("AcroForm", ref(acroform));
    doc.source = std::make_shared<SourceFile>();
  }
};

TEST(RemoveSignatures, SignaturesFieldsAndAppearancesGo) {
  SignedDocument s;
  EXPECT_EQ(remove_signatures(s.doc), 1u);
  for (ObjectId gone : {s.sig, s.appearance, s.field}) EXPECT_FALSE(s.doc.get_object(gone));
  EXPECT_TRUE(s.doc.get_object(s.kid));
  // The page keeps its reference to the array object; the array loses the field.
  EXPECT_EQ(*s.doc.get_object(s.page)->get("Annots"), ref(s.annots));
  EXPECT_EQ(s.doc.get_object(s.annots)->as_array(),
            (PdfObject::Array{PdfObject::integer(3), ref(s.kid), ref(s.note)}));
  const PdfObject& form = *s.doc.get_object(s.acroform);
  EXPECT_EQ(form.get("Fields")->as_array(), PdfObject::Array{ref(s.note)});
  EXPECT_EQ(*form.get("SigFlags"), PdfObject::integer(3));
  EXPECT_FALSE(s.doc.source);
}

TEST(RemoveSignatures, DocumentsWithoutSignaturesStayAsTheyAre) {
  SignedDocument s;
  // Without /Type /Sig nothing is a signature.
  s.doc.get_object_mut(s.sig)->as_dict().remove("Type");
  const ObjectTable before = s.doc.objects();
  EXPECT_EQ(remove_signatures(s.doc), 0u);
  EXPECT_EQ(s.doc.objects(), before);
  EXPECT_TRUE(s.doc.source);
}

}  // namespace
}  // namespace quira::signatures
