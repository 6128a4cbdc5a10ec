// Annotation commands: the adders, the listings and moving and deleting by
// object id. Decode (positions as bounded coordinates, texts bounded),
// call the session's annotation operation, encode AnnotationInfo and
// CommentInfo with their fields in order.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/values.h"
#include "session/annotations.h"

namespace quira::app::commands {
namespace {

// The position is written as it is, while the other details go through nullable, contents
// included; a CommentInfo's contents are written directly.
ipc::Json annotation_json(const AnnotationInfo& a) {
  ipc::Json out = ipc::Json::object();
  out["annot_type"] = a.annot_type;
  out["x1"] = a.x1;
  out["y1"] = a.y1;
  out["x2"] = a.x2;
  out["y2"] = a.y2;
  out["contents"] = nullable(a.contents);
  out["author"] = nullable(a.author);
  out["name"] = nullable(a.name);
  out["obj_id"] = nullable(a.obj_id);
  out["obj_gen"] = nullable(a.obj_gen);
  return out;
}

// Carries page_index because get_all_comments covers the document, whereas a caller of
// get_annotations has named the page itself.
ipc::Json annotation_json(const CommentInfo& c) {
  ipc::Json out = ipc::Json::object();
  out["page_index"] = c.page_index;
  out["annot_type"] = c.annot_type;
  out["contents"] = c.contents;
  out["author"] = nullable(c.author);
  out["x1"] = c.x1;
  out["y1"] = c.y1;
  out["x2"] = c.x2;
  out["y2"] = c.y2;
  out["obj_id"] = nullable(c.obj_id);
  out["obj_gen"] = nullable(c.obj_gen);
  return out;
}

// Overload resolution picks the encoder for the item type, so both listings share this loop.
template <class Item>
ipc::Json annotation_json(const std::vector<Item>& items) {
  // Started as an array so that a listing without items is still sent as an empty list.
  ipc::Json out = ipc::Json::array();
  for (const Item& item : items) out.push_back(annotation_json(item));
  return out;
}

// The four corners under the keys given, read in that order.
Rect rect_of(ipc::Args& a, std::string_view k1, std::string_view k2, std::string_view k3, std::string_view k4) {
  // Named locals fix the reading order: C++ leaves the evaluation order of a call's arguments
  // open, so reads placed inside one call could run in any order. The handlers below keep to the
  // same pattern, with at most one read left in the session call itself.
  const double x1 = coordinate(a, k1);
  const double y1 = coordinate(a, k2);
  const double x2 = coordinate(a, k3);
  const double y2 = coordinate(a, k4);
  // The corners are passed on as sent, without sorting, so a measurement line keeps its first and
  // second end.
  return {x1, y1, x2, y2};
}
Rect rect_of(ipc::Args& a) { return rect_of(a, "x1", "y1", "x2", "y2"); }

// Reading through AnnotationText rather than a plain string is what puts the bound on the text.
std::string text_of(ipc::Args& a, std::string_view key) { return a.get<ipc::AnnotationText>(key).text; }

// The pair matches obj_id and obj_gen in the listings. PDF generation numbers end at 65535, so 16
// bits hold them.
ObjectId object_of(ipc::Args& a) {
  const auto number = a.get<std::uint64_t>("objId");
  const auto generation = a.get<std::uint16_t>("objGen");
  return {number, generation};
}

// The three text markups share their arguments.
template <void (*Add)(AppState&, std::size_t, Rect)>
ipc::Result add_markup(ipc::Args& a) {
  // The session function is a template argument, so each markup gets its own instance, and a
  // function with another signature does not compile.
  auto state = a.state();
  const auto page = a.get<std::uint64_t>("pageIndex");
  Add(*state, page, rect_of(a));
  return ipc::ok();
}

}  // namespace

// Adding, moving and deleting answer with a plain ok and no id. A caller finds a new annotation's
// obj_id and obj_gen through the listings and sends them back as objId and objGen to move or
// delete it.
void bind_annotation_commands(ipc::CommandTable& t) {
  t.bind("add_highlight", add_markup<add_highlight>);
  t.bind("add_strikeout_annotation", add_markup<add_strikeout_annotation>);
  t.bind("add_underline_annotation", add_markup<add_underline_annotation>);
  t.bind("add_note", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const double x = coordinate(a, "x");
    const double y = coordinate(a, "y");
    add_note(*state, page, x, y, text_of(a, "text"));
    return ipc::ok();
  });
  t.bind("add_free_text", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const Rect rect = rect_of(a);
    // Read into a local because the call below still reads fontSize; with both reads inside the
    // call their order would be open.
    const std::string text = text_of(a, "text");
    add_free_text(*state, page, rect, text, a.get<ipc::FontSize>("fontSize").points);
    return ipc::ok();
  });
  t.bind("add_link", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const Rect rect = rect_of(a);
    add_link(*state, page, rect, text_of(a, "uri"));
    return ipc::ok();
  });
  t.bind("add_stamp_annotation", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const double x = coordinate(a, "x");
    const double y = coordinate(a, "y");
    const double width = coordinate(a, "width");
    const double height = coordinate(a, "height");
    const std::string label = text_of(a, "stampType");
    const auto theme = a.get<std::string>("colorTheme");
    // Absent and empty differ here: without the argument dynamic_text stays unset, while an empty
    // text sets it to an empty string.
    const auto second = a.get<std::optional<ipc::AnnotationText>>("dynamicText");
    StampLook look{width, height, label, theme, std::nullopt};
    if (second) look.dynamic_text = second->text;
    add_stamp_annotation(*state, page, x, y, look);
    return ipc::ok();
  });
  t.bind("add_measurement_line", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    // The same four keys serve here as the two ends of the line, (x1, y1) and (x2, y2), rather
    // than as a box.
    const Rect ends = rect_of(a);
    add_measurement_line(*state, page, ends, text_of(a, "label"));
    return ipc::ok();
  });
  t.bind("add_measurement_area", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const Rect rect = rect_of(a);
    add_measurement_area(*state, page, rect, text_of(a, "label"));
    return ipc::ok();
  });
  t.bind("get_annotations", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(annotation_json(get_annotations(*state, a.get<std::uint64_t>("pageIndex"))));
  });
  t.bind("get_all_comments",
         [](ipc::Args& a) { return ipc::ok_json(annotation_json(get_all_comments(*a.state()))); });
  t.bind("move_annotation", [](ipc::Args& a) {
    auto state = a.state();
    a.get<std::uint64_t>("pageIndex");  // read and checked, but the id alone names the annotation
    const ObjectId id = object_of(a);
    // The new place is given as complete corners, not as a shift from the old ones.
    move_annotation(*state, id, rect_of(a, "newX1", "newY1", "newX2", "newY2"));
    return ipc::ok();
  });
  t.bind("delete_annotation", [](ipc::Args& a) {
    auto state = a.state();
    // Unlike in move_annotation, the page goes to the session together with the id.
    const auto page = a.get<std::uint64_t>("pageIndex");
    delete_annotation(*state, page, object_of(a));
    return ipc::ok();
  });
}

}  // namespace quira::app::commands
