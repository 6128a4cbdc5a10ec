// The six text edits through the dispatcher: each an undoable edit checked
// by pdftotext (-bbox for places), qpdf --check and mutool; the strategies
// of edit_text, the default modes, the order and all-or-nothing of
// commit_line_edits, the LineEditPayload forms and the argument bounds.
#include <gtest/gtest.h>

#include "content/interpreter.h"
#include "session/session_harness.h"
#include "session/text_editing.h"
#include "session/text_fixtures.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

// Builds one element of the commit_line_edits `edits` array with snake_case keys. raw_y and
// display_y are separate so that a test can put two edits on the same baseline and still give them
// different places in the running order.
json line_edit(const std::string& old_text, const std::string& new_text, double raw_y, double display_y) {
  return {{"old_text", old_text}, {"new_text", new_text}, {"font_name", "F1"},
          {"font_size", 12},      {"raw_x", 72},          {"raw_y", raw_y},
          {"color", {0, 0, 0}},   {"display_x", 72},      {"display_y", display_y},
          {"display_w", 100},     {"display_h", 12}};
}

json line_args(const std::string& old_text, const std::string& new_text, double y) {
  return {{"pageIndex", 0}, {"oldText", old_text}, {"newText", new_text}, {"fontName", "F1"},
          {"fontSize", 12}, {"rawX", 72},          {"rawY", y},           {"color", {0, 0, 0}},
          {"displayX", 72}, {"displayY", y - 2.5}, {"displayW", 120},     {"displayH", 11.1}};
}

// Shared by the tests that need a document. googletest builds a new fixture for each test, so no
// open document or undo history carries over; within a test, open() may be called again to start
// from known bytes.
class TextEdits : public ::testing::Test {
 protected:
  // Writes the bytes under the harness directory and opens that file in the session. The check is
  // an EXPECT, so a failed open is reported but the test runs on.
  std::string open(const Bytes& bytes, const std::string& name = "doc.pdf") {
    const std::string path = write_pdf(h.dir, name, bytes);
    EXPECT_TRUE(h.open(path).ok);
    return path;
  }
  std::string at(const std::string& name) { return h.dir.file(name).string(); }
  // The active document saved, checked by qpdf, as pdftotext reads it.
  std::string text_now(const std::string& name = "now.pdf") {
    const std::string path = save_active(*h.state, at(name));
    expect_qpdf_clean(path);
    return folded(pdftotext(path));
  }
  // One edit: its answer, then undo gives the bytes before back and redo
  // the bytes after.
  Answer edit_with_undo(const std::string& command, const json& args) {
    // Snapshots are compared as whole documents, so undo has to restore the exact bytes and not
    // merely the same text.
    const Bytes before = active_bytes(*h.state);
    const Answer a = h.call_with(command, args);
    // A refused edit is handed back at once. Running undo here would take back some earlier edit
    // instead of this one.
    if (!a.ok) return a;
    const Bytes after = active_bytes(*h.state);
    EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
    EXPECT_TRUE(h.call("undo").ok) << command;
    EXPECT_EQ(active_bytes(*h.state), before) << command << ": undo";
    // Redo leaves the edit applied, so what the caller reads next is the edited document.
    EXPECT_TRUE(h.call("redo").ok) << command;
    EXPECT_EQ(active_bytes(*h.state), after) << command << ": redo";
    return a;
  }

  SessionHarness h;
};

// The two edits that match run on the same document in turn, so the later expectations include the
// earlier change: "world" has become "there" before the second line is edited.
TEST_F(TextEdits, EditTextStrategies) {
  open(content_pdf({line_at(700, "Hello world") + line_at(600, "Second line")}));
  // Old and new text alone: find and replace.
  EXPECT_EQ(edit_with_undo("edit_text", {{"pageIndex", 0}, {"oldText", "world"}, {"newText", "there"}}),
            ok("1"));
  EXPECT_EQ(text_now(), "Hello there Second line");
  // Zero matches still make an undo step of their own. If none were recorded, the undo inside
  // edit_with_undo would take back the "there" edit and the bytes would no longer equal those
  // taken just before this call.
  EXPECT_EQ(edit_with_undo("edit_text", {{"pageIndex", 0}, {"oldText", "absent"}, {"newText", "x"}}),
            ok("0"));
  EXPECT_EQ(h.call("can_undo"), ok("true"));
  // At the span's own operator, found by its raw values.
  const json spans = json::parse(h.call_with("get_text_spans", {{"pageIndex", 0}}).text);
  const json& second = spans[1];
  ASSERT_EQ(second["text"], "Second line");
  const json at_span = {{"pageIndex", 0},
                        {"oldText", "Second line"},
                        {"newText", "Other line"},
                        {"spanX", second["x"]},
                        {"spanY", second["y"]},
                        {"spanWidth", second["width"]},
                        {"spanHeight", second["height"]},
                        {"spanFontName", "F1"},
                        {"spanRawX", second["raw_x"]},
                        {"spanRawY", second["raw_y"]},
                        {"spanRawFontSize", second["raw_font_size"]}};
  EXPECT_EQ(edit_with_undo("edit_text", at_span), ok("1"));
  EXPECT_EQ(text_now(), "Hello there Other line");
  // A second, independent reader has to see the same text as pdftotext.
  EXPECT_EQ(folded(mutool_text(save_active(*h.state, at("m.pdf")))), "Hello there Other line");
}

TEST_F(TextEdits, EditTextThatCannotRemoveTheOldText) {
  open(content_pdf({line_at(700, "Keep me")}));
  const Bytes before = active_bytes(*h.state);
  // A box where nothing is drawn.
  json args = {{"pageIndex", 0},  {"oldText", "Gone"}, {"spanX", 300},
               {"spanY", 100},    {"spanWidth", 50},   {"spanHeight", 12},
               {"spanRawX", 300}, {"spanRawY", 100},   {"spanRawFontSize", 12}};
  // A lone space counts as text to draw, so it is refused just as "X" is. Only the empty string
  // takes the other path below.
  for (const std::string typed : {"X", " "}) {
    args["newText"] = typed;
    EXPECT_EQ(h.call_with("edit_text", args), rejected("Could not remove original text at this position"))
        << typed;
    EXPECT_EQ(active_bytes(*h.state), before);
    EXPECT_EQ(h.call("can_undo"), ok("false"));
  }
  // An empty new text draws nothing and goes on to find and replace.
  args["newText"] = "";
  // "Gone" is not on the page, so find and replace reports 0. The call still succeeds and
  // therefore leaves an undo step, unlike the refusals above.
  EXPECT_EQ(h.call_with("edit_text", args), ok("0"));
  EXPECT_EQ(h.call("can_undo"), ok("true"));
  EXPECT_EQ(text_now(), "Keep me");
  // The page started with one span. A second one would mean that something had been drawn at the
  // empty box.
  const json spans = json::parse(h.call_with("get_text_spans", {{"pageIndex", 0}}).text);
  EXPECT_EQ(spans.size(), 1u) << "no overlay was written";
}

TEST_F(TextEdits, LineAndBlockModesDefault) {
  const Bytes doc = content_pdf({line_at(700, "A short line") + line_at(686, "and its neighbour")});
  // Reopens the same bytes before every call and returns the answer together with the resulting
  // document. Comparing two results thus compares modes from an equal start, and it relies on
  // equal input giving byte-equal output.
  const auto result_of = [&](const std::string& command, const json& args) {
    open(doc);
    const Answer a = h.call_with(command, args);
    return std::make_pair(a, active_bytes(*h.state));
  };
  // Starts at 18 characters and grows by 17 a turn; nine turns give 171, the first length not
  // under 160. A replacement this long makes lineLock and reflow write different documents, where
  // a short one might fit either way.
  std::string longer = "A much longer line";
  while (longer.size() < 160) longer += " that keeps going";
  json line = line_args("A short line", longer, 700);
  const auto line_default = result_of("edit_text_line", line);
  line["mode"] = "lineLock";
  const auto line_lock = result_of("edit_text_line", line);
  line["mode"] = "reflow";
  const auto line_reflow = result_of("edit_text_line", line);
  ASSERT_TRUE(line_default.first.ok) << line_default.first.text;
  // Without a mode, edit_text_line must act as lineLock, in both answer and bytes. The inequality
  // after it keeps this from passing merely because the modes do the same thing.
  EXPECT_EQ(line_default, line_lock);
  EXPECT_NE(line_default.second, line_reflow.second);

  // The leading of 14 is the distance between the two baselines, 700 and 686. Both old lines are
  // named, so both must give way to the new paragraph.
  json block = {{"pageIndex", 0},
                {"oldLineTexts", {"A short line", "and its neighbour"}},
                {"newText", "One new paragraph of text"},
                {"fontName", "F1"},
                {"baseFont", "Helvetica"},
                {"fontSize", 12},
                {"color", {0, 0, 0}},
                {"rawX", 72},
                {"rawY", 700},
                {"leading", 14},
                {"blockWidth", 200}};
  const auto block_default = result_of("edit_text_block", block);
  block["mode"] = "reflow";
  const auto block_reflow = result_of("edit_text_block", block);
  ASSERT_TRUE(block_default.first.ok) << block_default.first.text;
  EXPECT_EQ(block_default, block_reflow);
  // Reads the document left open by the last result_of call, the explicit reflow one, which was
  // just shown to equal the default.
  EXPECT_EQ(text_now(), "One new paragraph of text");

  open(doc);
  EXPECT_EQ(edit_with_undo("edit_text_line", line_args("A short line", "Changed", 700)), line_lock.first);
  EXPECT_EQ(text_now(), "Changed and its neighbour");
  const std::vector<BboxWord> words = pdftotext_words(save_active(*h.state, at("line.pdf")));
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0].text, "Changed");
  EXPECT_NEAR(words[0].x_min, 72, 1) << "in place of the old line";
}

// The commands add no reading of the page to the engine's: a line edit
// interprets the page at most three times, and so does each line of a commit.
TEST_F(TextEdits, ALineEditInterpretsThePageAtMostThreeTimes) {
  open(content_pdf({line_at(700, "A short line") + line_at(686, "and its neighbour")}));
  // The counter is cumulative, so only the difference across a call means anything. It is read
  // right after each command and before text_now, which keeps the later save and text reading out
  // of the count.
  std::uint64_t before = interpretations_begun();
  EXPECT_EQ(h.call_with("edit_text_line", line_args("A short line", "Changed", 700)), ok("1"));
  EXPECT_LE(interpretations_begun() - before, 3u);
  before = interpretations_begun();
  // The first edit looks for "Changed" because the call above already replaced the original line.
  // Two edits at three interpretations each give the bound of 6.
  const json edits = {line_edit("Changed", "Top", 700, 697.5), line_edit("and its neighbour", "Next", 686, 683.5)};
  EXPECT_EQ(h.call_with("commit_line_edits", {{"pageIndex", 0}, {"edits", edits}}), ok("2"));
  EXPECT_LE(interpretations_begun() - before, 6u);
  EXPECT_EQ(text_now(), "Top Next");
}

TEST_F(TextEdits, CommitLineEditsTopDownAndAllOrNothing) {
  const Bytes doc = content_pdf({line_at(700, "Top") + line_at(100, "Bottom")});
  // Both at the bottom line's place: "Bottom" -> "Mid" must run before
  // "Mid" -> "End", and the edit at display_y 700 runs first.
  const json first = line_edit("Bottom", "Mid", 100, 700);
  const json second = line_edit("Mid", "End", 100, 100);
  // Shares display_y 100 with `second`, so height cannot order the pair and the order given
  // decides. With tie_first ahead, Bottom becomes Mid and then End; with `second` ahead, "Mid" is
  // sought before it exists and the whole call fails.
  const json tie_first = line_edit("Bottom", "Mid", 100, 100);
  struct Case {
    json edits;
    bool ok;
    std::string text;
  } cases[] = {
      {json::array({second, first}), true, "Top End"},
      {json::array({first, second}), true, "Top End"},
      {json::array({tie_first, second}), true, "Top End"},
      {json::array({second, tie_first}), false, ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh document, so can_undo speaks for that case alone and not for an edit
    // made by an earlier one.
    open(doc);
    const Bytes before = active_bytes(*h.state);
    const Answer a = h.call_with("commit_line_edits", {{"pageIndex", 0}, {"edits", c.edits}});
    EXPECT_EQ(a.ok, c.ok) << c.edits << ": " << a.text;
    if (c.ok) {
      EXPECT_EQ(text_now(), c.text) << c.edits;
      // A single undo has to reach the opening bytes although two edits ran, so the call is one
      // history step and not one per edit.
      ASSERT_TRUE(h.call("undo").ok);
      EXPECT_EQ(active_bytes(*h.state), before) << "one undo takes back every edit of the call";
    } else {
      EXPECT_EQ(active_bytes(*h.state), before) << "a failing edit leaves the document byte for byte";
      EXPECT_EQ(h.call("can_undo"), ok("false"));
    }
  }
  open(doc);
  // An empty list is a valid call that changes no line, yet it still records an undo step and
  // marks the document dirty.
  EXPECT_EQ(h.call_with("commit_line_edits", {{"pageIndex", 0}, {"edits", json::array()}}), ok("0"));
  EXPECT_EQ(h.call("can_undo"), ok("true"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
}

TEST_F(TextEdits, LineEditPayloadForms) {
  open(content_pdf({line_at(700, "Top")}));
  const std::string prefix = "invalid args `edits` for command `commit_line_edits`: ";
  // The positional form lists the values in the order of the keys in line_edit, followed by a
  // twelfth that may be null. The keyed form may leave that twelfth out, but an array must hold
  // all 12.
  json array_form = json::array({"Top", "New", "F1", 12, 72, 700, {0, 0, 0}, 72, 697.5, 100, 12, nullptr});
  EXPECT_EQ(h.call_with("commit_line_edits", {{"pageIndex", 0}, {"edits", {array_form}}}), ok("1"));
  EXPECT_EQ(text_now(), "New");
  json eleven = array_form;
  eleven.erase(11);
  json thirteen = array_form;
  thirteen.push_back("extra");
  // Only old_text is respelled. The edit objects take snake_case keys even though the command's
  // own arguments, such as pageIndex, are camelCase, and the error names the missing field rather
  // than the unknown one.
  json camel = line_edit("Top", "x", 700, 700);
  camel.erase("old_text");
  camel["oldText"] = "Top";
  const std::vector<std::pair<json, std::string>> refused = {
      {eleven, "invalid length 11, expected struct LineEditPayload with 12 elements"},
      {thirteen, "invalid length 13, expected fewer elements in array"},
      {camel, "missing field `old_text`"},
  };
  for (const auto& [edit, message] : refused) {
    const Bytes before = active_bytes(*h.state);
    EXPECT_EQ(h.call_with("commit_line_edits", {{"pageIndex", 0}, {"edits", {edit}}}),
              rejected(prefix + message));
    EXPECT_EQ(active_bytes(*h.state), before);
  }
  // Sent as raw JSON text because a json object keeps one value per key and could not carry the
  // duplicate. The repeat is reported ahead of the fields this edit also lacks.
  EXPECT_EQ(h.call("commit_line_edits", R"({"pageIndex":0,"edits":[{"old_text":"a","old_text":"b"}]})"),
            rejected(prefix + "duplicate field `old_text`"));
}

TEST_F(TextEdits, ArgumentBounds) {
  open(content_pdf({line_at(700, "Top")}));
  const json many = json::array();
  json edits = json::array();
  // One more than the 1000 edits allowed, so this is the smallest list that is refused.
  for (int k = 0; k < 1001; ++k) edits.push_back(line_edit("Top", "x", 700, 700));
  EXPECT_EQ(
      h.call_with("commit_line_edits", {{"pageIndex", 0}, {"edits", edits}}),
      rejected("invalid args `edits` for command `commit_line_edits`: invalid length 1001, expected at most "
               "1000 edits"));
  // 1 << 20 is 1048576, the largest size accepted, so one more byte gives the 1048577 quoted in
  // the messages. The limit counts bytes, not characters.
  const std::string big((1 << 20) + 1, 'x');
  EXPECT_EQ(
      h.call_with("edit_text", {{"pageIndex", 0}, {"oldText", "Top"}, {"newText", big}}),
      rejected("invalid args `newText` for command `edit_text`: text of 1048577 bytes, expected at most "
               "1048576"));
  EXPECT_EQ(
      h.call_with("insert_text_at",
                  {{"pageIndex", 0}, {"x", 1}, {"y", 1}, {"text", big}, {"fontSize", 1}, {"maxWidth", 0}}),
      rejected("invalid args `text` for command `insert_text_at`: text of 1048577 bytes, expected at most "
               "1048576"));
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

TEST(TextEditFonts, MapFontName) {
  using content::StandardFont;
  // Names match exactly, including case, and anything else becomes plain Helvetica. So
  // "helvetica-bold" loses its weight, and Symbol, ZapfDingbats and the empty name fall back as
  // well.
  const std::pair<std::string, StandardFont> table[] = {
      {"Helvetica", StandardFont::Helvetica},
      {"Helvetica-Bold", StandardFont::HelveticaBold},
      {"Helvetica-Oblique", StandardFont::HelveticaOblique},
      {"Helvetica-BoldOblique", StandardFont::HelveticaBoldOblique},
      {"Times-Roman", StandardFont::TimesRoman},
      {"Times-Bold", StandardFont::TimesBold},
      {"Times-Italic", StandardFont::TimesItalic},
      {"Times-BoldItalic", StandardFont::TimesBoldItalic},
      {"Courier", StandardFont::Courier},
      {"Courier-Bold", StandardFont::CourierBold},
      {"Courier-Oblique", StandardFont::CourierOblique},
      {"Courier-BoldOblique", StandardFont::CourierBoldOblique},
      {"helvetica-bold", StandardFont::Helvetica},
      {"Symbol", StandardFont::Helvetica},
      {"ZapfDingbats", StandardFont::Helvetica},
      {"", StandardFont::Helvetica},
  };
  for (const auto& [name, font] : table) EXPECT_EQ(map_font_name(name), font) << name;
}

TEST_F(TextEdits, InsertTextAt) {
  open(content_pdf({""}));
  const std::string text = "A rather long sentence that would wrap at any narrow width";
  json args = {{"pageIndex", 0},
               {"x", 72},
               {"y", 500},
               {"text", text},
               {"fontSize", 12},
               {"maxWidth", -5},
               {"fontName", "Courier-Bold"}};
  EXPECT_EQ(edit_with_undo("insert_text_at", args), ok("null"));
  const Bytes unwrapped = active_bytes(*h.state);
  const std::string path = save_active(*h.state, at("inserted.pdf"));
  expect_qpdf_clean(path);
  // The first newline must come exactly where the sentence ends: its start plus its length. A
  // wrapped sentence would have a newline sooner, or would not be found whole.
  EXPECT_EQ(pdftotext(path, "-layout").find('\n'), pdftotext(path, "-layout").find(text) + text.size())
      << "one line";
  const std::vector<BboxWord> words = pdftotext_words(path);
  ASSERT_FALSE(words.empty());
  EXPECT_NEAR(words[0].x_min, 72, 0.5);
  EXPECT_NE(pdftotext(path, "").find(text), std::string::npos);
  ASSERT_TRUE(quira::testing::require_program("pdffonts"));
  EXPECT_NE(quira::testing::run_command("pdffonts '" + path + "'").output.find("Courier-Bold"),
            std::string::npos);

  // Starts again from an equal blank page under another file name, so the only difference between
  // the two runs is maxWidth 0 against -5.
  open(content_pdf({""}), "again.pdf");
  args["maxWidth"] = 0;
  ASSERT_TRUE(h.call_with("insert_text_at", args).ok);
  EXPECT_EQ(active_bytes(*h.state), unwrapped) << "-5 writes as 0 does";
}

TEST_F(TextEdits, MoveTextOverlay) {
  // Raw (10, 20) is page (100, 200) under the cm.
  open(content_pdf({"q 1 0 0 1 90 180 cm BT /F1 12 Tf 10 20 Td (Moved) Tj ET Q"}));
  // The old and new places are in page coordinates, while rawX and rawY are the operands inside
  // the cm: 10 + 90 = 100 and 20 + 180 = 200. The move is therefore 50 to the right and 20 down.
  const json args = {{"pageIndex", 0},  {"oldX", 100},     {"oldY", 200},     {"oldWidth", 40},
                     {"oldHeight", 12}, {"newPageX", 150}, {"newPageY", 180}, {"text", "Moved"},
                     {"fontSize", 12},  {"rawX", 10},      {"rawY", 20}};
  EXPECT_EQ(edit_with_undo("move_text_overlay", args), ok("null"));
  const json spans = json::parse(h.call_with("get_text_spans", {{"pageIndex", 0}}).text);
  ASSERT_EQ(spans.size(), 1u) << spans;
  EXPECT_EQ(spans[0]["text"], "Moved");
  EXPECT_EQ(text_now(), "Moved");
  const std::vector<BboxWord> words = pdftotext_words(save_active(*h.state, at("moved.pdf")));
  // Exactly one word proves both halves of the move: the text was drawn at the new place and
  // removed from the old one, not just copied.
  ASSERT_EQ(words.size(), 1u) << "the old place is empty";
  EXPECT_NEAR(words[0].x_min, 150, 1);
  EXPECT_NEAR(spans[0]["x"].get<double>(), 150, 1e-9);
  EXPECT_NEAR(spans[0]["y"].get<double>(), 180, 0.5) << "its box moved by the page offset";
}

TEST_F(TextEdits, EveryEditNeedsTheModifyPermission) {
  // The bits added to the base allow printing, copying, annotating and assembling. The modify bit,
  // 0x08, is not among them, so the refusals below show that none of those other rights stands in
  // for it.
  open(engine_encrypted(content_pdf({line_at(700, "Top")}), kPermissionBase | 0x04 | 0x10 | 0x20 | 0x400));
  const json calls[] = {
      {{"cmd", "edit_text"}, {"args", {{"pageIndex", 0}, {"oldText", "Top"}, {"newText", "x"}}}},
      {{"cmd", "edit_text_line"}, {"args", line_args("Top", "x", 700)}},
      {{"cmd", "edit_text_block"},
       {"args",
        {{"pageIndex", 0},
         {"oldLineTexts", {"Top"}},
         {"newText", "x"},
         {"fontName", "F1"},
         {"baseFont", "Helvetica"},
         {"fontSize", 12},
         {"color", {0, 0, 0}},
         {"rawX", 72},
         {"rawY", 700},
         {"leading", 14},
         {"blockWidth", 100}}}},
      {{"cmd", "commit_line_edits"},
       {"args", {{"pageIndex", 0}, {"edits", {line_edit("Top", "x", 700, 700)}}}}},
      {{"cmd", "insert_text_at"},
       {"args", {{"pageIndex", 0}, {"x", 1}, {"y", 1}, {"text", "x"}, {"fontSize", 9}, {"maxWidth", 0}}}},
      {{"cmd", "move_text_overlay"},
       {"args",
        {{"pageIndex", 0},
         {"oldX", 72},
         {"oldY", 700},
         {"oldWidth", 20},
         {"oldHeight", 12},
         {"newPageX", 80},
         {"newPageY", 600},
         {"text", "Top"},
         {"fontSize", 12}}}},
  };
  const Bytes before = active_bytes(*h.state);
  for (const json& c : calls) {
    EXPECT_EQ(h.call_with(c["cmd"].get<std::string>(), c["args"]),
              rejected("This document does not allow content modification."))
        << c["cmd"];
  }
  // Checked once after all six calls, since a change by any of them would still show here.
  EXPECT_EQ(active_bytes(*h.state), before);
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

}  // namespace
}  // namespace quira::app::testing
