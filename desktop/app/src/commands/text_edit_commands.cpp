// The text editor's six edits: decode (line edits also as records, texts
// and edit lists bounded), call the session's edit, encode the count.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/text_editing.h"

namespace quira::app {
namespace {

// A typed text the engine lays out and encodes; past this it is refused
// before any work.
constexpr std::size_t kMaxEditTextBytes = std::size_t{1} << 20;
// Line edits of one commit; each re-reads and rewrites the page.
constexpr std::size_t kMaxLineEdits = 1000;

// A type of its own so that Decode can be specialised with the size bound. Plain std::string
// arguments keep their usual decoder, which means that a new text field gets the limit only if it
// is read as EditText.
struct EditText {
  std::string value;
};

// Wraps the list for the same reason: the limit applies to this argument and not to each vector of
// LineEditPayload.
struct LineEdits {
  std::vector<LineEditPayload> edits;
};

}  // namespace

namespace ipc {

template <>
struct Decode<EditText> {
  static EditText from(Value& v, const DecodeContext& c) {
    std::string text = Decode<std::string>::from(v, c);
    // The limit counts bytes, not characters. 1 << 20 is 1,048,576, and a text of exactly that
    // size passes; 600,000 characters of two bytes each make 1,200,000 bytes and are refused.
    if (text.size() > kMaxEditTextBytes)
      throw DecodeError(fmt::format("text of {} bytes, expected at most {}", text.size(), kMaxEditTextBytes));
    return EditText{std::move(text)};
  }
};

// The record form of one line edit, with snake_case keys. edit_text_line fills the same structure
// from camelCase arguments, so a field added here has to be added there too. Only mode may be
// absent, and the new text is bounded for each edit separately.
template <>
struct Decode<LineEditPayload> {
  static LineEditPayload from(Value& v, const DecodeContext& c) {
    return read_record(v, c, "LineEditPayload", [](RecordReader& r) {
      LineEditPayload e;
      e.old_text = r.field<std::string>("old_text");
      e.new_text = r.field<EditText>("new_text").value;
      e.font_name = r.field<std::string>("font_name");
      e.font_size = r.field<double>("font_size");
      e.raw_x = r.field<double>("raw_x");
      e.raw_y = r.field<double>("raw_y");
      e.color = r.field<Rgb>("color");
      e.display_x = r.field<double>("display_x");
      e.display_y = r.field<double>("display_y");
      e.display_w = r.field<double>("display_w");
      e.display_h = r.field<double>("display_h");
      e.mode = r.field<std::optional<std::string>>("mode");
      return e;
    });
  }
};

template <>
struct Decode<LineEdits> {
  static LineEdits from(Value& v, const DecodeContext& c) {
    // The length is checked before any element is decoded, so a list of 1,001 edits is refused
    // without reading its records, while 1,000 pass on to the ordinary vector decoder.
    const std::size_t n = detail::array_size(v, "a sequence");
    if (n > kMaxLineEdits)
      throw DecodeError(fmt::format("invalid length {}, expected at most {} edits", n, kMaxLineEdits));
    return LineEdits{Decode<std::vector<LineEditPayload>>::from(v, c)};
  }
};

}  // namespace ipc

namespace commands {

// The four commands that edit existing text in place answer with the value their session call
// returns; insert_text_at and move_text_overlay answer with a plain ok().
void bind_text_edit_commands(ipc::CommandTable& t) {
  t.bind("edit_text", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    SpanEditRequest r;
    // The old text is read as a plain string; the bound applies to the new text, which is what
    // gets laid out.
    r.old_text = a.get<std::string>("oldText");
    r.new_text = a.get<EditText>("newText").value;
    // From here on each property of the span is optional, and an absent one reaches the session as
    // an empty optional, so it can tell "not given" from zero.
    r.x = a.get<std::optional<double>>("spanX");
    r.y = a.get<std::optional<double>>("spanY");
    r.width = a.get<std::optional<double>>("spanWidth");
    r.height = a.get<std::optional<double>>("spanHeight");
    r.font_size = a.get<std::optional<double>>("spanFontSize");
    r.font_name = a.get<std::optional<std::string>>("spanFontName");
    r.color = a.get<std::optional<Rgb>>("spanColor");
    r.raw_x = a.get<std::optional<double>>("spanRawX");
    r.raw_y = a.get<std::optional<double>>("spanRawY");
    r.raw_font_size = a.get<std::optional<double>>("spanRawFontSize");
    return ipc::ok(edit_text(*state, page, r));
  });
  // One line edit given as separate arguments. Apart from mode everything is required, unlike in
  // edit_text, and the result is the same LineEditPayload that commit_line_edits takes in a list.
  t.bind("edit_text_line", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    LineEditPayload e;
    e.old_text = a.get<std::string>("oldText");
    e.new_text = a.get<EditText>("newText").value;
    e.font_name = a.get<std::string>("fontName");
    e.font_size = a.get<double>("fontSize");
    e.raw_x = a.get<double>("rawX");
    e.raw_y = a.get<double>("rawY");
    e.color = a.get<Rgb>("color");
    e.display_x = a.get<double>("displayX");
    e.display_y = a.get<double>("displayY");
    e.display_w = a.get<double>("displayW");
    e.display_h = a.get<double>("displayH");
    e.mode = a.get<std::optional<std::string>>("mode");
    return ipc::ok(edit_text_line(*state, page, e));
  });
  // The old block is given line by line, while its replacement is one text; leading and block
  // width come along with it.
  t.bind("edit_text_block", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    BlockEditRequest r;
    r.old_line_texts = a.get<std::vector<std::string>>("oldLineTexts");
    r.new_text = a.get<EditText>("newText").value;
    r.font_name = a.get<std::string>("fontName");
    r.base_font = a.get<std::string>("baseFont");
    r.font_size = a.get<double>("fontSize");
    r.color = a.get<Rgb>("color");
    r.raw_x = a.get<double>("rawX");
    r.raw_y = a.get<double>("rawY");
    r.leading = a.get<double>("leading");
    r.block_width = a.get<double>("blockWidth");
    r.mode = a.get<std::optional<std::string>>("mode");
    return ipc::ok(edit_text_block(*state, page, r));
  });
  // A mode can come in two places, once for the whole commit and once inside each edit. Both are
  // passed on as given, so which of them counts is decided by the session. The page applies to all
  // the edits of the list.
  t.bind("commit_line_edits", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const auto edits = a.get<LineEdits>("edits");
    const auto mode = a.get<std::optional<std::string>>("mode");
    return ipc::ok(commit_line_edits(*state, page, edits.edits, mode));
  });
  t.bind("insert_text_at", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    TextInsertion r;
    r.x = a.get<double>("x");
    r.y = a.get<double>("y");
    r.text = a.get<EditText>("text").value;
    r.font_size = a.get<double>("fontSize");
    r.max_width = a.get<double>("maxWidth");
    // An absent colour or font name stays empty in the request; position, size and maximum width
    // must be given.
    r.color = a.get<std::optional<Rgb>>("color");
    r.font_name = a.get<std::optional<std::string>>("fontName");
    insert_text_at(*state, page, r);
    return ipc::ok();
  });
  // The old place is a full box, the new one only a point, so the request holds no new size. The
  // text and its font size are sent again with the move, and the raw position may be absent.
  t.bind("move_text_overlay", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    TextMoveRequest r;
    r.old_x = a.get<double>("oldX");
    r.old_y = a.get<double>("oldY");
    r.old_width = a.get<double>("oldWidth");
    r.old_height = a.get<double>("oldHeight");
    r.new_page_x = a.get<double>("newPageX");
    r.new_page_y = a.get<double>("newPageY");
    r.text = a.get<EditText>("text").value;
    r.font_size = a.get<double>("fontSize");
    r.font_name = a.get<std::optional<std::string>>("fontName");
    r.color = a.get<std::optional<Rgb>>("color");
    r.raw_x = a.get<std::optional<double>>("rawX");
    r.raw_y = a.get<std::optional<double>>("rawY");
    move_text_overlay(*state, page, r);
    return ipc::ok();
  });
}

}  // namespace commands
}  // namespace quira::app
