// Redaction: marks added one at a time or at every search hit, applied on
// one page or all, and the count pending. Decode, call the session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/redaction.h"

namespace quira::app::commands {
namespace {

// Moves redactions through two stages: areas are first marked as pending, then applied by a
// separate command. Marks come from given corners or from a search query, and
// pending_redaction_total reports how many wait. Applying works on one page or on the whole
// document, and both forms answer with the same set of counts, encoded here.
ipc::Json redaction_json(const redaction::RedactionResult& r) {
  ipc::Json out = ipc::Json::object();
  out["redactions_applied"] = r.redactions_applied;
  out["tokens_removed"] = r.tokens_removed;
  out["glyphs_removed"] = r.glyphs_removed;
  out["paths_modified"] = r.paths_modified;
  out["images_modified"] = r.images_modified;
  out["forms_modified"] = r.forms_modified;
  out["annotations_removed"] = r.annotations_removed;
  return out;
}

}  // namespace

void bind_redaction_commands(ipc::CommandTable& t) {
  t.bind("add_redaction", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const auto x1 = a.get<double>("x1");
    const auto y1 = a.get<double>("y1");
    const auto x2 = a.get<double>("x2");
    const auto y2 = a.get<double>("y2");
    // The corners are passed in the order given, x1, y1, x2, y2, with no sorting here.
    add_redaction(*state, page, {x1, y1, x2, y2});
    return ipc::ok();
  });
  t.bind("apply_redactions", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(redaction_json(apply_redactions(*state, a.get<std::uint64_t>("pageIndex"))));
  });
  t.bind("apply_all_redactions",
         [](ipc::Args& a) { return ipc::ok_json(redaction_json(apply_all_redactions(*a.state()))); });
  t.bind("redact_all_matches", [](ipc::Args& a) {
    auto state = a.state();
    // Answers with the plain value of the call, not with the record of counts that the apply
    // commands return.
    return ipc::ok(redact_all_matches(*state, a.get<std::string>("query")));
  });
  t.bind("pending_redaction_total",
         [](ipc::Args& a) { return ipc::ok(pending_redaction_total(*a.state())); });
}

}  // namespace quira::app::commands
