// Page-viewing commands: page images, a page saved as PNG, the page count
// and page geometry. Decode, call the session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session_json.h"
#include "ipc/limits.h"
#include "ipc/runtime.h"
#include "session/viewing.h"

namespace quira::app::commands {

void bind_viewing_commands(ipc::CommandTable& t) {
  // The three asynchronous ones run as tasks; their rendering goes to the
  // blocking pool so the runtime's workers stay free for waiting tasks.
  t.bind("render_page", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const auto dpi = a.get<ipc::Dpi>("dpi");
    return ipc::ok_text(ipc::run_blocking([&] { return render_page(*state, page, dpi.value); }));
  });
  t.bind("render_thumbnail", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    return ipc::ok_text(ipc::run_blocking([&] { return render_thumbnail(*state, page); }));
  });
  t.bind("save_page_as_png", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const auto path = a.get<std::string>("savePath");
    return ipc::ok(ipc::run_blocking([&] { return save_page_as_png(*state, page, path); }));
  });
  t.bind("get_page_count", [](ipc::Args& a) { return ipc::ok(get_page_count(*a.state())); });
  t.bind("get_page_info", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(to_json(get_page_info(*state, a.get<std::uint64_t>("pageIndex"))));
  });
  t.bind("get_all_page_info", [](ipc::Args& a) {
    ipc::Json out = ipc::Json::array();
    for (const auto& page : get_all_page_info(*a.state())) out.push_back(to_json(page));
    return ipc::ok_json(out);
  });
}

}  // namespace quira::app::commands
