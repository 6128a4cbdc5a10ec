// PDF functions (sampled, exponential, stitching, PostScript calculator):
// parsed once from their objects into immutable records, then evaluated as
// often as callers need (shading fills once per pixel). Parsing yields a
// whole record or nothing; evaluation never fails. Callers decide what a
// missing function means for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "content/shared_records.h"
#include "pdf/object.h"

namespace quira {

class Document;

namespace function {

// Calculator procedures nested deeper than this fail to parse.
inline constexpr std::uint32_t kMaxPsParseDepth = 32;
// Procedure levels run beyond this are skipped.
inline constexpr std::uint32_t kMaxPsRunDepth = 64;
// Execution stops once the operand stack holds more values than this.
inline constexpr std::size_t kMaxPsStack = 1000;
// Stitching functions nested in each other (also through references that
// loop back): deeper ones make the whole function absent.
inline constexpr std::uint32_t kMaxFunctionNesting = 16;
// Inputs of a sampled function (Size entries): per-pixel work is linear in
// them, and real functions have one or two.
inline constexpr std::size_t kMaxFunctionInputs = 32;
// Outputs of one function (Range pairs, C0/C1 entries): DeviceN has at
// most 32 colorants, so larger counts only cost time per pixel.
inline constexpr std::size_t kMaxFunctionOutputs = 64;
// Sub-functions and bounds of one stitching function: evaluation scans the
// bounds once per call.
inline constexpr std::size_t kMaxStitchedFunctions = 1024;

// The 40 calculator operators.
enum class PsOperator : std::uint8_t {
  Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round, Sin,
  Sqrt, Sub, Truncate, And, Bitshift, Eq, False, Ge, Gt, Le, Lt, Ne, Not, Or, True, Xor, Copy, Dup,
  Exch, Index, Pop, Roll,
};

// The operator of that exact name, if any.
std::optional<PsOperator> ps_operator_from_name(std::string_view name);

// One element of a calculator program.
struct PsOp {
  enum class Type : std::uint8_t { Number, Operator, If, IfElse };
  Type type = Type::Number;
  double number = 0;
  PsOperator op = PsOperator::Abs;
  std::vector<PsOp> then_proc;  // If, and the true branch of IfElse
  std::vector<PsOp> else_proc;  // the false branch of IfElse

  friend bool operator==(const PsOp&, const PsOp&) = default;
};

// Whitespace-separated tokens with one token of look-ahead.
class PsTokens {
 public:
  explicit PsTokens(std::string_view text);
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Parses up to the closing brace of the current level (or the end).
std::optional<std::vector<PsOp>> parse_ps_block(PsTokens& tokens, std::uint32_t depth);
// Parses a whole program text: braces stand alone, an outer "{" is optional.
std::optional<std::vector<PsOp>> parse_ps_program(std::string_view text);
void exec_postscript(const std::vector<PsOp>& program, std::vector<double>& stack, std::uint32_t depth);

// The resolved array's elements as numbers (non-numbers 0); empty otherwise.
std::vector<double> numbers(const Document& doc, const PdfObject* object);
// Sample `index` of packed big-endian samples; 0 beyond the data and for
// widths other than 1, 2, 4, 8, 12, 16, 24 and 32.
double read_sample(ByteView samples, std::uint64_t index, std::uint32_t bits_per_sample);

}  // namespace function

class Function {
 public:
  struct Sampled {
    std::vector<double> domain;
    std::vector<double> range;
    std::vector<std::uint64_t> size;  // one per input, each at least 1
    std::vector<double> encode;
    std::vector<double> decode;
    Bytes samples;
    std::size_t output_count = 0;
    std::uint32_t bits_per_sample = 0;
  };
  struct Exponential {
    std::vector<double> domain;
    std::vector<double> c0{0.0};
    std::vector<double> c1{1.0};
    double n = 1.0;
  };
  struct Stitching {
    std::vector<double> domain;
    // Owned by every function that uses them; shared only so that a
    // sub-function referenced many times is parsed and stored once.
    std::vector<SharedFunction> functions;
    std::vector<double> bounds;
    std::vector<double> encode;
  };
  struct PostScript {
    std::vector<double> domain;
    std::vector<double> range;
    std::vector<function::PsOp> program;
  };
  using Value = std::variant<Sampled, Exponential, Stitching, PostScript>;

  explicit Function(Value v) : value_(std::move(v)) {}

  // Absent for anything that is not a complete function of type 0, 2, 3 or 4.
  static std::optional<Function> parse(const Document& doc, const PdfObject& object);
  // The same, shared.
  static SharedFunction parse_shared(const Document& doc, const PdfObject& object);

  // Never fails; the result may be empty.
  std::vector<double> eval(std::span<const double> inputs) const;
  // As eval, into `out` (its capacity is reused: no allocation once warm).
  void eval_into(std::span<const double> inputs, std::vector<double>& out) const;

  const Value& value() const { return value_; }

 private:
  void eval_sampled(const Sampled& f, std::span<const double> inputs, std::vector<double>& out) const;

  Value value_;
};

}  // namespace quira
