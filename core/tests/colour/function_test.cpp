/*
 * Checks how PDF functions parse and evaluate: calculator programs, sampled tables, exponential
 * curves and stitched ranges, and their use as transfer functions on a colour. Most cases build a
 * PdfObject with the fixtures, parse it into a Function and compare the numbers it yields. Two
 * kinds of failure must stay apart: a definition that does not parse gives no Function, while odd
 * input, a missing operand or a missing sample still evaluates, to numbers or to an empty result.
 * Two tests go below that path and call the calculator's executor and the sample reader directly.
 */
#include "content/function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "content/graphics_state.h"

namespace quira::testing {
namespace {

constexpr double kI64Max = 9223372036854775807.0;  // rounds to 2^63
// Exact as a double, unlike the maximum. It is also the result expected for 1 shifted left by 70,
// the value a shift by 63 leaves in a signed 64-bit integer.
constexpr double kI64Min = -9223372036854775808.0;

// An absent result means the definition did not parse; an empty vector means it parsed and
// produced no values. Tests rely on that difference, so the two must not be merged.
std::optional<std::vector<double>> eval_function(const Document& doc, const PdfObject& f,
                                                 std::vector<double> inputs = {}) {
  std::optional<Function> fn = Function::parse(doc, f);
  if (!fn) return std::nullopt;
  return fn->eval(inputs);
}

// Both vectors list the operand stack from bottom to top, so the last expected value is the one
// the program pushed last.
struct CalcCase {
  const char* program;
  std::vector<double> inputs;
  std::vector<double> expected;
};

// These programs are given no Domain or Range, so inputs reach the stack as they are and the whole
// stack comes back unclamped.
TEST(Calculator, OperatorTable) {
  Document doc = Document::create();
  // Missing operands read as 0, which is why dup on an empty stack leaves two zeros. Division by
  // zero gives 0 instead of failing. Integer division and remainder truncate towards zero: -7 idiv
  // 2 is -3 and -7 mod 3 is -1. A roll count wraps at the group size, so 7 over 3 values acts as
  // 1, and a group larger than the stack changes nothing. Halves round upwards, so -2.5 becomes -2
  // and 2.5 becomes 3. On 0 and 1 the operator not is logical, on 5 it is bitwise and gives -6.
  const std::vector<CalcCase> cases = {
      {"{ 1 { 2 } }", {}, {1}},
      {"{ 1 { 2 } { 3 } { 4 } ifelse }", {}, {3}},
      {"{ 0 { 2 } { 3 } { 4 } ifelse }", {}, {4}},
      {"{ 1 } 2", {}, {1}},
      {"2 mul", {3}, {6}},
      {"{ 5 0 div }", {}, {0}},
      {"{ -4 sqrt }", {}, {0}},
      {"{ 0 ln 0 log -1 log }", {}, {0, 0, 0}},
      {"{ 7 0 mod }", {}, {0}},
      {"{ 7 3 mod -7 3 mod 7 2 idiv -7 2 idiv 7 0 idiv }", {}, {1, -1, 3, -3, 0}},
      {"{ 1 2 3 3 1 roll }", {}, {3, 1, 2}},
      {"{ 1 2 3 3 -1 roll }", {}, {2, 3, 1}},
      {"{ 1 2 3 3 7 roll }", {}, {3, 1, 2}},
      {"{ 1 2 5 1 roll }", {}, {1, 2}},
      {"{ -2.5 round 2.5 round -2.7 round -2.5 cvi 2.7 truncate }", {}, {-2, 3, -3, -2, 2}},
      {"{ 1.2 ceiling -1.2 floor -3 abs 4 neg }", {}, {2, -2, 3, -4}},
      {"{ 0 -1 atan -1 0 atan 1 1 atan }", {}, {180, 270, 45}},
      {"{ 90 sin 0 cos 2 3 exp }", {}, {1, 1, 8}},
      {"{ 1 2 3 2 copy }", {}, {1, 2, 3, 2, 3}},
      {"{ 1 2 5 copy }", {}, {1, 2}},
      {"{ 1 2 3 0 index 2 index 9 index }", {}, {1, 2, 3, 3, 2, 0}},
      {"{ dup }", {}, {0, 0}},
      {"{ 5 exch }", {}, {5, 0}},
      {"{ not }", {}, {1}},
      {"{ 5 not 1 not 0 not }", {}, {-6, 0, 1}},
      {"{ 3 5 and 3 5 or 3 5 xor }", {}, {1, 7, 6}},
      {"{ 1 2 eq 2 2 eq 1 2 ne 1 2 ge 1 2 gt 1 2 le 1 2 lt }", {}, {0, 1, 1, 0, 0, 1, 1}},
      {"{ true false 1 pop cvr }", {}, {1, 0}},
      {"{ 1 3 bitshift -8 -1 bitshift -8 -100 bitshift 1 70 bitshift }", {}, {8, -4, -1, kI64Min}},
      // The smallest integer: its quotient by -1 saturates, its remainder is 0.
      {"{ -9223372036854775808 -1 idiv }", {}, {kI64Max}},
      {"{ -9223372036854775808 -1 mod }", {}, {0}},
      // Conversions to integers saturate; infinity comes from an overlong exponent.
      {"{ 1e999 1 idiv 1e999 neg 1 idiv }", {}, {kI64Max, kI64Min}},
      {"{ 1e999 3 and }", {}, {3}},
      {"{ 1e999 1e999 sub 5 or }", {}, {5}},
      // NaN is true as a condition and unequal to itself.
      {"{ 1e999 1e999 sub { 5 } if }", {}, {5}},
      {"{ 1e999 1e999 sub dup eq }", {}, {0}},
      {"{ 1e999 1e999 sub dup ne }", {}, {1}},
      {"{ 1e999 1e999 sub 1 ge 1e999 1e999 sub 1 lt }", {}, {0, 0}},
      {"{ +1.5 .5 5. -1e1 2E-1 }", {}, {1.5, 0.5, 5, -10, 0.2}},
  };
  for (const CalcCase& c : cases) {
    SCOPED_TRACE(c.program);
    std::optional<std::vector<double>> out = eval_function(doc, calculator(c.program), c.inputs);
    ASSERT_TRUE(out.has_value());
    // Must stop the test on a mismatch, because the loop below indexes the result by the expected
    // length.
    ASSERT_EQ(out->size(), c.expected.size());
    // The tolerance is meant for values such as sines and powers. Near 2^63 neighbouring doubles
    // lie 1024 or more apart, so there it demands the exact value.
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR((*out)[i], c.expected[i], 1e-9) << i;
  }
}

// Each program is malformed as text: a missing procedure before if or ifelse, a radix number, an
// unknown operator, an exponent or a sign without digits, a second decimal point. That fails at
// parse time, whereas too few operands on the stack is no error.
TEST(Calculator, ProgramsThatFailToParse) {
  Document doc = Document::create();
  for (const char* program : {"{ { 1 } ifelse }", "{ 16#FF }", "{ foo }", "{ if }", "{ 1e }", "{ - }", "{ 1.2.3 }"}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(Function::parse(doc, calculator(program)).has_value());
  }
}

TEST(Calculator, DomainAndRangeClamp) {
  Document doc = Document::create();
  // 2 - 0.25 is 1.75, which the Range then brings down to 1.
  EXPECT_EQ(eval_function(doc, calculator("{ 2 exch sub }", nums({0, 1}), nums({0, 1})), {0.25}),
            (std::vector<double>{1}));
  // Inputs are clamped to the Domain before the program runs.
  EXPECT_EQ(eval_function(doc, calculator("{ }", nums({0, 1}), nums({-5, 5})), {3}),
            (std::vector<double>{1}));
  // Fewer values than Range pairs: the whole stack, unclamped.
  EXPECT_EQ(eval_function(doc, calculator("{ 7 }", nums({0, 1}), nums({0, 1, 0, 1}))),
            (std::vector<double>{7}));
  // More values than outputs: the top ones, clamped.
  EXPECT_EQ(eval_function(doc, calculator("{ 9 -3 }", nums({0, 1}), nums({0, 1, 0, 1})), {0.5}),
            (std::vector<double>{1, 0}));
}

// The outer braces are not counted in levels: nested(2) gives "{ { { 1 } } }", two procedures
// inside the program.
std::string nested(int levels) {
  std::string s = "{ ";
  for (int i = 0; i < levels; ++i) s += "{ ";
  s += "1 ";
  for (int i = 0; i < levels; ++i) s += "} ";
  return s + "}";
}

// The two calls sit on either side of the limit: 32 inner procedures are accepted, one more
// rejects the whole program.
TEST(Calculator, ParseDepthLimit) {
  Document doc = Document::create();
  EXPECT_TRUE(Function::parse(doc, calculator(nested(32))).has_value());
  EXPECT_FALSE(Function::parse(doc, calculator(nested(33))).has_value());
}

// The nested program is assembled from PsOp values because the parser refuses more than 32 levels,
// and the run depth has to be exercised with 70.
TEST(Calculator, RunDepthAndStackLimits) {
  // Procedures nested past the run depth are skipped.
  std::vector<function::PsOp> program;
  // Each pass wraps the program so far in a new one, "1 { previous } if", so the first pass ends
  // up innermost.
  for (int i = 0; i < 70; ++i) {
    function::PsOp number;
    number.number = 1;
    function::PsOp cond;
    cond.type = function::PsOp::Type::If;
    cond.then_proc = std::move(program);
    // The old contents were moved into cond above; this assignment gives program a defined value
    // again before the next pass moves from it.
    program = {number, cond};
  }
  std::vector<double> stack;
  function::exec_postscript(program, stack, 0);
  // Each if pops the 1 pushed just before it, so nothing is left over, including at the level
  // where the body is skipped.
  EXPECT_TRUE(stack.empty());

  // The stack check stops a long program once it holds 1001 values.
  Document doc = Document::create();
  std::string longer = "{";
  for (int i = 0; i < 1500; ++i) longer += " 1";
  std::optional<std::vector<double>> out = eval_function(doc, calculator(longer + " }"));
  ASSERT_TRUE(out.has_value());
  // The size is checked between operators and stops the run once it exceeds the cap. The values
  // pushed until then are returned as a normal result, not as a failure.
  EXPECT_EQ(out->size(), function::kMaxPsStack + 1);
  // One operator may pass the cap: copy doubles the stack, then it stops.
  std::string copies = "{";
  for (int i = 0; i < 600; ++i) copies += " 1";
  // The first copy pops its count and turns 600 values into 1200, which is over the cap. The
  // second copy and the final 1 therefore do not run; had they run, the size would differ from
  // 1200.
  out = eval_function(doc, calculator(copies + " 600 copy 600 copy 1 }"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), 1200u);
}

// Size comes in as doubles so that tests can pass fractional and huge entries. Data holding zero
// bytes must be built with an explicit length, or the string would end at the first zero.
PdfObject sampled(std::initializer_list<double> size, int bps, PdfObject domain, PdfObject range, std::string data) {
  PdfObject::Array s;
  for (double v : size) s.push_back(PdfObject::real(v));
  return stream({{"FunctionType", integer(0)}, {"Size", PdfObject::array(s)}, {"BitsPerSample", integer(bps)},
                 {"Domain", std::move(domain)}, {"Range", std::move(range)}},
                data);
}

TEST(SampledFunction, InterpolatesOneInputAndTakesNearestForTwo) {
  Document doc = Document::create();
  // Two samples, 0 and 255, over the Domain 0 to 1. Input 0.25 lies a quarter of the way between
  // them: 63.75 / 255 is 0.25.
  PdfObject one = sampled({2}, 8, nums({0, 1}), nums({0, 1}), std::string("\x00\xff", 2));
  EXPECT_NEAR(eval_function(doc, one, {0.25})->at(0), 0.25, 1e-12);
  EXPECT_NEAR(eval_function(doc, one, {-3})->at(0), 0, 1e-12);  // clamped to the Domain
  EXPECT_NEAR(eval_function(doc, one, {7})->at(0), 1, 1e-12);
  // Samples at (0,0) (1,0) (0,1) (1,1), the first input varying fastest.
  PdfObject two = sampled({2, 2}, 8, nums({0, 1, 0, 1}), nums({0, 1}), std::string("\x00\x40\x80\xff", 4));
  EXPECT_NEAR(eval_function(doc, two, {0.5, 0.0})->at(0), 0.0, 1e-12);  // exactly half rounds down
  // Just past the half, the first input snaps to 1 and selects byte 1, 0x40 or 64. Interpolation
  // would have given a value near half of that.
  EXPECT_NEAR(eval_function(doc, two, {0.51, 0.0})->at(0), 64 / 255.0, 1e-12);
  // The second input snaps to 1 and the table is 2 wide, so the sample index is 0 + 2 * 1 = 2,
  // byte 0x80 or 128.
  EXPECT_NEAR(eval_function(doc, two, {0.0, 0.9})->at(0), 128 / 255.0, 1e-12);
  // Size entries are truncated and raised to 1; a missing sample reads 0.
  PdfObject shortdata = sampled({2.7}, 16, nums({0, 1}), nums({0, 1}), std::string("\xff\xff\x12", 3));
  // Size 2.7 counts as 2. Three bytes hold one whole 16-bit sample, so the second, with a single
  // byte left, reads as 0 and not as a partial value.
  EXPECT_NEAR(eval_function(doc, shortdata, {1})->at(0), 0, 1e-12);
  EXPECT_NEAR(eval_function(doc, shortdata, {0})->at(0), 1, 1e-12);
}

TEST(SampledFunction, OneInputInterpolatesEveryOutputAndReusesTheBuffer) {
  Document doc = Document::create();
  // Three samples of three outputs; the short copy lacks the last byte.
  const std::string samples("\x00\xff\x33\xff\x00\x66\x33\x66\xff", 9);
  PdfObject whole = sampled({3}, 8, nums({0, 1}), nums({0, 1, 0, 1, 0, 1}), samples);
  PdfObject cut = sampled({3}, 8, nums({0, 1}), nums({0, 1, 0, 1, 0, 1}), samples.substr(0, 8));
  PdfObject wide = sampled({3}, 8, nums({-1, 3}), nums({0, 1, 0, 1, 0, 1}), samples);
  struct Case {
    const PdfObject* function;
    double input;
    std::vector<double> expected;  // in sample units
  };
  // Input 0.25 maps to position 0.5, midway between samples 0 and 1: (0 + 255) / 2 is 127.5 and
  // (51 + 102) / 2 is 76.5. In the cut table, 0.75 is midway between samples 1 and 2, and the lost
  // byte counts as 0, so the third output is (102 + 0) / 2 = 51. With the Domain -1 to 3, input 0
  // is a quarter of the way along and lands on the same position as 0.25 in the first table.
  const std::vector<Case> cases = {
      {&whole, 0.25, {127.5, 127.5, 76.5}}, {&whole, 1, {51, 102, 255}}, {&whole, 0, {0, 255, 51}},
      {&cut, 0.25, {127.5, 127.5, 76.5}},   {&cut, 0.75, {153, 51, 51}}, {&cut, 1, {51, 102, 0}},
      {&wide, 0, {127.5, 127.5, 76.5}},     {&wide, 3, {51, 102, 255}},
  };
  for (const Case& c : cases) {
    std::optional<Function> f = Function::parse(doc, *c.function);
    ASSERT_TRUE(f);
    // A buffer that held more values must come back with exactly the outputs.
    std::vector<double> out(10, 9.0);
    const double in = c.input;
    f->eval_into(std::span<const double>(&in, 1), out);
    ASSERT_EQ(out.size(), c.expected.size()) << c.input;
    for (std::size_t k = 0; k < out.size(); ++k)
      EXPECT_NEAR(out[k], c.expected[k] / 255, 1e-12) << "case " << &c - cases.data();
  }
}

// A defect in the definition must show up as an absent result at parse time, not as zeros at
// evaluation.
TEST(SampledFunction, Defects) {
  Document doc = Document::create();
  EXPECT_FALSE(eval_function(doc, sampled({}, 8, nums({0, 1}), nums({0, 1}), "x")));
  // A single number makes no complete Range pair, so the function would have no outputs.
  EXPECT_FALSE(eval_function(doc, sampled({2}, 8, nums({0, 1}), nums({0}), "x")));
  // The entries sit in a plain dictionary, which carries no sample data. The missing Domain is not
  // the reason for the refusal, since at_limit below parses without one.
  PdfObject as_dict = dict({{"FunctionType", integer(0)}, {"Size", nums({2})}, {"BitsPerSample", integer(8)},
                            {"Range", nums({0, 1})}});
  EXPECT_FALSE(eval_function(doc, as_dict));
  // Sizes past the input limit and Ranges past the output limit.
  PdfObject::Array many;
  // The inclusive bound adds one entry more than the limit; the pop_back further down brings the
  // same array exactly to it.
  for (std::size_t i = 0; i <= function::kMaxFunctionInputs; ++i) many.push_back(integer(2));
  PdfObject wide = stream({{"FunctionType", integer(0)}, {"Size", PdfObject::array(many)},
                           {"BitsPerSample", integer(8)}, {"Range", nums({0, 1})}},
                          "x");
  EXPECT_FALSE(eval_function(doc, wide));
  many.pop_back();
  PdfObject at_limit = stream({{"FunctionType", integer(0)}, {"Size", PdfObject::array(many)},
                               {"BitsPerSample", integer(8)}, {"Range", nums({0, 1})}},
                              "x");
  // Evaluated without any inputs, which still gives a result although the function declares the
  // maximum number of them.
  EXPECT_TRUE(eval_function(doc, at_limit));
  PdfObject::Array ranges;
  // Two numbers make one Range pair, so this is one output above the limit.
  for (std::size_t i = 0; i < 2 * (function::kMaxFunctionOutputs + 1); ++i) ranges.push_back(integer(0));
  PdfObject tall = stream({{"FunctionType", integer(0)}, {"Size", nums({2})}, {"BitsPerSample", integer(8)},
                           {"Range", PdfObject::array(ranges)}},
                          "x");
  EXPECT_FALSE(eval_function(doc, tall));
  // Huge sizes with two inputs: offsets saturate and read as 0.
  PdfObject huge = sampled({1e30, 1e30}, 8, nums({0, 1, 0, 1}), nums({0, 1}), "\xff");
  // The upper corner selects a sample index far beyond the data, and must not wrap round to the
  // one byte present, which would read as 1.
  EXPECT_EQ(eval_function(doc, huge, {1, 1})->at(0), 0);
  EXPECT_EQ(eval_function(doc, huge, {0, 0})->at(0), 1);
}

TEST(SampledFunction, ReadSampleWidths) {
  const Bytes data{0xA5, 0x3C, 0xF0, 0x0F, 0x12, 0x34};
  // The fields are in the order width, index, while read_sample takes the index before the width.
  struct Case {
    std::uint32_t bits;
    std::uint64_t index;
    double expected;
  };
  // Samples are packed from the highest bit with no padding: 12-bit sample 1 covers bits 12 to 23
  // and reads 0xCF0. The data has 48 bits, so 1-bit index 47 is the last and 48 reads 0. A sample
  // that is only partly present, such as 32-bit index 1, also reads 0, as do the widths 0, 3 and
  // 64. With the largest index, index times width overflows 64 bits and must not wrap back into
  // the data.
  const std::vector<Case> cases = {
      {1, 0, 1},       {1, 1, 0},        {1, 47, 0},       {1, 48, 0},   {2, 0, 2},   {2, 3, 1},
      {4, 1, 5},       {4, 11, 4},       {4, 12, 0},       {8, 5, 0x34}, {8, 6, 0},   {12, 0, 0xA53},
      {12, 1, 0xCF0},  {12, 3, 0x234},   {12, 4, 0},       {16, 2, 0x1234}, {16, 3, 0}, {24, 1, 0x0F1234},
      {24, 2, 0},      {32, 0, 0xA53CF00F}, {32, 1, 0},    {3, 0, 0},    {0, 0, 0},   {64, 0, 0},
      {8, std::numeric_limits<std::uint64_t>::max(), 0}, {12, std::numeric_limits<std::uint64_t>::max(), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(function::read_sample(data, c.index, c.bits), c.expected) << c.bits << " bits, sample " << c.index;
}

TEST(ExponentialFunction, PowersAndDefaults) {
  Document doc = Document::create();
  PdfObject sq = dict({{"FunctionType", integer(2)}, {"C0", nums({0})}, {"C1", nums({1})}, {"N", integer(2)}});
  // With N = 2 a negative input gives C0, not the 0.25 that squaring it would yield. With N = 1,
  // below, a negative input passes through.
  EXPECT_EQ(eval_function(doc, sq, {-0.5}), (std::vector<double>{0}));
  EXPECT_EQ(eval_function(doc, sq, {0.5}), (std::vector<double>{0.25}));
  PdfObject lin = dict({{"FunctionType", integer(2)}, {"N", integer(1)}});
  EXPECT_EQ(eval_function(doc, lin, {-0.5}), (std::vector<double>{-0.5}));
  // Outputs as long as the longer of C0 and C1, missing entries 0.
  PdfObject mixed = dict({{"FunctionType", integer(2)}, {"C0", nums({1, 1, 1})}, {"C1", nums({0})}});
  // Without N the exponent acts as 1. The first output is 1 + 0.5 * (0 - 1) = 0.5; the other two
  // use 0 for the missing C1 entries and come out the same.
  EXPECT_EQ(eval_function(doc, mixed, {0.5}), (std::vector<double>{0.5, 0.5, 0.5}));
  PdfObject::Array long_c0;
  for (std::size_t i = 0; i <= function::kMaxFunctionOutputs; ++i) long_c0.push_back(integer(0));
  EXPECT_FALSE(eval_function(doc, dict({{"FunctionType", integer(2)}, {"C0", PdfObject::array(long_c0)}})));
  // The type has to be an integer object: a 2.0 built with num is refused where integer(2) is
  // accepted.
  EXPECT_FALSE(eval_function(doc, dict({{"FunctionType", num(2.0)}})));
  EXPECT_FALSE(eval_function(doc, dict({{"FunctionType", integer(1)}})));
  EXPECT_FALSE(eval_function(doc, dict({{"C0", nums({0})}})));
  EXPECT_FALSE(eval_function(doc, integer(2)));
}

TEST(StitchingFunction, BoundsEncodeAndSubFunctions) {
  Document doc = Document::create();
  PdfObject st = dict({{"FunctionType", integer(3)}, {"Domain", nums({0, 1})},
                       {"Functions", arr({exponential(nums({0}), nums({1})), exponential(nums({10}), nums({20}))})},
                       {"Bounds", nums({0.5})}, {"Encode", nums({0, 1, 0, 1})}});
  // An input equal to a bound belongs to the function above it, here at the start of the second
  // one, which gives 10 and not 1.
  EXPECT_EQ(eval_function(doc, st, {0.5}), (std::vector<double>{10}));
  // The first function covers 0 to 0.5, and Encode stretches that to 0 to 1, so 0.25 reaches it as
  // 0.5.
  EXPECT_EQ(eval_function(doc, st, {0.25}), (std::vector<double>{0.5}));
  EXPECT_EQ(eval_function(doc, st, {1}), (std::vector<double>{20}));
  EXPECT_EQ(eval_function(doc, st, {-4}), (std::vector<double>{0}));
  // Bounds that select a function that is not there give nothing.
  PdfObject missing = dict({{"FunctionType", integer(3)}, {"Functions", arr({exponential(nums({0}), nums({1}))})},
                            {"Bounds", nums({0.2, 0.4})}});
  // 0.9 lies past both bounds and selects index 2, but there is one function. The result is
  // present and empty, unlike the parse failure below.
  EXPECT_TRUE(eval_function(doc, missing, {0.9})->empty());
  PdfObject broken = dict({{"FunctionType", integer(3)},
                           {"Functions", arr({exponential(nums({0}), nums({1})), integer(3)})}});
  EXPECT_FALSE(eval_function(doc, broken));
}

TEST(StitchingFunction, SelfReferenceAndNestingEndAtTheCap) {
  Document doc = Document::create();
  // The object is added as null first, because its id must exist before its own dictionary can
  // refer to it.
  ObjectId self = doc.add_object(PdfObject::null());
  doc.set_object(self, dict({{"FunctionType", integer(3)}, {"Functions", arr({PdfObject::reference(self)})}}));
  EXPECT_FALSE(Function::parse(doc, PdfObject::reference(self)).has_value());

  // A chain of stitching functions: 16 levels parse, 17 do not.
  auto chain = [&](std::uint32_t levels) {
    PdfObject f = exponential(nums({0}), nums({1}));
    // Starts at 1 because the exponential function at the bottom counts as the first level.
    for (std::uint32_t i = 1; i < levels; ++i) {
      ObjectId id = doc.add_object(f);
      f = dict({{"FunctionType", integer(3)}, {"Functions", arr({PdfObject::reference(id)})}});
    }
    return f;
  };
  EXPECT_TRUE(Function::parse(doc, chain(function::kMaxFunctionNesting)).has_value());
  EXPECT_FALSE(Function::parse(doc, chain(function::kMaxFunctionNesting + 1)).has_value());

  // Each level refers to the one below 1024 times: parsed once per object.
  PdfObject level = exponential(nums({0}), nums({1}));
  // Twelve levels of 1024 references make 2^120 paths to the bottom, so parsing each path would
  // not end in practical time. With the exponential function there are 13 levels, below the
  // nesting cap.
  for (int i = 0; i < 12; ++i) {
    ObjectId id = doc.add_object(level);
    PdfObject::Array refs(function::kMaxStitchedFunctions, PdfObject::reference(id));
    level = dict({{"FunctionType", integer(3)}, {"Functions", PdfObject::array(refs)}});
  }
  std::optional<Function> wide = Function::parse(doc, level);
  ASSERT_TRUE(wide.has_value());
  EXPECT_NEAR(wide->eval(std::vector<double>{0.5}).at(0), 0.5, 1e-9);
  PdfObject::Array too_many(function::kMaxStitchedFunctions + 1, exponential(nums({0}), nums({1})));
  EXPECT_FALSE(Function::parse(doc, dict({{"FunctionType", integer(3)}, {"Functions", PdfObject::array(too_many)}})));
}

TEST(TransferFunctions, ClampFirstOutputAndKeepAlpha) {
  Document doc = Document::create();
  GraphicsState gs;
  // The first program yields 1.7, clamped to 1. The second leaves no output and the third entry is
  // null; in both cases the channel keeps its value.
  gs.transfer = TransferFunctions{Function::parse_shared(doc, calculator("{ pop 1.7 }")),
                                  Function::parse_shared(doc, calculator("{ pop }")), nullptr};
  Rgba out = gs.apply_transfer({0.2, 0.3, 0.4, 0.5});
  EXPECT_EQ(out, (Rgba{1.0, 0.3, 0.4, 0.5}));
  EXPECT_EQ(GraphicsState{}.apply_transfer({0.2, 0.3, 0.4, 0.5}), (Rgba{0.2, 0.3, 0.4, 0.5}));
}

}  // namespace
}  // namespace quira::testing
