/*
 * Reads PDF function dictionaries of types 0, 2, 3 and 4 and evaluates them.
 * Function::parse_shared makes a ParseContext and calls parse_any, which guards against loops and
 * deep nesting, while parse_body reads one dictionary and comes back to parse_any for the parts of
 * a stitching function. Type 4 text passes through PsTokens and parse_ps_block into a tree of
 * PsOps that exec_postscript runs on a stack of doubles. Parsing rejects what it cannot use,
 * whereas evaluation reports no errors: missing inputs, operands and samples count as 0.
 * GraphicsState::apply_transfer uses the result to map colour channels.
 */
#include "content/function.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "content/graphics_state.h"
#include "content/page_content.h"
#include "content/pdf_numbers.h"
#include "pdf/document.h"

namespace quira {
namespace function {
namespace {

// Spans narrower than this are treated as empty, so the interpolations below do not divide by
// them.
constexpr double kEpsilon = 2.220446049250313e-16;

// Truncation toward zero that saturates: out-of-range casts are undefined.
std::int64_t to_int(double v) {
  if (std::isnan(v)) return 0;
  // As a double this constant rounds up to 2^63, the first value that does not fit, so the test
  // has to be >= and not >.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint64_t to_count(double v) {
  if (!(v > 0)) return 0;  // negative, zero and NaN
  // This constant likewise rounds up to 2^64, so everything below it fits the cast.
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

struct NamedOperator {
  std::string_view name;
  PsOperator op;
};

// The words if and ifelse are not in the table because parse_ps_block handles them itself; true
// and false are operators that push 1 and 0.
constexpr std::array<NamedOperator, 40> kOperators{{
    {"abs", PsOperator::Abs},         {"add", PsOperator::Add},       {"atan", PsOperator::Atan},
    {"ceiling", PsOperator::Ceiling}, {"cos", PsOperator::Cos},       {"cvi", PsOperator::Cvi},
    {"cvr", PsOperator::Cvr},         {"div", PsOperator::Div},       {"exp", PsOperator::Exp},
    {"floor", PsOperator::Floor},     {"idiv", PsOperator::Idiv},     {"ln", PsOperator::Ln},
    {"log", PsOperator::Log},         {"mod", PsOperator::Mod},       {"mul", PsOperator::Mul},
    {"neg", PsOperator::Neg},         {"round", PsOperator::Round},   {"sin", PsOperator::Sin},
    {"sqrt", PsOperator::Sqrt},       {"sub", PsOperator::Sub},       {"truncate", PsOperator::Truncate},
    {"and", PsOperator::And},         {"bitshift", PsOperator::Bitshift}, {"eq", PsOperator::Eq},
    {"false", PsOperator::False},     {"ge", PsOperator::Ge},         {"gt", PsOperator::Gt},
    {"le", PsOperator::Le},           {"lt", PsOperator::Lt},         {"ne", PsOperator::Ne},
    {"not", PsOperator::Not},         {"or", PsOperator::Or},         {"true", PsOperator::True},
    {"xor", PsOperator::Xor},         {"copy", PsOperator::Copy},     {"dup", PsOperator::Dup},
    {"exch", PsOperator::Exch},       {"index", PsOperator::Index},   {"pop", PsOperator::Pop},
    {"roll", PsOperator::Roll},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional sign, digits with an optional fraction (or a fraction alone),
// optional exponent. Radix numbers and names are not numbers.
std::optional<double> parse_decimal(std::string_view t) {
  // The form is checked by hand first, because from_chars would also take words such as inf and
  // nan and would stop quietly at trailing characters.
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  std::size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  // Rejects an empty token, a lone sign and a lone point. It also guarantees that t[0] exists
  // further down.
  if (digits == 0) return std::nullopt;
  bool negative_exponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative_exponent = t[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  // from_chars does not accept a leading plus, so the sign is cut off here and put back on return.
  std::string_view body = t.substr(t[0] == '+' || t[0] == '-' ? 1 : 0);
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars reports overflow and underflow with the same error and leaves the value unset. The
  // sign of the exponent tells them apart: 1e400 becomes infinity and 1e-400 becomes 0.
  if (ec == std::errc::result_out_of_range) {
    value = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

double pop(std::vector<double>& stack) {
  // An empty stack yields 0, so a program that pops too much carries on instead of failing.
  if (stack.empty()) return 0;
  double v = stack.back();
  stack.pop_back();
  return v;
}

double to_float(std::int64_t v) { return static_cast<double>(v); }

// Round half up: 2.5 gives 3, -2.5 gives -2; exact for every double.
double round_half_up(double b) {
  // The fraction is compared instead of adding 0.5 before the floor, since that sum would round
  // 0.49999999999999994 up to 1.
  double r = std::floor(b);
  if (b - r >= 0.5) r += 1;
  return r;
}

// In the two-operand cases b is the top of the stack and a the value below it; declarators are
// evaluated left to right, so the order of the pops is fixed. Truth values are plain 1 and 0 on
// the same stack as numbers.
void run_operator(PsOperator op, std::vector<double>& s) {
  constexpr double kDegPerRad = 57.29577951308232;
  constexpr double kRadPerDeg = 0.017453292519943295;
  switch (op) {
    case PsOperator::Abs: s.push_back(std::fabs(pop(s))); break;
    case PsOperator::Add: { double b = pop(s), a = pop(s); s.push_back(a + b); break; }
    case PsOperator::Atan: {
      double b = pop(s), a = pop(s);
      // atan2 gives -180 to 180 degrees, and negative angles are moved up a full turn: -1 0 atan
      // is -90 at first and comes out as 270.
      double deg = std::atan2(a, b) * kDegPerRad;
      if (deg < 0) deg += 360;
      s.push_back(deg);
      break;
    }
    case PsOperator::Ceiling: s.push_back(std::ceil(pop(s))); break;
    case PsOperator::Cos: s.push_back(std::cos(pop(s) * kRadPerDeg)); break;
    case PsOperator::Cvi: s.push_back(std::trunc(pop(s))); break;
    // Every value on the stack is already a double, so there is nothing to convert.
    case PsOperator::Cvr: break;
    // Division by zero gives 0 instead of an infinity that would spread through the rest of the
    // program.
    case PsOperator::Div: { double b = pop(s), a = pop(s); s.push_back(b == 0 ? 0 : a / b); break; }
    case PsOperator::Exp: { double b = pop(s), a = pop(s); s.push_back(std::pow(a, b)); break; }
    case PsOperator::Floor: s.push_back(std::floor(pop(s))); break;
    case PsOperator::Idiv: {
      std::int64_t b = to_int(pop(s)), a = to_int(pop(s));
      // The one quotient that overflows saturates instead of trapping.
      if (b == 0) s.push_back(0);
      else if (b == -1 && a == std::numeric_limits<std::int64_t>::min())
        s.push_back(to_float(std::numeric_limits<std::int64_t>::max()));
      else s.push_back(to_float(a / b));
      break;
    }
    case PsOperator::Ln: { double b = pop(s); s.push_back(b > 0 ? std::log(b) : 0); break; }
    case PsOperator::Log: { double b = pop(s); s.push_back(b > 0 ? std::log10(b) : 0); break; }
    // The remainder takes the sign of the dividend: -5 3 mod gives -2.
    case PsOperator::Mod: {
      std::int64_t b = to_int(pop(s)), a = to_int(pop(s));
      // Any remainder by -1 is 0; computing INT64_MIN % -1 would trap.
      s.push_back(b == 0 || b == -1 ? 0 : to_float(a % b));
      break;
    }
    case PsOperator::Mul: { double b = pop(s), a = pop(s); s.push_back(a * b); break; }
    case PsOperator::Neg: s.push_back(-pop(s)); break;
    case PsOperator::Round: s.push_back(round_half_up(pop(s))); break;
    case PsOperator::Sin: s.push_back(std::sin(pop(s) * kRadPerDeg)); break;
    case PsOperator::Sqrt: { double b = pop(s); s.push_back(b > 0 ? std::sqrt(b) : 0); break; }
    case PsOperator::Sub: { double b = pop(s), a = pop(s); s.push_back(a - b); break; }
    case PsOperator::Truncate: s.push_back(std::trunc(pop(s))); break;
    case PsOperator::And: {
      // Since truth values are 1 and 0, the bitwise result is also the logical one.
      std::int64_t b = to_int(pop(s)), a = to_int(pop(s));
      s.push_back(to_float(a & b));
      break;
    }
    case PsOperator::Bitshift: {
      std::int64_t b = to_int(pop(s)), a = to_int(pop(s));
      std::int64_t r;
      if (b >= 0) {
        // Shifting a 64-bit value by 64 or more is undefined, so the count stops at 63.
        int n = static_cast<int>(std::min<std::int64_t>(b, 63));
        // Shifting as unsigned lets bits fall off the top without signed overflow.
        r = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << n);
      } else {
        // Negating the smallest integer would overflow, so it goes straight to the largest shift.
        // The right shift keeps the sign: -8 -1 bitshift gives -4.
        int n = b == std::numeric_limits<std::int64_t>::min() ? 63 : static_cast<int>(std::min<std::int64_t>(-b, 63));
        r = a >> n;
      }
      s.push_back(to_float(r));
      break;
    }
    case PsOperator::Eq: { double b = pop(s), a = pop(s); s.push_back(a == b ? 1 : 0); break; }
    case PsOperator::False: s.push_back(0); break;
    case PsOperator::Ge: { double b = pop(s), a = pop(s); s.push_back(a >= b ? 1 : 0); break; }
    case PsOperator::Gt: { double b = pop(s), a = pop(s); s.push_back(a > b ? 1 : 0); break; }
    case PsOperator::Le: { double b = pop(s), a = pop(s); s.push_back(a <= b ? 1 : 0); break; }
    case PsOperator::Lt: { double b = pop(s), a = pop(s); s.push_back(a < b ? 1 : 0); break; }
    case PsOperator::Ne: { double b = pop(s), a = pop(s); s.push_back(a == b ? 0 : 1); break; }
    case PsOperator::Not: {
      double b = pop(s);
      // The stack does not record whether a value is a truth value or an integer, so 0 and 1 are
      // taken as truth values: 1 not gives 0, while 5 not gives the bitwise -6.
      if (b == 0) s.push_back(1);
      else if (b == 1) s.push_back(0);
      else s.push_back(to_float(~to_int(b)));
      break;
    }
    case PsOperator::Or: {
      std::int64_t b = to_int(pop(s)), a = to_int(pop(s));
      s.push_back(to_float(a | b));
      break;
    }
    case PsOperator::True: s.push_back(1); break;
    case PsOperator::Xor: {
      std::int64_t b = to_int(pop(s)), a = to_int(pop(s));
      s.push_back(to_float(a ^ b));
      break;
    }
    case PsOperator::Copy: {
      std::uint64_t c = to_count(pop(s));
      // The count is compared with what is left after popping it, and one that is too large copies
      // nothing. With 1 2 3 on the stack, 2 copy leaves 1 2 3 2 3. Elements are reached by index
      // because push_back may move the storage.
      if (c <= s.size()) {
        std::size_t first = s.size() - static_cast<std::size_t>(c);
        for (std::size_t i = 0; i < c; ++i) s.push_back(s[first + i]);
      }
      break;
    }
    case PsOperator::Dup: { double b = pop(s); s.push_back(b); s.push_back(b); break; }
    case PsOperator::Exch: { double b = pop(s), a = pop(s); s.push_back(b); s.push_back(a); break; }
    case PsOperator::Index: {
      std::uint64_t c = to_count(pop(s));
      // Index 0 is the top: with 7 8 9 on the stack, 2 index pushes s[3 - 1 - 2], which is 7. An
      // index past the bottom pushes 0.
      s.push_back(c < s.size() ? s[s.size() - 1 - static_cast<std::size_t>(c)] : 0);
      break;
    }
    case PsOperator::Pop: pop(s); break;
    case PsOperator::Roll: {
      std::int64_t k = to_int(pop(s));
      std::uint64_t c = to_count(pop(s));
      if (c >= 1 && c <= s.size()) {
        auto n = static_cast<std::int64_t>(c);
        // Brings any shift, negative ones too, into 0 to n - 1. For 1 2 3 with 3 -1 roll, the
        // shift is (-1 + 3) % 3 = 2, so the last two values move to the front and the result is 2
        // 3 1.
        auto shift = static_cast<std::size_t>(((k % n) + n) % n);
        auto first = s.end() - static_cast<std::ptrdiff_t>(n);
        std::rotate(first, s.end() - static_cast<std::ptrdiff_t>(shift), s.end());
      }
      break;
    }
  }
}

// ---- parsing of function objects ----

// A parsed function with the levels of stitching it holds (1 for a leaf).
struct Parsed {
  // Null means the object could not be used as a function.
  SharedFunction function;
  std::uint32_t height = 0;
};

// Lives for one parse_shared call and is shared by the whole recursion.
struct ParseContext {
  const Document& doc;
  std::map<ObjectId, Parsed> parsed;  // each referenced function once
  std::set<ObjectId> in_progress;     // the reference chain being parsed
};

Parsed parse_any(ParseContext& ctx, const PdfObject& object, std::uint32_t depth);

const PdfObject* lookup(const Document& doc, const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  return v ? &doc.resolve(*v) : nullptr;
}

std::optional<Function> parse_body(ParseContext& ctx, const PdfObject& object, std::uint32_t depth,
                                   std::uint32_t& height) {
  // A leaf keeps this height; the stitching case raises it as its parts are read.
  height = 1;
  const Document& doc = ctx.doc;
  const PdfObject& obj = doc.resolve(object);
  if (!obj.dict_if()) return std::nullopt;
  const PdfObject* type_obj = obj.get("FunctionType");
  if (!type_obj) return std::nullopt;
  std::optional<std::int64_t> type = doc.resolve(*type_obj).integer_if();
  if (!type || (*type != 0 && *type != 2 && *type != 3 && *type != 4)) return std::nullopt;
  std::vector<double> domain = numbers(doc, obj.get("Domain"));
  std::vector<double> range = numbers(doc, obj.get("Range"));

  switch (*type) {
    case 0: {
      const PdfObject* size_obj = lookup(doc, obj, "Size");
      if (!size_obj || !size_obj->array_if() || size_obj->array_if()->empty()) return std::nullopt;
      std::vector<double> size_numbers = numbers(doc, size_obj);
      // eval_sampled keeps its per-input values in arrays of this fixed size, so a longer /Size
      // must not get through.
      if (size_numbers.size() > kMaxFunctionInputs) return std::nullopt;
      Function::Sampled f;
      // A size of at least 1 keeps size - 1 from wrapping round and the stride in eval_sampled
      // from becoming 0.
      for (double v : size_numbers) f.size.push_back(std::max<std::uint64_t>(to_count(v), 1));
      const PdfObject* bps = lookup(doc, obj, "BitsPerSample");
      if (!bps || !bps->integer_if()) return std::nullopt;
      f.bits_per_sample = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*bps->integer_if()));
      // /Range is required here because it alone gives the number of outputs: four numbers mean
      // two outputs.
      if (range.size() < 2 || range.size() / 2 > kMaxFunctionOutputs) return std::nullopt;
      f.encode = numbers(doc, obj.get("Encode"));
      // A short /Encode is replaced as a whole, not filled up. The default maps each input onto
      // its full grid, so a size of 4 gives 0 3.
      if (f.encode.size() < 2 * f.size.size()) {
        f.encode.clear();
        for (std::uint64_t s : f.size) {
          f.encode.push_back(0);
          f.encode.push_back(static_cast<double>(s - 1));
        }
      }
      f.decode = numbers(doc, obj.get("Decode"));
      // This copy, and the output count below, must be taken before range is moved into f.
      if (f.decode.size() < range.size()) f.decode = range;
      // The length is not compared with the grid; samples past the end of the data read as 0.
      std::optional<Bytes> samples = graphics::decompressed_stream_data_pub(doc, obj);
      if (!samples) return std::nullopt;
      f.samples = std::move(*samples);
      f.output_count = range.size() / 2;
      f.domain = std::move(domain);
      f.range = std::move(range);
      return Function(std::move(f));
    }
    case 2: {
      Function::Exponential f;
      f.domain = std::move(domain);
      std::vector<double> c0 = numbers(doc, obj.get("C0"));
      std::vector<double> c1 = numbers(doc, obj.get("C1"));
      if (c0.size() > kMaxFunctionOutputs || c1.size() > kMaxFunctionOutputs) return std::nullopt;
      // An absent or empty array leaves the default of the struct in place, and the same holds for
      // /N.
      if (!c0.empty()) f.c0 = std::move(c0);
      if (!c1.empty()) f.c1 = std::move(c1);
      if (const PdfObject* n = lookup(doc, obj, "N"); n && n->number_if()) f.n = *n->number_if();
      return Function(std::move(f));
    }
    case 3: {
      const PdfObject* fns = lookup(doc, obj, "Functions");
      if (!fns || !fns->array_if()) return std::nullopt;
      if (fns->array_if()->size() > kMaxStitchedFunctions) return std::nullopt;
      Function::Stitching f;
      for (const PdfObject& element : *fns->array_if()) {
        Parsed sub = parse_any(ctx, element, depth + 1);
        // One unusable part makes the whole stitching function unusable.
        if (!sub.function) return std::nullopt;
        // One level more than the tallest part: parts of heights 1 and 2 give 3.
        height = std::max(height, sub.height + 1);
        f.functions.push_back(std::move(sub.function));
      }
      f.bounds = numbers(doc, obj.get("Bounds"));
      // Only the number of bounds is limited here. Whether it suits the number of functions is
      // settled in eval_into, which yields no output for an interval without a function.
      if (f.bounds.size() > kMaxStitchedFunctions) return std::nullopt;
      f.encode = numbers(doc, obj.get("Encode"));
      f.domain = std::move(domain);
      return Function(std::move(f));
    }
    // Only type 4 gets here, since other types were turned away above.
    default: {
      const Stream* stream = obj.stream_if();
      if (!stream) return std::nullopt;
      Bytes text = doc.decompress_stream_if_needed(stream->dict, stream->data.view());
      std::optional<std::vector<PsOp>> program = parse_ps_program(as_chars(text));
      if (!program) return std::nullopt;
      Function::PostScript f;
      f.domain = std::move(domain);
      f.range = std::move(range);
      f.program = std::move(*program);
      return Function(std::move(f));
    }
  }
}

// A function used again deeper down still counts its own levels, so the
// nesting of the result (and evaluation's recursion) stays bounded.
Parsed parse_any(ParseContext& ctx, const PdfObject& object, std::uint32_t depth) {
  if (depth >= kMaxFunctionNesting) return {};
  // The id is taken from the unresolved object, as it is the key for both reuse and loop
  // detection. A function written in place has no id and is parsed wherever it occurs.
  std::optional<ObjectId> id = object.reference_if();
  if (id) {
    if (auto it = ctx.parsed.find(*id); it != ctx.parsed.end()) {
      // A reused function must fit at this depth as well: one of height 3 fits three levels above
      // the limit but not two.
      if (depth + it->second.height > kMaxFunctionNesting) return {};
      return it->second;
    }
    if (!ctx.in_progress.insert(*id).second) return {};  // refers back to itself
  }
  Parsed result;
  std::optional<Function> f = parse_body(ctx, object, depth, result.height);
  if (f && depth + result.height <= kMaxFunctionNesting)
    result.function = std::make_shared<const Function>(std::move(*f));
  if (id) {
    // Removed on failure too, so that a function used twice side by side is not mistaken for a
    // loop. Failures are not remembered, because one caused by depth may succeed nearer the root.
    ctx.in_progress.erase(*id);
    if (result.function) ctx.parsed.emplace(*id, result);
  }
  return result.function ? result : Parsed{};
}

double clamp_to(double x, double a, double b) {
  // Limits given in reverse order are accepted, which std::clamp does not allow. NaN fails both
  // comparisons and passes through.
  double lo = std::min(a, b), hi = std::max(a, b);
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

double at_or(const std::vector<double>& v, std::size_t i, double fallback) { return i < v.size() ? v[i] : fallback; }

// a * b, or the largest value when it overflows.
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
  return r;
}

}  // namespace

std::optional<PsOperator> ps_operator_from_name(std::string_view name) {
  for (const NamedOperator& n : kOperators)
    if (n.name.size() == name.size() && n.name == name) return n.op;
  return std::nullopt;
}

PsTokens::PsTokens(std::string_view text) : text_(text) {}

// Braces end a token and are tokens themselves, so {dup mul} gives four tokens without needing
// spaces. The views point into the text handed to the constructor, which must outlive them.
std::optional<std::string_view> PsTokens::next() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  char c = text_[pos_];
  if (c == '{' || c == '}') return text_.substr(pos_++, 1);
  std::size_t start = pos_;
  while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '{' && text_[pos_] != '}') ++pos_;
  return text_.substr(start, pos_ - start);
}

std::optional<std::vector<PsOp>> parse_ps_block(PsTokens& tokens, std::uint32_t depth) {
  // Each nested brace is a recursive call, so this limit bounds the use of the call stack.
  if (depth > kMaxPsParseDepth) return std::nullopt;
  std::vector<PsOp> out;
  // Procedures wait here until an if or ifelse takes them; one that nothing takes is not part of
  // the result.
  std::vector<std::vector<PsOp>> pending;
  while (std::optional<std::string_view> t = tokens.next()) {
    if (*t == "{") {
      std::optional<std::vector<PsOp>> proc = parse_ps_block(tokens, depth + 1);
      if (!proc) return std::nullopt;
      pending.push_back(std::move(*proc));
    } else if (*t == "}") {
      return out;
    } else if (*t == "if") {
      if (pending.empty()) return std::nullopt;
      PsOp op;
      op.type = PsOp::Type::If;
      op.then_proc = std::move(pending.back());
      pending.pop_back();
      out.push_back(std::move(op));
    } else if (*t == "ifelse") {
      if (pending.size() < 2) return std::nullopt;
      PsOp op;
      op.type = PsOp::Type::IfElse;
      // The procedure nearest the ifelse is the else branch, so it comes off first.
      op.else_proc = std::move(pending.back());
      pending.pop_back();
      op.then_proc = std::move(pending.back());
      pending.pop_back();
      out.push_back(std::move(op));
    } else if (std::optional<double> v = parse_decimal(*t)) {
      PsOp op;
      op.number = *v;
      out.push_back(std::move(op));
    } else if (std::optional<PsOperator> o = ps_operator_from_name(*t)) {
      PsOp op;
      op.type = PsOp::Type::Operator;
      op.op = *o;
      out.push_back(std::move(op));
    } else {
      // One unknown word rejects the whole program.
      return std::nullopt;
    }
  }
  // Running out of text ends a block just as a closing brace does.
  return out;
}

std::optional<std::vector<PsOp>> parse_ps_program(std::string_view text) {
  PsTokens tokens(text);
  // The first token is read on a copy, so a program without outer braces loses nothing. With them,
  // parsing stops at the matching brace and ignores what follows.
  PsTokens probe = tokens;
  std::optional<std::string_view> first = probe.next();
  if (first && *first == "{") tokens = probe;
  return parse_ps_block(tokens, 0);
}

void exec_postscript(const std::vector<PsOp>& program, std::vector<double>& stack, std::uint32_t depth) {
  if (depth > kMaxPsRunDepth) return;
  for (const PsOp& op : program) {
    // Checked before each operation, which is enough to contain growth: a single copy can at most
    // double the stack between two checks.
    if (stack.size() > kMaxPsStack) return;
    switch (op.type) {
      case PsOp::Type::Number: stack.push_back(op.number); break;
      case PsOp::Type::Operator: run_operator(op.op, stack); break;
      case PsOp::Type::If:
        if (pop(stack) != 0) exec_postscript(op.then_proc, stack, depth + 1);
        break;
      case PsOp::Type::IfElse:
        // NaN counts as true: it is not equal to 0.
        exec_postscript(pop(stack) != 0 ? op.then_proc : op.else_proc, stack, depth + 1);
        break;
    }
  }
}

std::vector<double> numbers(const Document& doc, const PdfObject* object) {
  return graphics::numbers_from(doc, object);
}

// The index counts samples, not bytes. Samples are packed from the high bit down with no padding
// between them, and wider ones have their high byte first.
double read_sample(ByteView samples, std::uint64_t index, std::uint32_t w) {
  const std::uint64_t n = samples.size();
  switch (w) {
    case 1: case 2: case 4: {
      std::uint64_t bit = mul_sat(index, w);
      std::uint64_t byte = bit / 8;
      if (byte >= n) return 0;
      // With 4-bit samples, index 0 gives a shift of 4, the high half of the byte, and index 1
      // gives 8 - 4 - 4 = 0, the low half.
      unsigned shift = 8 - static_cast<unsigned>(bit % 8) - w;
      return static_cast<double>((samples[byte] >> shift) & ((1u << w) - 1));
    }
    case 8: return index < n ? samples[index] : 0;
    case 12: case 24: {
      std::uint64_t bit = mul_sat(index, w);
      std::uint32_t v = 0;
      // Samples are gathered bit by bit because a 12-bit one can start in mid-byte: index 1 begins
      // at bit 12. Bits past the end of the data count as 0.
      for (std::uint32_t i = 0; i < w; ++i) {
        std::uint64_t b = add_sat(bit, i);
        std::uint32_t set = b / 8 < n ? (samples[b / 8] >> (7 - b % 8)) & 1 : 0;
        v = (v << 1) | set;
      }
      return v;
    }
    case 16: {
      // Comparing with n / 2 instead of doubling the index first keeps the test free of overflow.
      if (index >= n / 2) return 0;
      return static_cast<double>((samples[2 * index] << 8) | samples[2 * index + 1]);
    }
    case 32: {
      if (index >= n / 4) return 0;
      const std::uint8_t* p = samples.data() + 4 * index;
      return static_cast<double>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                 (std::uint32_t{p[2]} << 8) | p[3]);
    }
    default: return 0;
  }
}

}  // namespace function

using function::add_sat;
using function::at_or;
using function::clamp_to;
using function::kEpsilon;
using function::mul_sat;

std::optional<Function> Function::parse(const Document& doc, const PdfObject& object) {
  SharedFunction f = parse_shared(doc, object);
  if (!f) return std::nullopt;
  return *f;
}

SharedFunction Function::parse_shared(const Document& doc, const PdfObject& object) {
  // The cache is new for each call, so functions are shared within one parsed tree but not between
  // calls.
  function::ParseContext ctx{doc, {}, {}};
  return function::parse_any(ctx, object, 0).function;
}

std::vector<double> Function::eval(std::span<const double> inputs) const {
  std::vector<double> out;
  eval_into(inputs, out);
  return out;
}

// Maps each input to a grid position, reads the samples there and scales them by /Decode. One
// input is interpolated linearly; with more, the nearest grid point is used.
void Function::eval_sampled(const Sampled& f, std::span<const double> inputs, std::vector<double>& out) const {
  const std::size_t m = f.size.size();
  const std::size_t n = f.output_count;
  // Both lists are bounded by kMaxFunctionInputs; no allocation here. Left
  // uninitialised: only the first m entries are read, and zeroing all of
  // them cost a third of a call in shading fills that call this per pixel.
  std::array<std::uint64_t, function::kMaxFunctionInputs> base;
  std::array<double, function::kMaxFunctionInputs> frac;
  for (std::size_t i = 0; i < m; ++i) {
    double x = i < inputs.size() ? inputs[i] : 0;
    if (2 * i + 1 < f.domain.size()) x = clamp_to(x, f.domain[2 * i], f.domain[2 * i + 1]);
    double top = static_cast<double>(f.size[i] - 1);
    double d0 = at_or(f.domain, 2 * i, 0), d1 = at_or(f.domain, 2 * i + 1, 1);
    double e0 = at_or(f.encode, 2 * i, 0), e1 = at_or(f.encode, 2 * i + 1, top);
    // Dividing by a span of exactly 1 (the usual Domain) changes nothing,
    // and the division is the slowest step of a per-pixel call.
    const double span = d1 - d0, scaled = (x - d0) * (e1 - e0);
    // For five samples over 0 to 1 with the default encoding 0 4, an input of 0.3 gives position
    // 1.2, that is base 1 and fraction 0.2. An empty domain goes to the start of the encoding.
    double e = std::fabs(span) < kEpsilon ? e0 : e0 + (span == 1 ? scaled : scaled / span);
    if (e < 0) e = 0;
    if (e > top) e = top;
    double fl = std::floor(e);
    // to_count also turns a NaN position into 0, so the index stays within the grid.
    base[i] = function::to_count(fl);
    frac[i] = e - fl;
  }
  // Capped so that the shift below stays well inside 64 bits.
  const std::uint32_t bits = std::min<std::uint32_t>(f.bits_per_sample, 32);
  // 2^bits - 1 exactly, as ldexp would give it, without the call.
  const double maxval = static_cast<double>((std::uint64_t{1} << bits) - 1);
  // Every output is written below, so the old values need no clearing.
  out.resize(n);
  const ByteView data(f.samples);
  if (m == 1) {
    std::uint64_t last = f.size[0] - 1;
    // At the last sample both indices are the same, so nothing past the grid is read.
    std::uint64_t i0 = std::min(base[0], last), i1 = std::min(add_sat(base[0], 1), last);
    // Whole bytes inside the data are read in place: shading fills call
    // this per pixel, and the general reader checks every sample.
    if (bits == 8 && i1 < data.size() / std::max<std::size_t>(n, 1)) {
      // The test above counts whole groups of n outputs: 10 bytes with n = 3 hold three groups, so
      // i1 may be at most 2.
      const std::uint8_t* p0 = data.data() + i0 * n;
      const std::uint8_t* p1 = data.data() + i1 * n;
      for (std::size_t k = 0; k < n; ++k) {
        const double s0 = p0[k], s1 = p1[k];
        // With samples 100 and 200 and a fraction of 0.2 this gives 120.
        out[k] = s0 + (s1 - s0) * frac[0];
      }
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        double s0 = function::read_sample(data, add_sat(mul_sat(i0, n), k), f.bits_per_sample);
        double s1 = function::read_sample(data, add_sat(mul_sat(i1, n), k), f.bits_per_sample);
        out[k] = s0 + (s1 - s0) * frac[0];
      }
    }
  } else {
    // The first input varies fastest: with sizes 4 and 3, grid point (2, 1) is at 2 + 1 * 4 = 6.
    // The offset counts groups of n outputs.
    std::uint64_t offset = 0, stride = 1;
    for (std::size_t i = 0; i < m; ++i) {
      // A fraction of exactly 0.5 stays at the lower grid point.
      std::uint64_t idx = frac[i] > 0.5 ? add_sat(base[i], 1) : base[i];
      idx = std::min(idx, f.size[i] - 1);
      offset = add_sat(offset, mul_sat(idx, stride));
      stride = mul_sat(stride, f.size[i]);
    }
    for (std::size_t k = 0; k < n; ++k)
      out[k] = function::read_sample(data, add_sat(mul_sat(offset, n), k), f.bits_per_sample);
  }
  for (std::size_t k = 0; k < n; ++k) {
    double dmin = at_or(f.decode, 2 * k, 0), dmax = at_or(f.decode, 2 * k + 1, 1);
    // At 8 bits, sample 0 gives dmin and 255 gives dmax. Zero bits would make maxval 0, so that
    // case returns dmin without dividing.
    out[k] = std::fabs(maxval) < kEpsilon ? dmin : dmin + out[k] * (dmax - dmin) / maxval;
  }
}

// The old content of out is replaced, so a caller can reuse one vector. The inputs must not point
// into out, because the PostScript branch fills one from the other.
void Function::eval_into(std::span<const double> inputs, std::vector<double>& out) const {
  if (const Sampled* f = std::get_if<Sampled>(&value_)) {
    eval_sampled(*f, inputs, out);
  } else if (const Exponential* f = std::get_if<Exponential>(&value_)) {
    double x = inputs.empty() ? 0 : inputs[0];
    if (f->domain.size() >= 2) x = clamp_to(x, f->domain[0], f->domain[1]);
    // Negative inputs are raised to 0 because pow of a negative base with a fractional exponent is
    // NaN. An exponent of 1 skips both steps.
    if (f->n != 1) x = std::pow(std::max(x, 0.0), f->n);
    std::size_t count = std::max(f->c0.size(), f->c1.size());
    out.clear();
    for (std::size_t j = 0; j < count; ++j) {
      // When one list is shorter, its missing entries count as 0.
      double c0 = at_or(f->c0, j, 0), c1 = at_or(f->c1, j, 0);
      out.push_back(c0 + x * (c1 - c0));
    }
  } else if (const Stitching* f = std::get_if<Stitching>(&value_)) {
    double x = inputs.empty() ? 0 : inputs[0];
    double d0 = at_or(f->domain, 0, 0), d1 = at_or(f->domain, 1, 1);
    x = clamp_to(x, d0, d1);
    // The search stops at the first bound above x, so an x equal to a bound belongs to the
    // interval after it: with the bound 0.5, x = 0.5 selects function 1.
    std::size_t k = f->bounds.size(), j = 0;
    while (j < k && !(x < f->bounds[j])) ++j;
    double lo = j == 0 ? d0 : f->bounds[j - 1];
    double hi = j == k ? d1 : f->bounds[j];
    double e0 = at_or(f->encode, 2 * j, 0), e1 = at_or(f->encode, 2 * j + 1, 1);
    // With domain 0 1, bound 0.5 and encoding 0 1 1 0, an x of 0.75 lies in the second interval
    // and becomes 1 + 0.25 * (0 - 1) / 0.5 = 0.5.
    double xe = std::fabs(hi - lo) < kEpsilon ? e0 : e0 + (x - lo) * (e1 - e0) / (hi - lo);
    if (j >= f->functions.size()) {
      out.clear();
      return;
    }
    f->functions[j]->eval_into(std::span<const double>(&xe, 1), out);
  } else {
    const PostScript& p = std::get<PostScript>(value_);
    out.assign(inputs.begin(), inputs.end());
    // Only inputs with a complete /Domain pair are clamped; others go onto the stack as given.
    for (std::size_t i = 0; i < out.size() && 2 * i + 1 < p.domain.size(); ++i)
      out[i] = clamp_to(out[i], p.domain[2 * i], p.domain[2 * i + 1]);
    function::exec_postscript(p.program, out, 0);
    std::size_t n = p.range.size() / 2;
    // Without a /Range, or with fewer results than it asks for, the stack is returned as it stands
    // and unclamped.
    if (n == 0 || out.size() < n) return;
    // The results are the top n values, so leftovers below them go: 3 7 with one output leaves 7.
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(n));
    for (std::size_t k = 0; k < n; ++k) out[k] = clamp_to(out[k], p.range[2 * k], p.range[2 * k + 1]);
  }
}

// Each channel is run through its own function on its own, and alpha is not touched.
Rgba GraphicsState::apply_transfer(Rgba color) const {
  if (!transfer) return color;
  auto apply = [](const SharedFunction& f, double& component) {
    if (!f) return;
    std::vector<double> out = f->eval(std::span<const double>(&component, 1));
    if (out.empty()) return;
    double v = out[0];
    // The comparisons are arranged so that NaN becomes 0, where a plain clamp could let it
    // through.
    component = v > 0 ? (v < 1 ? v : 1.0) : 0.0;
  };
  apply(transfer->red, color.r);
  apply(transfer->green, color.g);
  apply(transfer->blue, color.b);
  return color;
}

}  // namespace quira
