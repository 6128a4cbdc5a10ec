// The signature commands: decode, call, encode. Signing with a key file,
// a token or the system store, the token and store listings, the listing of
// signatures, the visible stamps, the saved-signature library, and the
// copy written and handed to the mail program.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "ipc/decode.h"
#include "ipc/secret.h"
#include "platform/identity_store.h"
#include "session/email_export.h"
#include "session/signature_library.h"
#include "session/signature_listing.h"
#include "session/signature_stamps.h"
#include "signing/session_signing.h"
#include "signing/keychain/keychain_signer.h"
#include "signing/pkcs11/module.h"

namespace quira::app::ipc {

// {page_index, rect}: both required.
template <>
struct Decode<signatures::SignaturePlacement> {
  // The rectangle is decoded as an array of four doubles and then copied element by element, so
  // placement.rect must have room for at least four values. The names page_index and rect are
  // snake_case here, while the single-placement arguments of the signing commands are pageIndex
  // and sigRect.
  static signatures::SignaturePlacement from(Value& v, const DecodeContext& c) {
    return read_record(v, c, "SignaturePlacementDto", [](RecordReader& r) {
      signatures::SignaturePlacement placement;
      placement.page_index = r.field<std::uint64_t>("page_index");
      const auto rect = r.field<std::array<double, 4>>("rect");
      std::copy(rect.begin(), rect.end(), placement.rect);
      return placement;
    });
  }
};

}  // namespace quira::app::ipc

namespace quira::app::commands {
namespace {

// signerName, reason, location and the placement arguments.
session_signing::SigningRequest signing_request(ipc::Args& a) {
  // Shared by the three signing commands, so they take the same names for these arguments. A
  // caller may give a list of placements, or one page with one rectangle, or neither: all three
  // values are optional at this step and go to placement_rule together, which settles what the
  // request ends up with. A new signing argument that all three commands need belongs here.
  session_signing::SigningRequest request;
  request.signer_name = a.get<std::string>("signerName");
  request.reason = a.get<std::string>("reason");
  request.location = a.get<std::string>("location");
  const auto page_index = a.get<std::optional<std::uint64_t>>("pageIndex");
  const auto sig_rect = a.get<std::optional<std::array<double, 4>>>("sigRect");
  const auto placements = a.get<std::optional<std::vector<signatures::SignaturePlacement>>>("placements");
  request.placements = session_signing::placement_rule(placements, page_index, sig_rect);
  return request;
}

// The system store's database password has no dialog yet: it cancels.
std::unique_ptr<platform::IdentityStore> system_store() {
  // Each call makes a new store and hands its ownership to the caller; no store is kept between
  // commands. The callback returns an empty optional whatever it is asked, which is the cancel
  // answer.
  return platform::nss_identity_store(platform::default_nss_database(),
                                      [](const std::string&) { return std::optional<std::string>(); });
}

// Describes a saved signature without its image data. The listing and the save command both answer
// with this form, and the image itself is fetched by id through load_signature_image.
ipc::Json meta_json(const signature_library::SignatureMeta& m) {
  ipc::Json out = ipc::Json::object();
  out["id"] = m.id;
  out["name"] = m.name;
  out["width"] = m.width;
  out["height"] = m.height;
  out["created_at"] = m.created_at;
  return out;
}

// The box arguments that add_signature_stamp and add_image_signature have in common, read under
// the same four names.
signature_stamps::StampBox stamp_box(ipc::Args& a) {
  signature_stamps::StampBox box;
  box.x = a.get<double>("x");
  box.y = a.get<double>("y");
  box.width = a.get<double>("width");
  box.height = a.get<double>("height");
  return box;
}

}  // namespace

// The handlers capture nothing: state and arguments come from the Args of each call, so one table
// can serve all calls. Where arguments are read into locals first, a missing or malformed one ends
// the command before the session is touched.
void bind_signature_commands(ipc::CommandTable& t) {
  t.bind("get_signatures", [](ipc::Args& a) { return ipc::ok_json(signature_listing::get_signatures(*a.state())); });
  t.bind("has_signatures", [](ipc::Args& a) { return ipc::ok(signature_listing::has_signatures(*a.state())); });
  t.bind("has_any_signatures",
         [](ipc::Args& a) { return ipc::ok(signature_listing::has_any_signatures(*a.state())); });
  // The password stays inside ipc::Secret until reveal() hands it to the signing call, so keep it
  // in that type when adding steps between the two.
  t.bind("sign_with_pfx", [](ipc::Args& a) {
    auto state = a.state();
    const auto path = a.get<std::string>("pfxPath");
    const auto password = a.get<ipc::Secret>("pfxPassword");
    const auto request = signing_request(a);
    return ipc::ok_text(session_signing::sign_with_pfx(*state, path, password.reveal(), request));
  });
  // The module path and the PIN are required. The slot, key id and thumbprint may each be absent
  // and are passed on as empty optionals, so choosing a key from what was given is left to the
  // session.
  t.bind("sign_with_pkcs11", [](ipc::Args& a) {
    auto state = a.state();
    const auto module = a.get<std::string>("modulePath");
    const auto slot = a.get<std::optional<std::uint64_t>>("slotId");
    const auto pin = a.get<ipc::Secret>("pin");
    const auto key_id = a.get<std::optional<std::string>>("keyId");
    const auto thumbprint = a.get<std::optional<std::string>>("thumbprint");
    const auto request = signing_request(a);
    return ipc::ok_text(
        session_signing::sign_with_pkcs11(*state, module, slot, pin.reveal(), key_id, thumbprint, request));
  });
  t.bind("sign_with_system_cert", [](ipc::Args& a) {
    auto state = a.state();
    const auto thumbprint = a.get<std::string>("thumbprint");
    const auto request = signing_request(a);
    // The local owner keeps the store alive until the handler returns, and signing works on a
    // reference to it for the whole call.
    const auto store = system_store();
    return ipc::ok_text(session_signing::sign_with_system_cert(*state, thumbprint, request, *store));
  });
  t.bind("pkcs11_modules", [](ipc::Args&) {
    // Builds the array as text, since each module already gives its own JSON. The bracket alone
    // has size 1, so the first module gets no comma and each later one does: modules A and B give
    // "[A", then "[A,B", then "[A,B]". With no modules the text is "[]". Each to_json() must
    // therefore be one complete JSON value, or the parse throws.
    std::string out = "[";
    for (const auto& m : signing::pkcs11::installed_modules()) out += (out.size() > 1 ? "," : "") + m.to_json();
    return ipc::ok_json(ipc::Json::parse(out + "]"));
  });
  t.bind("list_pkcs11_certificates", [](ipc::Args& a) {
    auto state = a.state();
    const auto module = a.get<std::optional<std::string>>("modulePath");
    const auto pin = a.get<std::optional<ipc::Secret>>("pin");
    // An absent PIN stays an empty optional and is not turned into an empty string, so the session
    // can tell "no PIN given" from "an empty PIN given".
    const std::optional<std::string> pin_text = pin ? std::optional<std::string>(pin->reveal()) : std::nullopt;
    return ipc::ok_json(ipc::Json::parse(session_signing::list_pkcs11_certificates(*state, module, pin_text).to_json()));
  });
  t.bind("list_system_certificates", [](ipc::Args&) {
    // The temporary store lives until the end of the full expression, so it outlasts both the
    // listing and its conversion to text. Splitting this line needs a named owner for the store.
    return ipc::ok_json(ipc::Json::parse(signing::keychain::list_identities(*system_store()).to_json()));
  });
  t.bind("add_signature_stamp", [](ipc::Args& a) {
    auto state = a.state();
    const auto page_index = a.get<std::uint64_t>("pageIndex");
    const auto box = stamp_box(a);
    const auto name = a.get<std::string>("name");
    signature_stamps::add_signature_stamp(*state, page_index, box, name, a.get<std::string>("reason"));
    return ipc::ok();
  });
  // Two sizes travel in one call: width and height, read by stamp_box, are those of the box on the
  // page, while imgWidth and imgHeight are those of the image data. Colour and alpha arrive as
  // separate base64 strings and are passed on undecoded.
  t.bind("add_image_signature", [](ipc::Args& a) {
    auto state = a.state();
    signature_stamps::ImageSignature signature;
    signature.page_indices = a.get<std::vector<std::uint64_t>>("pageIndices");
    signature.box = stamp_box(a);
    signature.rgb_base64 = a.get<std::string>("rgbBase64");
    signature.alpha_base64 = a.get<std::string>("alphaBase64");
    signature.width = a.get<std::uint32_t>("imgWidth");
    signature.height = a.get<std::uint32_t>("imgHeight");
    signature.signer_name = a.get<std::string>("signerName");
    signature_stamps::add_image_signature(*state, signature);
    return ipc::ok();
  });
  t.bind("list_saved_signatures", [](ipc::Args&) {
    ipc::Json list = ipc::Json::array();
    for (const auto& m : signature_library::list()) list.push_back(meta_json(m));
    return ipc::ok_json(list);
  });
  // Answers with the new entry's record, so the caller learns its id without asking for the list
  // again.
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
  // The save path and the flatten flag are required. The recipient, subject and body may be
  // absent, and the request then carries them as empty optionals instead of empty strings.
  t.bind("export_for_email", [](ipc::Args& a) {
    auto state = a.state();
    EmailExportRequest request;
    request.save_path = a.get<std::string>("savePath");
    request.flatten = a.get<bool>("flatten");
    request.email = a.get<std::optional<std::string>>("email");
    request.subject = a.get<std::optional<std::string>>("subject");
    request.body = a.get<std::optional<std::string>>("body");
    return ipc::ok_json(to_json(export_for_email(*state, request)));
  });
}

}  // namespace quira::app::commands
