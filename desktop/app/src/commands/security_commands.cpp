// Document-security, compression, optimisation and flattening commands:
// decode, call the session, encode. Passwords decode as secrets.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/document_tools.h"
#include "session/security.h"

namespace quira::app::ipc {

// Protects, shrinks and flattens the open document. The Decode specialisation lets a.get read a
// permissions record like any other argument; it sits in the ipc namespace, ahead of the wrapper
// that uses it, because a specialisation must be declared before its first use. The wrappers then
// decode, call the session and either answer with nothing, as the encryption commands do, or
// encode a record of counts.
template <>
struct Decode<PermissionsDto> {
  static PermissionsDto from(Value& v, const DecodeContext& c) {
    return read_record(v, c, "PermissionsDto", [](RecordReader& r) {
      // The values are matched to members by position. All eight are bool, so a swapped pair would
      // still compile and grant the wrong permission; this order must follow the declaration of
      // PermissionsDto.
      return PermissionsDto{r.field<bool>("print"),      r.field<bool>("modify"),
                            r.field<bool>("copy"),       r.field<bool>("annotate"),
                            r.field<bool>("fill_forms"), r.field<bool>("extract"),
                            r.field<bool>("assemble"),   r.field<bool>("print_high_quality")};
    });
  }
};

}  // namespace quira::app::ipc

namespace quira::app::commands {
namespace {

// Shared by compress_pdf and optimize_pdf, so a key changed here changes both answers. The two
// sizes let the caller work out the saving: 1000 before and 600 after is 40 percent.
ipc::Json optimize_json(const OptimizeResultInfo& r) {
  ipc::Json out = ipc::Json::object();
  out["objects_removed"] = r.objects_removed;
  out["streams_recompressed"] = r.streams_recompressed;
  out["duplicates_merged"] = r.duplicates_merged;
  out["images_downsampled"] = r.images_downsampled;
  out["original_size"] = r.original_size;
  out["optimized_size"] = r.optimized_size;
  return out;
}

ipc::Json flatten_json(const FlattenResult& r) {
  ipc::Json out = ipc::Json::object();
  out["annotations"] = r.annotations;
  out["forms"] = r.forms;
  return out;
}

}  // namespace

void bind_security_commands(ipc::CommandTable& t) {
  t.bind("encrypt_pdf", [](ipc::Args& a) {
    auto state = a.state();
    const auto algorithm = a.get<std::string>("algorithm");
    const auto user = a.get<ipc::Secret>("userPassword");
    const auto owner = a.get<ipc::Secret>("ownerPassword");
    // The passwords stay wrapped until this call. User comes before owner, and both have the same
    // type, so the compiler would not notice an exchange.
    encrypt_pdf(*state, algorithm, user.reveal(), owner.reveal());
    return ipc::ok();
  });
  t.bind("encrypt_with_permissions", [](ipc::Args& a) {
    auto state = a.state();
    const auto algorithm = a.get<std::string>("algorithm");
    const auto user = a.get<ipc::Secret>("userPassword");
    const auto owner = a.get<ipc::Secret>("ownerPassword");
    const auto permissions = a.get<PermissionsDto>("permissions");
    encrypt_with_permissions(*state, algorithm, user.reveal(), owner.reveal(), permissions);
    return ipc::ok();
  });
  t.bind("decrypt_pdf", [](ipc::Args& a) {
    auto state = a.state();
    decrypt_pdf(*state, a.get<ipc::Secret>("password").reveal());
    return ipc::ok();
  });
  t.bind("compress_pdf", [](ipc::Args& a) {
    auto state = a.state();
    const auto path = a.get<std::string>("savePath");
    const auto dpi = a.get<std::optional<double>>("targetDpi");
    const auto remove_metadata = a.get<std::optional<bool>>("removeMetadata");
    // A missing targetDpi is sent as 0, the same as an explicit 0, so the session cannot tell them
    // apart. Metadata removal has to be asked for.
    return ipc::ok_json(
        optimize_json(compress_pdf(*state, path, dpi.value_or(0), remove_metadata.value_or(false))));
  });
  t.bind("optimize_pdf", [](ipc::Args& a) {
    auto state = a.state();
    const auto dpi = a.get<std::optional<double>>("targetDpi");
    // Takes no path, unlike compress_pdf, and uses the same 0 for a missing targetDpi.
    return ipc::ok_json(optimize_json(optimize_pdf(*state, dpi.value_or(0))));
  });
  t.bind("flatten_pdf", [](ipc::Args& a) { return ipc::ok_json(flatten_json(flatten_pdf(*a.state()))); });
}

}  // namespace quira::app::commands
