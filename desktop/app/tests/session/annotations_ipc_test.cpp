// The annotation and form commands driven from outside through velora-ipc,
// as a check on real files would: every adder, the listings, moving,
// deleting, the form commands, undo and a save, the file then read by
// qpdf, mutool and pdftoppm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/qpdf_json.h"
#include "session/session_fixtures.h"
#include "session/text_fixtures.h"
#include "support/ipc_child.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

// Runs as one long story on a single file: each step builds on the annotations the earlier ones
// left, so adding or reordering a command shifts the counts, positions and kinds checked further
// down.
TEST(AnnotationsThroughVeloraIpc, EveryCommandReachesTheFile) {
  TempDir dir;
  const std::string source = write_pdf(dir, "source.pdf", text_pdf_bytes({"First page", "Second page"}));
  const std::string saved = dir.file("saved.pdf").string();
  IpcChild ipc;
  int id = 0;
  // Each call takes a fresh id. A failed command is recorded but does not stop the test; the
  // caller then gets a null json and the following steps still run.
  const auto ok = [&](const std::string& command, const json& args) {
    const json answer = ipc.call(++id, command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer.value("ok", json());
  };
  const json box = {{"pageIndex", 0}, {"x1", 100}, {"y1", 200}, {"x2", 300}, {"y2", 220}};
  // Works on its own copy, so box stays as it is; a key present in both takes the value from more.
  auto with = [](json args, const json& more) {
    args.update(more);
    return args;
  };
  ok("open_pdf", {{"path", source}});
  ok("add_highlight", box);
  ok("add_strikeout_annotation", with(box, {{"y1", 300}, {"y2", 320}}));
  ok("add_underline_annotation", with(box, {{"y1", 400}, {"y2", 420}}));
  // The literal is split because a hex escape runs on through following hex digits, and the f of
  // the next part would be read into it.
  ok("add_note", {{"pageIndex", 0}, {"x", 50}, {"y", 60}, {"text", "Bitte pr\xC3\xBC" "fen"}});
  ok("add_free_text", with(box, {{"y1", 600}, {"y2", 660}, {"text", "Caf\xC3\xA9 noir"}, {"fontSize", 14}}));
  ok("add_link", with(box, {{"pageIndex", 1}, {"uri", "example.org/a"}}));
  ok("add_stamp_annotation", {{"pageIndex", 1}, {"x", 100}, {"y", 500}, {"width", 200}, {"height", 60},
                              {"stampType", "Approuv\xC3\xA9"}, {"colorTheme", "green"}, {"dynamicText", "2026"}});
  ok("add_measurement_line", {{"pageIndex", 1}, {"x1", 10}, {"y1", 10}, {"x2", 110}, {"y2", 60}, {"label", "5 cm"}});
  // y1 is 300 and y2 is 200: corners in this order are accepted too.
  ok("add_measurement_area", with(box, {{"pageIndex", 1}, {"y1", 300}, {"y2", 200}, {"label", "9 cm2"}}));
  ok("add_form_field", {{"fieldType", "text"}, {"name", "city"}, {"pageIndex", 1}, {"x1", 300}, {"y1", 700},
                        {"x2", 500}, {"y2", 720}, {"options", json::array()}});
  ok("set_field_value", {{"fieldName", "city"}, {"value", "Z\xC3\xBCrich"}});
  EXPECT_EQ(ok("get_field_value", {{"fieldName", "city"}}), "Z\xC3\xBCrich");
  EXPECT_EQ(ok("get_form_fields", json::object())[0]["field_type"], "Text");

  const json first = ok("get_annotations", {{"pageIndex", 0}});
  // Highlight, strikeout, underline, note and free text, in the order they were added; the two
  // lookups by position below rest on that order.
  ASSERT_EQ(first.size(), 5u) << first;
  // The note, the free text and the two measurements carry texts.
  EXPECT_EQ(ok("get_all_comments", json::object()).size(), 4u);
  const std::uint64_t strike = first[1]["obj_id"];
  const std::uint64_t underline = first[2]["obj_id"];
  ok("move_annotation", {{"pageIndex", 0}, {"objId", strike}, {"objGen", 0}, {"newX1", 100}, {"newY1", 100},
                         {"newX2", 300}, {"newY2", 120}});
  ok("delete_annotation", {{"pageIndex", 0}, {"objId", underline}, {"objGen", 0}});
  ok("add_highlight", with(box, {{"y1", 20}, {"y2", 40}}));
  ok("undo", json::object());  // the last highlight goes again
  ok("save_pdf_and_wait", {{"path", saved}});

  expect_qpdf_check(saved);
  const QpdfJson file(saved, true);
  std::vector<std::string> kinds;
  // Page 0 has lost the underline and the undone highlight, and the moved strikeout keeps its
  // place in the list; page 1 ends with the form field's widget.
  for (std::size_t page = 0; page < 2; ++page) {
    for (const std::string& ref : file.annots(page)) kinds.push_back(text_of(file.object(ref)["/Subtype"]));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Highlight", "StrikeOut", "Text", "FreeText", "Link", "Stamp",
                                             "Line", "Square", "Widget"}));
  EXPECT_EQ(numbers_of(file.object(file.annots(0)[1])["/Rect"]), (std::vector<double>{100, 100, 300, 120}));
  EXPECT_EQ(text_of(file.acroform()["fields"][0]["value"]), "Z\xC3\xBCrich");
  const std::string shown = mutool_text(saved);
  for (const char* text : {"Caf\xC3\xA9 noir", "Approuv\xC3\xA9", "2026"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in " << shown;
  }
  const RgbPage page = render_first_page(saved, dir.file("page").string());
  ASSERT_EQ(page.pixels.size(), static_cast<std::size_t>(page.width) * page.height * 3);
  // The highlight's middle, at 36 dpi: x 100, y 210 points.
  const std::size_t at = (static_cast<std::size_t>(page.height - 105) * page.width + 100) * 3;
  // At 36 dpi a point is half a pixel, so the middle at point (200, 210) is column 100, 105 rows
  // up from the bottom, with rows stored top down. Yellow leaves red high and pulls blue down.
  EXPECT_GT(page.pixels[at], 240);
  EXPECT_LT(page.pixels[at + 2], 200);
}

}  // namespace
}  // namespace quira::app::testing
