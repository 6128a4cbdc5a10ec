/*
 * Builds a JSON tree from text in two passes. take_byte_runs first decodes the long byte arrays
 * and leaves "[]" in their place; nlohmann's SAX parser then reads the shortened text and drives
 * Builder, which puts each run back as a binary value at the array with the same ordinal. When a
 * Builder callback returns false the parser stops, and parse_payload throws the recorded error as
 * a DecodeError.
 */
#include "ipc/payload_parser.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ipc/call.h"
#include "ipc/result.h"

namespace quira::app::ipc {

namespace {

// A byte array taken out of the text before parsing: the array with this
// ordinal (counted in document order by its '[') stands for these bytes.
struct ByteRun {
  std::size_t ordinal = 0;
  std::vector<std::uint8_t> bytes;
};

// The text with every long byte array replaced by "[]", and the runs taken.
// Replacing keeps the count of '[' before each later array the same, so the
// parser's array ordinals match the scanner's. Without runs the text stays.
struct Prepared {
  std::string text;
  std::vector<ByteRun> runs;
};

// Returns none when no array qualifies, so the caller parses the original text without a copy. The
// scan tracks only strings and opening brackets; malformed JSON is left for the parser to refuse.
std::optional<Prepared> take_byte_runs(std::string_view text) {
  std::optional<Prepared> out;
  std::size_t copied = 0;
  std::size_t ordinal = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '[') continue;
    ++ordinal;
    auto run = decode_byte_array(text.substr(i));
    // The ordinal is already counted, so an array left in the text keeps the numbering aligned.
    // The scan goes on just inside it: in an array of arrays the outer one fails here, and each
    // inner one still gets its own try.
    if (!run || run->bytes.size() < kMinFastByteArray) continue;
    if (!out) out.emplace();
    out->text.append(text.substr(copied, i - copied)).append("[]");
    out->runs.push_back({ordinal, std::move(run->bytes)});
    // The consumed length includes both brackets. For a run at i = 10 that takes 200 characters, i
    // becomes 209, the closing bracket, and both copying and scanning resume at 210.
    i += run->consumed - 1;
    copied = i + 1;
  }
  if (out) out->text.append(text.substr(copied));
  return out;
}

// A tree builder for nlohmann's SAX interface.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  Builder(Value& root, DecodeContext& context, std::vector<ByteRun>& runs)
      : root_(root), context_(context), runs_(runs) {}

  const std::string& error() const { return error_; }

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool v) { return place(Value(v)); }
  bool number_integer(number_integer_t v) { return place(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return place(Value(v)); }
  bool number_float(number_float_t v, const string_t&) { return place(Value(v)); }
  bool string(string_t& v) {
    const bool placed = place(Value(v));
    secure_zero(v.data(), v.size());
    return placed;
  }
  bool binary(binary_t& v) { return place(Value::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(string_t& k) {
    Value& object = *stack_.back();
    // Asked before operator[], which inserts the key. A repeated key gets the same slot again, so
    // its last value stays in the tree and the note is the only trace of the repeat.
    if (object.contains(k)) context_.note_duplicate(object, k);
    slot_ = &object[k];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    ++arrays_;
    // Runs were collected in document order, so comparing with the next one is enough.
    if (next_run_ < runs_.size() && runs_[next_run_].ordinal == arrays_) {
      // A run is not pushed on the stack, so the end_array that follows at once must not pop. One
      // flag is enough because the "[]" has no elements.
      pending_binary_ = true;
      return place(Value::binary(std::move(runs_[next_run_++].bytes)));
    }
    return open(Value::array());
  }
  bool end_array() {
    if (pending_binary_) {
      pending_binary_ = false;  // the "[]" that stood for a byte run
      return true;
    }
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = reader_detail(e.what());
    return false;
  }

 private:
  // nlohmann's text without its id, and cut before it quotes the token read.
  static std::string reader_detail(std::string_view what) {
    if (const auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    if (const auto quote = what.find("; last read:"); quote != std::string_view::npos)
      what = what.substr(0, quote);
    return fmt::format("invalid JSON: {}", what);
  }

  bool open(Value&& container) {
    // Checked before the container is placed: with a limit of 64, the 65th open level is refused.
    if (stack_.size() >= kMaxPayloadDepth) {
      error_ = fmt::format("invalid JSON: nested deeper than {} levels", kMaxPayloadDepth);
      return false;
    }
    Value* placed = place_value(std::move(container));
    stack_.push_back(placed);
    return true;
  }

  bool place(Value&& v) {
    place_value(std::move(v));
    return true;
  }

  // Puts a value where the parser stands: at the root, at the end of the open array, or in the
  // member slot that key() chose last. The returned address lets open() push a new container on
  // the stack.
  Value* place_value(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  Value& root_;
  DecodeContext& context_;
  std::vector<ByteRun>& runs_;
  // The open containers, outermost first, as pointers into the tree. They stay valid because an
  // array grows only while it is on top, when no pointer to one of its elements is left on the
  // stack.
  std::vector<Value*> stack_;
  Value* slot_ = nullptr;
  std::size_t arrays_ = 0;
  std::size_t next_run_ = 0;
  bool pending_binary_ = false;
  std::string error_;
};

}  // namespace

void parse_payload(std::string_view text, Value& out, DecodeContext& context) {
  auto prepared = take_byte_runs(text);
  std::vector<ByteRun> runs;
  if (prepared) runs = std::move(prepared->runs);
  const std::string_view source = prepared ? std::string_view(prepared->text) : text;
  Builder builder(out, context, runs);
  // The final true makes the parser refuse anything but whitespace after the value.
  const bool parsed = Value::sax_parse(source, &builder, Value::input_format_t::json, true);
  // The parser reads from this buffer, so it is wiped only now, yet before the throw, so that a
  // failed parse wipes it too.
  if (prepared) secure_zero(prepared->text.data(), prepared->text.size());
  if (!parsed) {
    // Drops the part of the tree built before the error.
    out = Value();
    throw DecodeError(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
}

}  // namespace quira::app::ipc
