// The PDF/A and accessibility check commands: read-only; decode, call the
// session, encode the findings with their severity texts.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/document_tools.h"

namespace quira::app::commands {
namespace {

// The engine's verdict is a screening ("no issues found"), copied as given.
ipc::Json check_json(const pdfa::ValidationResult& result) {
  ipc::Json issues = ipc::Json::array();
  for (const auto& issue : result.issues) {
    ipc::Json item = ipc::Json::object();
    item["severity"] = pdfa::severity_name(issue.severity);
    item["message"] = issue.message;
    item["clause"] = issue.clause;
    issues.push_back(std::move(item));
  }
  ipc::Json out = ipc::Json::object();
  out["level"] = pdfa::level_name(result.level);
  out["is_conformant"] = result.conformant;
  out["issues"] = std::move(issues);
  if (!result.not_checked.empty()) out["not_checked"] = result.not_checked;
  return out;
}

ipc::Json check_json(const std::vector<tags::AccessibilityIssue>& findings) {
  ipc::Json out = ipc::Json::array();
  for (const auto& finding : findings) {
    ipc::Json item = ipc::Json::object();
    item["severity"] = tags::severity_text(finding.severity);
    item["code"] = finding.code;
    item["message"] = finding.message;
    item["page"] = finding.page ? ipc::Json(*finding.page) : ipc::Json();
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

void bind_check_commands(ipc::CommandTable& t) {
  t.bind("validate_pdfa", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(check_json(validate_pdfa(*state, a.get<std::string>("level"))));
  });
  t.bind("check_accessibility",
         [](ipc::Args& a) { return ipc::ok_json(check_json(check_accessibility(*a.state()))); });
}

}  // namespace quira::app::commands
