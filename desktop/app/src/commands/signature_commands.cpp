// The signature commands: decode, call, encode. So far the saved-signature
// library.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/signature_library.h"

namespace quira::app::commands {
namespace {

ipc::Json meta_json(const signature_library::SignatureMeta& m) {
  ipc::Json out = ipc::Json::object();
  out["id"] = m.id;
  out["name"] = m.name;
  out["width"] = m.width;
  out["height"] = m.height;
  out["created_at"] = m.created_at;
  return out;
}

}  // namespace

void bind_signature_commands(ipc::CommandTable& t) {
  t.bind("list_saved_signatures", [](ipc::Args&) {
    ipc::Json list = ipc::Json::array();
    for (const auto& m : signature_library::list()) list.push_back(meta_json(m));
    return ipc::ok_json(list);
  });
  t.bind("save_signature_image", [](ipc::Args& a) {
    const auto name = a.get<std::string>("name");
    const auto png = a.get<std::string>("pngBase64");
    const auto width = a.get<std::uint32_t>("width");
    const auto height = a.get<std::uint32_t>("height");
    return ipc::ok_json(meta_json(signature_library::save(name, png, width, height)));
  });
  t.bind("load_signature_image",
         [](ipc::Args& a) { return ipc::ok_json(ipc::Json(signature_library::load(a.get<std::string>("id")))); });
  t.bind("rename_signature_image", [](ipc::Args& a) {
    const auto id = a.get<std::string>("id");
    signature_library::rename(id, a.get<std::string>("name"));
    return ipc::ok();
  });
  t.bind("delete_signature_image", [](ipc::Args& a) {
    signature_library::remove(a.get<std::string>("id"));
    return ipc::ok();
  });
}

}  // namespace quira::app::commands
