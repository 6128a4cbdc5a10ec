// Document comparison commands: the comparison document opened, shown and
// closed, and its text compared with the active document's. Decode, call
// the session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session_json.h"
#include "ipc/limits.h"
#include "ipc/runtime.h"
#include "session/compare.h"

namespace quira::app::commands {
namespace {

ipc::Json diff_json(const std::vector<CompareDiffLine>& lines) {
  ipc::Json out = ipc::Json::array();
  for (const CompareDiffLine& line : lines) {
    ipc::Json entry = ipc::Json::object();
    entry["kind"] = line.kind;
    entry["left"] = line.left ? ipc::Json(*line.left) : ipc::Json();
    entry["right"] = line.right ? ipc::Json(*line.right) : ipc::Json();
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

void bind_compare_commands(ipc::CommandTable& t) {
  t.bind("open_compare_pdf", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(to_json(open_compare_pdf(*state, a.get<std::string>("path"))));
  });
  t.bind("get_compare_page_info", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(to_json(get_compare_page_info(*state, a.get<std::uint64_t>("pageIndex"))));
  });
  // A task: the render goes to the blocking pool, as render_page's does.
  t.bind("render_compare_page", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const auto dpi = a.get<ipc::Dpi>("dpi");
    return ipc::ok_text(ipc::run_blocking([&] { return render_compare_page(*state, page, dpi.value); }));
  });
  t.bind("compare_page_diff", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(diff_json(compare_page_diff(*state, a.get<std::uint64_t>("pageIndex"))));
  });
  t.bind("compare_changed_pages",
         [](ipc::Args& a) { return ipc::ok_json(ipc::Json(compare_changed_pages(*a.state()))); });
  t.bind("close_compare", [](ipc::Args& a) {
    close_compare(*a.state());
    return ipc::ok();
  });
}

}  // namespace quira::app::commands
