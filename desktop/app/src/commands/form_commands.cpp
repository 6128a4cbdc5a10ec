// Form field commands: adding a field, listing the fields, reading and
// filling one value by name. Decode, call the session's form operation,
// encode FormFieldInfoDto with its fields in order.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/values.h"
#include "session/forms.h"

namespace quira::app::commands {
namespace {

// Connects the form field commands to the session's form operations. For a listing, field_json
// turns each record into an object, and the array keeps the order in which the session returned
// them. Adding a field goes the other way: named arguments are decoded into a NewField, which is
// handed over whole. Reading or filling a single value picks the field by its name, not by page or
// position.
ipc::Json field_json(const FormFieldInfoDto& f) {
  ipc::Json out = ipc::Json::object();
  out["name"] = f.name;
  out["field_type"] = f.field_type;
  // The key is written whether or not there is a value, so each field object has the same keys;
  // rect and page_index are treated alike.
  out["value"] = nullable(f.value);
  out["rect"] = nullable(f.rect);
  out["flags"] = f.flags;
  out["options"] = f.options;
  out["page_index"] = nullable(f.page_index);
  return out;
}

}  // namespace

void bind_form_commands(ipc::CommandTable& t) {
  t.bind("add_form_field", [](ipc::Args& a) {
    auto state = a.state();
    NewField field;
    field.field_type = a.get<std::string>("fieldType");
    field.name = a.get<ipc::AnnotationText>("name").text;
    field.page_index = a.get<std::uint64_t>("pageIndex");
    field.x1 = a.get<ipc::Coordinate>("x1").points;
    field.y1 = a.get<ipc::Coordinate>("y1").points;
    field.x2 = a.get<ipc::Coordinate>("x2").points;
    field.y2 = a.get<ipc::Coordinate>("y2").points;
    field.options = a.get<ipc::ChoiceOptions>("options").items;
    // Reached only after the last argument is decoded, so an exception from a decode leaves the
    // document without a half-described field.
    add_form_field(*state, field);
    return ipc::ok();
  });
  t.bind("get_form_fields", [](ipc::Args& a) {
    ipc::Json out = ipc::Json::array();
    for (const FormFieldInfoDto& f : get_form_fields(*a.state())) out.push_back(field_json(f));
    return ipc::ok_json(out);
  });
  t.bind("get_field_value", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(nullable(get_field_value(*state, a.get<std::string>("fieldName"))));
  });
  t.bind("set_field_value", [](ipc::Args& a) {
    auto state = a.state();
    const auto name = a.get<std::string>("fieldName");
    set_field_value(*state, name, a.get<ipc::AnnotationText>("value").text);
    return ipc::ok();
  });
}

}  // namespace quira::app::commands
