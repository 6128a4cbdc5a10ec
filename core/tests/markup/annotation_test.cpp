// The annotation model both ways: the reading rules key by key, the
// writing table, rich-text stripping, and round trips with non-ASCII text.
#include "markup/annotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pdf/text_string.h"

namespace quira::annotations {
namespace {

using A = PdfObject::Array;

// Gives a real even for a whole number; cases about integer objects call PdfObject::integer
// themselves.
PdfObject num(double v) { return PdfObject::real(v); }
PdfObject arr(std::initializer_list<PdfObject> items) { return PdfObject::array(A(items)); }
PdfObject nums(std::initializer_list<double> values) {
  A items;
  for (double v : values) items.push_back(num(v));
  return PdfObject::array(std::move(items));
}

// A Square on [0 0 10 10] with the extra entries.
PdfObject annot(std::initializer_list<std::pair<std::string_view, PdfObject>> extra,
                std::string subtype = "Square") {
  // The extra entries are set after these defaults, so a case can replace /Rect or /Subtype by
  // naming it again.
  Dictionary d{{"Subtype", PdfObject::name(subtype)}, {"Rect", nums({0, 0, 10, 10})}};
  for (const auto& [key, value] : extra) d.set(key, value);
  return PdfObject::dict(std::move(d));
}

// For objects that must be readable. A refusal is recorded as a failure and an empty Text
// annotation returned, so the caller can go on without touching an empty optional.
Annotation read(const PdfObject& object) {
  auto a = Annotation::from_pdf_object(object, std::nullopt);
  EXPECT_TRUE(a.has_value());
  return a.value_or(Annotation(AnnotationType::Text, {}));
}

TEST(AnnotationModel, SubtypesAreTheVariantNamesExactly) {
  // The loop relies on the enum running without gaps from 0 to Popup as its last value. A kind
  // added after Popup would not be covered.
  for (int i = 0; i <= static_cast<int>(AnnotationType::Popup); ++i) {
    const auto type = static_cast<AnnotationType>(i);
    EXPECT_EQ(from_pdf_name(to_string(type)), type);
  }
  // Matching is exact: "highlight" fails on its case alone, and the empty name matches nothing.
  for (const char* other : {"Widget", "Redact", "highlight", "", "Annot"})
    EXPECT_FALSE(from_pdf_name(other)) << other;

  EXPECT_FALSE(Annotation::from_pdf_object(annot({}, "Widget"), std::nullopt));
  EXPECT_FALSE(Annotation::from_pdf_object(annot({}, "Redact"), std::nullopt));
  EXPECT_EQ(read(annot({}, "Popup")).annot_type, AnnotationType::Popup);
  // The right text is not enough; /Subtype has to be a name object, not a string.
  EXPECT_FALSE(Annotation::from_pdf_object(annot({{"Subtype", PdfObject::string("Square")}}), std::nullopt));
  EXPECT_FALSE(Annotation::from_pdf_object(PdfObject::integer(3), std::nullopt));
  // A stream's dictionary is read like a dictionary.
  PdfObject stream = PdfObject::stream(*annot({}).dict_if(), {});
  EXPECT_EQ(read(stream).annot_type, AnnotationType::Square);
}

TEST(AnnotationModel, RectRules) {
  struct Case {
    PdfObject rect;
    bool accepted;
  };
  // The first four entries must all be numbers, integer or real. [0 0 10 X 5] holds four numbers
  // but is refused, so a bad entry is not skipped over; [1 2.5 3 4 extra] passes because what
  // follows the fourth is ignored. A reference in place of the array is not followed.
  const Case cases[] = {
      {nums({1, 2, 3}), false},
      {arr({num(0), num(0), PdfObject::name("X"), num(5)}), false},
      {arr({num(0), num(0), num(10), PdfObject::name("X"), num(5)}), false},
      {arr({PdfObject::integer(1), num(2.5), PdfObject::integer(3), num(4), PdfObject::name("extra")}), true},
      {PdfObject::reference({7, 0}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Annotation::from_pdf_object(annot({{"Rect", c.rect}}), std::nullopt).has_value(), c.accepted)
        << c.rect.debug_text();
  // Corners stay as the file gives them: x1 = 100 remains greater than x2 = 50. Code that needs an
  // ordered box has to sort the corners itself.
  const Annotation kept = read(annot({{"Rect", nums({100, 200, 50, 20})}}));
  EXPECT_EQ(kept.rect.x1, 100);
  EXPECT_EQ(kept.rect.y1, 200);
  EXPECT_EQ(kept.rect.x2, 50);
  EXPECT_EQ(kept.rect.y2, 20);
}

TEST(AnnotationModel, ContentsFallsBackToRichTextStripped) {
  const PdfObject spaces = PdfObject::string("   ");
  // Contents made only of spaces counts as absent, which lets the rich text in /RC take over.
  EXPECT_EQ(read(annot({{"Contents", spaces}, {"RC", PdfObject::string("<p>Hello &amp; bye</p>")}})).contents,
            "Hello & bye");
  // Blankness decides only whether the text is used; once used, it keeps its outer spaces.
  EXPECT_EQ(read(annot({{"Contents", PdfObject::string(" x ")}})).contents, " x ");
  EXPECT_FALSE(read(annot({{"Contents", spaces}})).contents);
  // An indirect Contents is not followed; RC still supplies the text.
  EXPECT_FALSE(read(annot({{"Contents", PdfObject::reference({9, 0})}})).contents);
  EXPECT_EQ(read(annot({{"Contents", PdfObject::reference({9, 0})}, {"RC", PdfObject::string("<b>x</b>")}}))
                .contents,
            "x");

  struct Case {
    std::string rc;
    std::string plain;
  };
  // A stray > is dropped while the spaces on both sides stay, hence the two spaces in the first
  // result. The references 13 and 10 each become a newline, and newlines at the ends are trimmed.
  // Decoding happens once, so &amp;lt; ends as &lt; and not as <. References outside the known set
  // stay as written, and an unclosed tag swallows the rest.
  const Case cases[] = {
      {"one > two", "one  two"},
      {"&#13;&#10;mid&#13;&#10;", "mid"},
      {"a&#13;&#10;b", "a\n\nb"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&amp;lt;", "&lt;"},
      {"&nbsp;&#65;", "&nbsp;&#65;"},
      {"<body><p>unclosed", "unclosed"},
      {"x<never closed", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_rich_text(c.rc), c.plain) << c.rc;
}

TEST(AnnotationModel, ColourOpacityBorderInkAndLine) {
  // Fewer than three numbers give no colour at all, while a fourth number is ignored.
  EXPECT_FALSE(read(annot({{"C", nums({0.5})}})).color);
  EXPECT_FALSE(read(annot({{"C", nums({1, 0})}})).color);
  EXPECT_EQ(read(annot({{"C", nums({1, 0, 0, 1})}})).color, (Rgb{1, 0, 0}));
  EXPECT_EQ(
      read(annot({{"IC", arr({PdfObject::integer(0), num(0.5), PdfObject::integer(1)})}})).interior_color,
      (Rgb{0, 0.5, 1}));
  // Reading keeps an opacity above 1; only the with_opacity builder clamps.
  EXPECT_EQ(read(annot({{"CA", PdfObject::integer(2)}})).opacity, 2.0);
  EXPECT_FALSE(read(annot({{"CA", PdfObject::name("x")}})).opacity);
  EXPECT_EQ(read(annot({{"Border", nums({0, 0, 2})}})).border_width, 2.0);
  EXPECT_FALSE(read(annot({{"Border", nums({0, 0})}})).border_width);
  // An entry that is not an array is left out and the strokes around it are kept.
  const auto ink = read(annot({{"InkList", arr({nums({1, 2, 3, 4}), num(5), nums({6, 7})})}})).ink_list;
  ASSERT_TRUE(ink);
  EXPECT_EQ(*ink, (std::vector<std::vector<double>>{{1, 2, 3, 4}, {6, 7}}));
  // Unlike /Rect, /QuadPoints skips entries that are not numbers, so [1 x 3] gives {1, 3}. With
  // nothing usable left the result is an empty list, not an absent one.
  const auto quads =
      read(annot({{"QuadPoints", arr({num(1), PdfObject::name("x"), PdfObject::integer(3)})}}));
  EXPECT_EQ(quads.quad_points, (std::vector<double>{1, 3}));
  EXPECT_EQ(read(annot({{"QuadPoints", arr({PdfObject::name("x")})}})).quad_points, std::vector<double>{});
  // The line needs at least four numbers and takes the first four.
  EXPECT_EQ(read(annot({{"L", nums({1, 2, 3, 4, 5})}})).line_endpoints, (std::array<double, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(read(annot({{"L", nums({1, 2, 3})}})).line_endpoints);
  EXPECT_EQ(read(annot({{"Parent", PdfObject::reference({4, 0})}})).parent, (ObjectId{4, 0}));
  EXPECT_FALSE(read(annot({{"Parent", PdfObject::integer(4)}})).parent);
  EXPECT_EQ(read(annot({{"Name", PdfObject::name("Approved")}})).name, "Approved");
  EXPECT_FALSE(read(annot({{"Name", PdfObject::string("Approved")}})).name);
  // The object id comes from the caller's second argument, not from the dictionary.
  EXPECT_EQ(Annotation::from_pdf_object(annot({}), ObjectId{12, 3})->obj_id, (ObjectId{12, 3}));
}

TEST(AnnotationModel, InkListIsReadUpToItsCaps) {
  A strokes(kMaxInkStrokes + 5, nums({1, 2}));
  auto many = read(annot({{"InkList", PdfObject::array(strokes)}})).ink_list;
  ASSERT_TRUE(many);
  EXPECT_EQ(many->size(), kMaxInkStrokes);

  // Two strokes of half the cap plus 10 numbers exceed it together. The first fits whole and the
  // second is cut part way, so the total lands exactly on the cap and the third stroke adds
  // nothing.
  A points(kMaxInkNumbers / 2 + 10, num(1));
  auto big =
      read(annot({{"InkList", arr({PdfObject::array(points), PdfObject::array(points), nums({1, 2})})}}))
          .ink_list;
  ASSERT_TRUE(big);
  std::size_t total = 0;
  for (const auto& s : *big) total += s.size();
  EXPECT_EQ(total, kMaxInkNumbers);
}

TEST(AnnotationModel, BuildersClampAndChain) {
  const Annotation base(AnnotationType::Highlight, {0, 0, 1, 1});
  EXPECT_EQ(base.with_opacity(2.0).opacity, 1.0);
  EXPECT_EQ(base.with_opacity(-0.5).opacity, 0.0);
  // NaN passes through the clamp unchanged, so callers cannot count on a result between 0 and 1
  // for it.
  EXPECT_TRUE(std::isnan(*base.with_opacity(NAN).opacity));
  // Each builder returns a changed copy; the check on base.contents below confirms that the source
  // is untouched.
  const Annotation chained = base.with_contents("note").with_quad_points({});
  EXPECT_EQ(chained.contents, "note");
  EXPECT_EQ(chained.quad_points, std::vector<double>{});
  EXPECT_FALSE(base.contents);
}

TEST(AnnotationModel, WritingTable) {
  Annotation a(AnnotationType::Line, {1, 2, 3, 4});
  const PdfObject minimal = a.to_pdf_object();
  // Fields that are not set leave no entry behind, not even a null one.
  EXPECT_EQ(minimal.as_dict().size(), 4u);  // Type, Subtype, Rect, F
  EXPECT_EQ(*minimal.get_name("Type"), "Annot");
  EXPECT_EQ(*minimal.get_name("Subtype"), "Line");
  EXPECT_EQ(*minimal.get("Rect"), nums({1, 2, 3, 4}));
  EXPECT_EQ(minimal.get_i64("F"), 4);

  a.border_width = 1.5;
  // An empty list still counts as set and is written as an empty array, which keeps it distinct
  // from no /QuadPoints.
  a.quad_points = std::vector<double>{};
  a.opacity = 7;  // written as stored
  const PdfObject full = a.to_pdf_object();
  EXPECT_EQ(*full.get("Border"), arr({PdfObject::integer(0), PdfObject::integer(0), num(1.5)}));
  EXPECT_EQ(*full.get("QuadPoints"), PdfObject::array({}));
  EXPECT_EQ(*full.get("CA"), num(7));
  // The appearance and the page reference are not part of this conversion, so code that needs them
  // must add them itself.
  EXPECT_FALSE(full.get("AP"));
  EXPECT_FALSE(full.get("P"));
}

TEST(AnnotationModel, NonAsciiTextsRoundTrip) {
  Annotation a(AnnotationType::Ink, {10, 20, 30, 40});
  a.contents = "\xC3\xA9";  // é
  const PdfObject written = a.to_pdf_object();
  // A PDF text string, not the raw UTF-8 bytes C3 A9.
  EXPECT_NE(*written.get("Contents")->string_if(), "\xC3\xA9");
  EXPECT_EQ(read(written).contents, "\xC3\xA9");

  a.contents =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87 (x)\nline";
  // The emoji lies beyond the 16-bit range, so in UTF-16 it takes a surrogate pair.
  a.author = "J\xC3\xB6rg \xF0\x9F\x98\x80";
  a.color = Rgb{0.1, 0.2, 0.3};
  a.opacity = 0.5;
  a.quad_points = std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8};
  a.interior_color = Rgb{1, 1, 0};
  a.border_width = 3;
  a.name = "Comment";
  a.ink_list = std::vector<std::vector<double>>{{1, 2, 3, 4}, {5, 6}};
  a.parent = ObjectId{8, 0};
  a.line_endpoints = std::array<double, 4>{1, 2, 3, 4};
  a.obj_id = ObjectId{99, 0};
  // The object is read back without passing through file text, so reals such as 0.1 can be
  // compared exactly. The id 5 replaces 99, which shows that the id is not carried in the
  // dictionary.
  auto back = Annotation::from_pdf_object(a.to_pdf_object(), ObjectId{5, 0});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->obj_id, (ObjectId{5, 0}));
  back->obj_id = a.obj_id;
  EXPECT_EQ(back->contents, a.contents);
  EXPECT_EQ(back->author, a.author);
  EXPECT_EQ(back->color, a.color);
  EXPECT_EQ(back->opacity, a.opacity);
  EXPECT_EQ(back->quad_points, a.quad_points);
  EXPECT_EQ(back->interior_color, a.interior_color);
  EXPECT_EQ(back->border_width, a.border_width);
  EXPECT_EQ(back->name, a.name);
  EXPECT_EQ(back->ink_list, a.ink_list);
  EXPECT_EQ(back->parent, a.parent);
  EXPECT_EQ(back->line_endpoints, a.line_endpoints);
  EXPECT_EQ(back->rect.x2, 30);
}

}  // namespace
}  // namespace quira::annotations
