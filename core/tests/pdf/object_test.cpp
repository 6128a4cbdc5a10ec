/*
 * Pins down how PDF values behave once built in memory, with no file or parser involved.
 * Dictionaries are checked for key order and replacement, lookups for what they return or throw
 * when the type does not fit, and copies for independence. The last test fixes the diagnostic text
 * of each form exactly.
 */
#include "pdf/object.h"

#include <gtest/gtest.h>

#include <limits>

#include "pdf/error.h"

namespace quira {
namespace {

using O = PdfObject;

TEST(Dictionary, LastOfDuplicateKeysWins) {
  auto d = O::dict({{"Type", O::name("A")}, {"Type", O::name("B")}});
  ASSERT_EQ(d.as_dict().size(), 1u);
  EXPECT_EQ(d.get_name("Type"), "B");
}

// Keys compare as bytes, so capitals come before small letters, and a key that is a prefix of
// another comes first: Ty, then Type.
TEST(Dictionary, IteratesInByteOrderWithPrefixFirst) {
  auto d = O::dict({{"Type", O::null()}, {"Kids", O::null()}, {"Count", O::null()},
                    {"Ty", O::null()}, {"a", O::null()}});
  std::vector<std::string> keys;
  for (const auto& e : d.as_dict()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Count", "Kids", "Ty", "Type", "a"}));
}

TEST(Dictionary, SetReplacesAndRemoveDrops) {
  Dictionary d;
  d.set("B", O::integer(1));
  d.set("A", O::integer(2));
  d.set("B", O::integer(3));
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(d.get("B")->as_i64(), 3);
  EXPECT_TRUE(d.remove("A"));
  EXPECT_FALSE(d.remove("A"));
  EXPECT_EQ(d.begin()->key, "B");
}

// A stream answers from its dictionary; values without one give nullptr instead of throwing.
TEST(PdfObjectLookup, GetWorksOnDictionariesAndStreamsOnly) {
  auto stream = O::stream({{"Length", O::integer(3)}}, Bytes{1, 2, 3});
  EXPECT_EQ(stream.get_i64("Length"), 3);
  for (const auto& other : {O::array({O::integer(1)}), O::integer(4), O::reference({1, 0})})
    EXPECT_EQ(other.get("Length"), nullptr);
}

// A real 3.0 is not taken as an integer, and a reference is not followed, as no document is passed
// in to resolve it.
TEST(PdfObjectLookup, TypedGettersDoNotConvert) {
  auto d = O::dict({{"R", O::real(3.0)}, {"I", O::integer(-5)}, {"N", O::name("X")},
                    {"Ref", O::reference({4, 0})}});
  EXPECT_EQ(d.get_i64("R"), std::nullopt);
  EXPECT_EQ(d.get_i64("I"), -5);
  EXPECT_EQ(d.get_i64("Ref"), std::nullopt);
  EXPECT_EQ(d.get_name("N"), "X");
  EXPECT_EQ(d.get_name("I"), std::nullopt);
}

TEST(PdfObjectLookup, StrictAccessorsThrowInvalidObjectType) {
  try {
    O::integer(1).as_dict();
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidObjectType);
    EXPECT_EQ(e.message(), "Invalid object type: expected Dictionary, found Integer");
  }
}

// The change is made in a nested array, so a copy that shared its children would fail here.
TEST(PdfObjectCopy, CopyIsIndependent) {
  auto original = O::dict({{"A", O::array({O::integer(1)})}});
  auto copy = original.clone();
  copy.get_mut("A")->as_array().push_back(O::null());
  EXPECT_EQ(original.get("A")->as_array().size(), 1u);
  EXPECT_NE(original, copy);
}

TEST(DiagnosticText, MatchesTheFixedForms) {
  struct Case {
    PdfObject value;
    std::string text;
  };
  // Whole reals keep a `.0`, and very large or small ones use an exponent. Strings print as byte
  // values, names as escaped text. The name with control characters is built with an explicit
  // length of 8 because it contains a zero byte, which would otherwise end it early.
  const std::vector<Case> cases = {
      {O::null(), "Null"},
      {O::boolean(true), "Boolean(true)"},
      {O::integer(-5), "Integer(-5)"},
      {O::real(1.0), "Real(1.0)"},
      {O::real(0.25), "Real(0.25)"},
      {O::real(1e16), "Real(1e16)"},
      {O::real(2.5e-5), "Real(2.5e-5)"},
      {O::real(0.1), "Real(0.1)"},
      {O::real(-3.0), "Real(-3.0)"},
      {O::real(123456.5), "Real(123456.5)"},
      {O::string("hi"), "String([104, 105])"},
      {O::string(""), "String([])"},
      {O::name("Type"), "Name(\"Type\")"},
      {O::name(std::string("a\"\\\t\r\n\0\x01", 8)), "Name(\"a\\\"\\\\\\t\\r\\n\\0\\u{1}\")"},
      {O::array({O::integer(1), O::null()}), "Array([Integer(1), Null])"},
      {O::dict({{"Type", O::name("Page")}, {"Rotate", O::integer(90)}}),
       "Dictionary({\"Rotate\": Integer(90), \"Type\": Name(\"Page\")})"},
      {O::dict({}), "Dictionary({})"},
      {O::stream({{"Length", O::integer(2)}}, Bytes{7, 8}),
       "Stream { dict: {\"Length\": Integer(2)}, data: [7, 8] }"},
      {O::reference({5, 0}), "Reference(ObjectId { id: 5, gen: 0 })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug_text(), c.text);
}

}  // namespace
}  // namespace quira
