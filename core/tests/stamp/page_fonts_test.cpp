/*
 * Covers the mapping from standard fonts to PDF names, dictionaries and character codes, and above
 * all how ensure_font_on_page gives a page a font resource. That call tries the font's own F name
 * first, then PF1, PF2 and so on, taking an entry that already holds the same font or a name that
 * is free. The tests watch next_id to see whether an object was added, and compare dictionaries to
 * see that existing entries were kept. Refused calls must leave the document as it was. Text
 * encoding, from UTF-8 to single-byte codes, is tested separately.
 */
#include "content/page_fonts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "content/stamp_common.h"
#include "stamp_fixtures.h"

namespace quira::content {
namespace {

using O = PdfObject;
using stamp_testing::document_with_pages;

// Builds the expected dictionary, which is compared for full equality with what the code makes, so
// an extra or missing key fails. An empty encoding leaves the Encoding key out altogether.
PdfObject font_dict(std::string_view base, std::string_view encoding = "WinAnsiEncoding") {
  Dictionary d{{"Type", O::name("Font")}, {"Subtype", O::name("Type1")}, {"BaseFont", O::name(std::string(base))}};
  if (!encoding.empty()) d.set("Encoding", O::name(std::string(encoding)));
  return O::dict(std::move(d));
}

// Follows references at both levels, so Resources and Font may be direct or indirect. The page
// must have its own Resources entry with a Font in it, since parents are not searched here. The
// result refers into the document and is not a copy.
const Dictionary& fonts_of(const Document& doc, ObjectId page) {
  const PdfObject& resources = doc.resolve(*doc.get_object(page)->get("Resources"));
  return doc.resolve(*resources.get("Font")).as_dict();
}

TEST(StandardFonts, NamesAndDictionaries) {
  EXPECT_EQ(base_font_name(StandardFont::Helvetica), "Helvetica");
  EXPECT_EQ(base_font_name(StandardFont::TimesBoldItalic), "Times-BoldItalic");
  EXPECT_EQ(base_font_name(StandardFont::CourierBoldOblique), "Courier-BoldOblique");
  EXPECT_EQ(resource_name(StandardFont::Helvetica), "F1");
  EXPECT_EQ(resource_name(StandardFont::TimesRoman), "F5");
  EXPECT_EQ(resource_name(StandardFont::ZapfDingbats), "F14");
  // The number in the name is the font's position in kStandardFonts counted from 1, so reordering
  // that array changes resource names.
  for (std::size_t i = 0; i < kStandardFonts.size(); ++i)
    EXPECT_EQ(resource_name(kStandardFonts[i]), "F" + std::to_string(i + 1));

  EXPECT_EQ(to_font_dict(StandardFont::CourierBold), font_dict("Courier-Bold"));
  // The symbolic fonts keep their built-in encodings.
  EXPECT_EQ(to_font_dict(StandardFont::Symbol), font_dict("Symbol", ""));
  EXPECT_EQ(to_font_dict(StandardFont::ZapfDingbats), font_dict("ZapfDingbats", ""));
}

TEST(EnsureFontOnPage, AddsOnceThenReuses) {
  Document doc = document_with_pages(1);
  ObjectId page = doc.collect_page_refs()[0];
  const std::uint64_t before = doc.next_id;
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::Helvetica), "F1");
  // One object in all is added. The repeated call below finds F1 and must add none, or stamping a
  // page many times would pile up font copies.
  EXPECT_EQ(doc.next_id, before + 1);
  const Dictionary& fonts = fonts_of(doc, page);
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_EQ(doc.resolve(*fonts.get("F1")), font_dict("Helvetica"));

  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::Helvetica), "F1");
  EXPECT_EQ(doc.next_id, before + 1);
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::TimesRoman), "F5");
  EXPECT_EQ(fonts_of(doc, page).size(), 2u);
}

TEST(EnsureFontOnPage, TakenNamesFallBackWithoutReplacing) {
  Document doc = document_with_pages(1);
  ObjectId page = doc.collect_page_refs()[0];
  ObjectId times = doc.add_object(font_dict("Times-Roman"));
  ObjectId mac_helvetica = doc.add_object(font_dict("Helvetica", "MacRomanEncoding"));
  doc.get_object_mut(page)->dict_if()->set(
      "Resources", O::dict({{"Font", O::dict({{"F1", O::reference(times)}, {"F2", O::reference(mac_helvetica)},
                                                 {"PF1", O::integer(3)}})}}));

  // F1 is another font and PF1 an integer, so the search settles on PF2. Neither occupied entry
  // may be replaced, since page content may already refer to it.
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::Helvetica), "PF2");
  EXPECT_EQ(*fonts_of(doc, page).get("F1"), O::reference(times));
  // Times-Roman is already there as F1, yet the result is F5: a match counts under the names tried
  // for that font, and the other entries are not searched.
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::TimesRoman), "F5");
  // A Helvetica read through another encoding would garble our bytes.
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::HelveticaBold), "PF3");
  // Fallback names chosen before are found again: no second copy.
  const std::uint64_t before = doc.next_id;
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::Helvetica), "PF2");
  EXPECT_EQ(doc.next_id, before);
}

TEST(EnsureFontOnPage, ReusesAFontReachedThroughReferences) {
  Document doc = document_with_pages(1);
  ObjectId page = doc.collect_page_refs()[0];
  ObjectId font = doc.add_object(font_dict("Helvetica"));
  ObjectId fonts = doc.add_object(O::dict({{"F1", O::reference(font)}}));
  ObjectId resources = doc.add_object(O::dict({{"Font", O::reference(fonts)}}));
  doc.get_object_mut(page)->dict_if()->set("Resources", O::reference(resources));
  const std::uint64_t before = doc.next_id;
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::Helvetica), "F1");
  EXPECT_EQ(doc.next_id, before);
  // A new font goes into the shared font dictionary object itself.
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::Courier), "F9");
  EXPECT_TRUE(doc.get_object(fonts)->as_dict().contains("F9"));
  EXPECT_EQ(doc.get_object(page)->get("Resources")->as_reference(), resources);
}

TEST(EnsureFontOnPage, InheritedResourcesAreCopiedNotChanged) {
  Document doc = document_with_pages(1);
  ObjectId page = doc.collect_page_refs()[0];
  ObjectId times = doc.add_object(font_dict("Times-Roman"));
  ObjectId image = doc.add_object(O::stream({{"Subtype", O::name("Image")}}, Bytes{1}));
  const PdfObject inherited = O::dict({{"Font", O::dict({{"F1", O::reference(times)}})},
                                       {"XObject", O::dict({{"Im0", O::reference(image)}})}});
  ObjectId inherited_id = doc.add_object(inherited);
  // Object 1 0 is the page tree node above the page, so the page inherits these resources and has
  // none of its own.
  doc.get_object_mut({1, 0})->dict_if()->set("Resources", O::reference(inherited_id));

  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::Helvetica), "PF1");
  EXPECT_EQ(*doc.get_object(inherited_id), inherited);
  const PdfObject& own = *doc.get_object(page)->get("Resources");
  ASSERT_TRUE(own.is_dict());
  // A page's own Resources hides the inherited one completely, so the copy has to bring XObject
  // along or the page would lose its image Im0.
  EXPECT_EQ(*own.get("XObject"), *inherited.get("XObject"));
  const Dictionary& fonts = own.get("Font")->as_dict();
  EXPECT_EQ(*fonts.get("F1"), O::reference(times));
  EXPECT_TRUE(fonts.contains("PF1"));
}

TEST(EnsureFontOnPage, InheritanceWalkIsBounded) {
  // A chain of parents above the page; the resources sit on the node that is
  // the n-th examined, the page counting as the first.
  auto name_for = [](std::size_t examined_node) {
    Document doc = document_with_pages(1);
    ObjectId page = doc.collect_page_refs()[0];
    ObjectId child = page;
    // Replaces the page's original Parent link with a chain of examined_node - 1 new nodes, which
    // is why the loop starts at 2. For 2 there is one parent, and the resources go on it.
    for (std::size_t node = 2; node <= examined_node; ++node) {
      ObjectId parent = doc.add_object(O::dict({}));
      doc.get_object_mut(child)->dict_if()->set("Parent", O::reference(parent));
      child = parent;
    }
    ObjectId times = doc.add_object(font_dict("Times-Roman"));
    // Times-Roman occupies F1 here, so the returned name tells whether the walk got this far: PF1
    // means the resources were seen, F1 means they were not.
    doc.get_object_mut(child)->dict_if()->set("Resources", O::dict({{"Font", O::dict({{"F1", O::reference(times)}})}}));
    return ensure_font_on_page(doc, page, StandardFont::Helvetica);
  };
  EXPECT_EQ(name_for(2), "PF1");
  EXPECT_EQ(name_for(kMaxResourceInheritanceNodes), "PF1");
  EXPECT_EQ(name_for(kMaxResourceInheritanceNodes + 1), "F1");  // not reached: empty resources

  // A cycle of parents ends the walk too.
  Document doc = document_with_pages(1);
  ObjectId page = doc.collect_page_refs()[0];
  ObjectId a = doc.add_object(O::dict({}));
  ObjectId b = doc.add_object(O::dict({{"Parent", O::reference(a)}}));
  // The two nodes are now each other's parent. Neither has Resources, so the walk must give up and
  // treat the page as having none, which leaves F1 free.
  doc.get_object_mut(a)->dict_if()->set("Parent", O::reference(b));
  doc.get_object_mut(page)->dict_if()->set("Parent", O::reference(a));
  EXPECT_EQ(ensure_font_on_page(doc, page, StandardFont::Helvetica), "F1");
}

TEST(EnsureFontOnPage, SharedResourcesObjectShowsTheFontOnBothPages) {
  Document doc = document_with_pages(2);
  ObjectId shared = doc.add_object(O::dict({}));
  for (ObjectId page : doc.collect_page_refs())
    doc.get_object_mut(page)->dict_if()->set("Resources", O::reference(shared));
  EXPECT_EQ(ensure_font_on_page(doc, doc.collect_page_refs()[0], StandardFont::Courier), "F9");
  // Adding to the first page changes the shared object, so the second page has F9 before it is
  // asked for. The later call reuses it.
  EXPECT_TRUE(fonts_of(doc, doc.collect_page_refs()[1]).contains("F9"));
  EXPECT_EQ(ensure_font_on_page(doc, doc.collect_page_refs()[1], StandardFont::Courier), "F9");
}

TEST(EnsureFontOnPage, AllFallbackNamesTaken) {
  Document doc = document_with_pages(1);
  ObjectId page = doc.collect_page_refs()[0];
  Dictionary fonts{{"F1", font_dict("Times-Roman")}};
  for (int n = 1; n <= kMaxFallbackFontNames; ++n) fonts.set("PF" + std::to_string(n), font_dict("Courier"));
  doc.get_object_mut(page)->dict_if()->set("Resources", O::dict({{"Font", O::dict(fonts)}}));
  const std::uint64_t before = doc.next_id;
  try {
    ensure_font_on_page(doc, page, StandardFont::Helvetica);
    FAIL() << "expected an error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidStructure);
    EXPECT_EQ(e.text(), "Could not find unused font resource name");
  }
  // The name has to be settled before the font object is created; otherwise the failure would
  // leave an unreferenced object behind.
  EXPECT_EQ(doc.next_id, before);
  EXPECT_EQ(fonts_of(doc, page), fonts);
}

TEST(EnsureFontOnPage, BrokenResourcesAreRefusedWithoutChange) {
  struct Case {
    const char* name;
    std::function<void(Document&, ObjectId)> setup;
    PdfError::Kind kind;
    std::string text;
  } cases[] = {
      {"resources refer to an integer",
       [](Document& d, ObjectId p) {
         d.get_object_mut(p)->dict_if()->set("Resources", O::reference(d.add_object(O::integer(4))));
       },
       PdfError::Kind::InvalidStructure, "Resources indirect object is not a dictionary"},
      {"resources refer to a missing object",
       [](Document& d, ObjectId p) { d.get_object_mut(p)->dict_if()->set("Resources", O::reference({900, 0})); },
       PdfError::Kind::ObjectNotFound, ""},
      {"direct resources of the wrong kind",
       [](Document& d, ObjectId p) { d.get_object_mut(p)->dict_if()->set("Resources", O::array({})); },
       PdfError::Kind::InvalidStructure, "Resources not a dict"},
      {"font entry of the wrong kind",
       [](Document& d, ObjectId p) {
         d.get_object_mut(p)->dict_if()->set("Resources", O::dict({{"Font", O::name("X")}}));
       },
       PdfError::Kind::InvalidStructure, "Font not a dict"},
      {"font entry refers to an array",
       [](Document& d, ObjectId p) {
         d.get_object_mut(p)->dict_if()->set("Resources",
                                              O::dict({{"Font", O::reference(d.add_object(O::array({})))}}));
       },
       PdfError::Kind::InvalidStructure, "Font sub-dictionary is not a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = document_with_pages(1);
    ObjectId page = doc.collect_page_refs()[0];
    c.setup(doc, page);
    // Taken after setup, because setup may add objects itself. Comparing the whole table
    // afterwards catches an added font as well as changed resources.
    const ObjectTable before = doc.objects();
    try {
      ensure_font_on_page(doc, page, StandardFont::Helvetica);
      ADD_FAILURE() << "expected an error";
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      if (!c.text.empty()) {
        EXPECT_EQ(e.text(), c.text);
      }
    }
    EXPECT_EQ(doc.objects(), before);
  }

  Document doc = document_with_pages(1);
  EXPECT_THROW(ensure_font_on_page(doc, {77, 0}, StandardFont::Helvetica), PdfError);
  ObjectId not_a_page = doc.add_object(O::integer(1));
  try {
    ensure_font_on_page(doc, not_a_page, StandardFont::Helvetica);
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.text(), "Page is not a dictionary");
  }
}

// A UTF-8 character becomes one byte of the font's encoding. For Helvetica C3 A9 is U+00E9 and
// maps to 0xE9, while the euro sign, U+20AC, maps to 0x80. Symbol has its own table, where alpha
// is the letter a. The split literals keep a following b from being read as a hex digit.
TEST(EncodeForFont, SingleByteCodesOfTheFontsEncoding) {
  struct Case {
    StandardFont font;
    std::string utf8;
    std::string expected;
  } cases[] = {
      {StandardFont::Helvetica, "Hello", "Hello"},
      {StandardFont::Helvetica, "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},                 // été
      {StandardFont::TimesRoman, "\xE2\x82\xAC 5 \xE2\x80\x94 \xC5\x93", "\x80 5 \x97 \x9C"},  // € 5 — œ
      {StandardFont::Courier, "a\xC2\xA0" "b", "a\xA0" "b"},                      // no-break space
      {StandardFont::Helvetica, "tab\there", "tab\there"},
      {StandardFont::Symbol, "\xCE\xB1\xCE\xB2 \xE2\x88\x80", "ab \x22"},          // αβ ∀
      {StandardFont::ZapfDingbats, "\xE2\x9C\x93 \xE2\x9C\x94\xE2\x9D\x9E", "3 4~"},  // ✓ ✔❞
  };
  for (const auto& c : cases) EXPECT_EQ(encode_for_font(c.font, c.utf8), c.expected) << c.utf8;
}

// Two sorts of refusal share one error kind: characters the font cannot show, and input that is
// not UTF-8. Alpha is refused for Helvetica though Symbol accepts it, so the check depends on the
// font. C0 AF carries the value 0x2F, a slash, but in two bytes where one is enough, and must not
// pass as one.
TEST(EncodeForFont, RefusesWhatTheEncodingCannotShow) {
  struct Case {
    StandardFont font;
    std::string utf8;
    std::string fragment;
  } cases[] = {
      {StandardFont::Helvetica, "\xD0\x96", "U+0416"},                  // Cyrillic Zhe
      {StandardFont::Helvetica, "\xE4\xB8\xAD", "U+4E2D"},              // CJK
      {StandardFont::Helvetica, "\xCE\xB1", "U+03B1 in the standard font Helvetica"},
      {StandardFont::Symbol, "\xC3\xA9", "built-in encoding"},
      {StandardFont::Helvetica, "\xC3", "not valid UTF-8"},             // cut sequence
      {StandardFont::Helvetica, "\xC0\xAF", "not valid UTF-8"},         // overlong slash
      {StandardFont::Helvetica, "\xED\xA0\x80", "not valid UTF-8"},     // surrogate
  };
  for (const auto& c : cases) {
    try {
      encode_for_font(c.font, c.utf8);
      ADD_FAILURE() << "accepted " << c.fragment;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), PdfError::Kind::Other);
      EXPECT_NE(e.message().find(c.fragment), std::string::npos) << e.message();
    }
  }
}

}  // namespace
}  // namespace quira::content
