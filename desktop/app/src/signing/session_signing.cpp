/*
 * Signs the open document with a key from a PFX file, a token or the system store, and gathers the
 * certificates that tokens offer. Each signing entry point fills an audit record and hands
 * sign_as_edit a callable that builds its signer, which runs only inside the edit transaction.
 * There the signed bytes are made from the document, parsed again and moved over it, so an
 * exception before that move leaves the old document in place. Listing changes no document: it
 * asks one module or several in turn and merges their answers.
 */
#include "signing/session_signing.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pdf/crypto/secure.h"
#include "pdf/error.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "sign/software_signer.h"
#include "signing/keychain/keychain_signer.h"
#include "signing/pkcs11/certificate_list.h"
#include "signing/pkcs11/signer.h"
#include "signing/sign_document.h"

namespace quira::app::session_signing {

namespace {

constexpr const char* kNoModuleWarning =
    "No PKCS#11 module found. Install the token vendor's driver, or browse to its PKCS#11 library (.dll / "
    ".dylib / .so).";

// The size is checked before the buffer is allocated: a file of 1,048,576 bytes is still read, one
// byte more is refused. A file that shrinks after the check makes the read fall short and fail; an
// empty file comes back as empty bytes.
Bytes read_pfx(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) fail(fmt::format("Cannot read PFX file: {}", ec.message()));
  if (size > kMaxPfxBytes) fail("Cannot read PFX file: larger than 1 MiB");
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(size);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    fail(fmt::format("Cannot read PFX file: {}", std::strerror(errno)));
  return bytes;
}

quira::signing::SoftwareSigner open_pfx(const std::string& path, const std::string& password) {
  Bytes store = read_pfx(path);
  // The guard comes right after the read so that the key store bytes are wiped however this scope
  // ends, by the return or by an exception.
  crypto::WipeOnExit wipe(store);
  try {
    return quira::signing::SoftwareSigner::from_pkcs12(store, password);
  } catch (const PdfError& e) {
    const std::string& text = e.message();
    // The message text is what tells the causes apart here, so it is searched for these words; a
    // match gets one common message, and other texts pass through unchanged.
    const bool password_problem = text.find("MAC") != std::string::npos || text.find("mac") != std::string::npos ||
                                  text.find("password") != std::string::npos;
    fail(password_problem ? "Cannot open PFX: wrong password or unsupported encryption." : text);
  }
}

// The parsed signed file becomes the open document; a parse failure leaves it.
void commit_signed_document(Document& doc, Bytes signed_bytes) {
  Document parsed = [&] {
    try {
      return Document::from_bytes(signed_bytes);
    } catch (const PdfError& e) {
      fail(e.message());
    }
  }();
  doc = std::move(parsed);
}

// One signing as an edit transaction; `open` builds the signer with the
// document locked and already checked for the right to modify it. The audit
// entry is written once the signed file is the open document.
template <class OpenSigner>
void sign_as_edit(AppState& state, const SigningRequest& request, const ipc::Json& audit, OpenSigner&& open) {
  edit_transaction(state, Permission::Modify, [&](Document& doc) {
    auto signer = open();
    // The document goes in as const and a whole new file comes back, so nothing has to be undone
    // when signing throws.
    Bytes signed_bytes =
        signing::sign_document(doc, request.signer_name, request.reason, request.location, request.placements, *signer);
    signer.reset();  // a token session closes before the document is replaced
    commit_signed_document(doc, std::move(signed_bytes));
    ipc::Json details = audit;
    details["placements"] = request.placements.size();
    audit_action(state, "document_signed", details);
  });
}

// Empty text counts as absent, so a PIN, key id or thumbprint field left blank does not act as a
// value to match or log in with.
std::optional<std::string> present(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

// The returned callable holds a reference to state, so state must outlive it. The lock is taken
// anew for each path and kept while the stored check runs; with no check stored the answer is
// false.
signing::pkcs11::PickedPathCheck picked_check(AppState& state) {
  return [&state](const std::string& path) {
    auto check = lock_or_recover(state.picked_in_dialog);
    return *check && (*check)(path);
  };
}

}  // namespace

std::vector<signatures::SignaturePlacement> placement_rule(
    const std::optional<std::vector<signatures::SignaturePlacement>>& placements,
    const std::optional<std::uint64_t>& page_index, const std::optional<std::array<double, 4>>& sig_rect) {
  // An empty list counts as not given, so the single rectangle can still apply. For example, an
  // empty list with page_index 2 and a rectangle yields one placement on index 2, while page_index
  // without a rectangle yields none.
  if (placements && !placements->empty()) return *placements;
  if (!sig_rect) return {};
  signatures::SignaturePlacement one;
  one.page_index = page_index.value_or(0);
  std::copy(sig_rect->begin(), sig_rect->end(), one.rect);
  return {one};
}

std::string sign_with_pfx(AppState& state, const std::string& pfx_path, const std::string& password,
                          const SigningRequest& request) {
  ipc::Json audit = ipc::Json::object();
  audit["method"] = "pfx";
  sign_as_edit(state, request, audit, [&] {
    return std::make_unique<quira::signing::SoftwareSigner>(open_pfx(pfx_path, password));
  });
  return "Document signed with PFX certificate \u2014 use Save to write the signed file to disk";
}

std::string sign_with_pkcs11(AppState& state, const std::string& module_path, std::optional<std::uint64_t> slot,
                             const std::string& pin, const std::optional<std::string>& key_id,
                             const std::optional<std::string>& thumbprint, const SigningRequest& request) {
  ipc::Json audit = ipc::Json::object();
  audit["method"] = "pkcs11";
  audit["module"] = module_path;
  audit["thumbprint"] = thumbprint ? ipc::Json(*thumbprint) : ipc::Json(nullptr);
  sign_as_edit(state, request, audit, [&] {
    const std::optional<unsigned long> slot_id = slot ? std::optional<unsigned long>(*slot) : std::nullopt;
    return std::make_unique<signing::pkcs11::Pkcs11Signer>(signing::pkcs11::Pkcs11Signer::open(
        {module_path, slot_id, pin, present(key_id), present(thumbprint)}, picked_check(state)));
  });
  return "Document signed with the token certificate \u2014 use Save to write the signed file to disk";
}

std::string sign_with_system_cert(AppState& state, const std::string& thumbprint, const SigningRequest& request,
                                  platform::IdentityStore& store) {
  ipc::Json audit = ipc::Json::object();
  audit["method"] = "system";
  audit["thumbprint"] = thumbprint;
  sign_as_edit(state, request, audit, [&] {
    return std::make_unique<signing::keychain::KeychainSigner>(
        signing::keychain::KeychainSigner::by_thumbprint(store, thumbprint));
  });
  return "Document signed \u2014 use Save to write the signed file to disk";
}

signing::CertificateListResult list_pkcs11_certificates(AppState& state, const std::optional<std::string>& module_path,
                                                        const std::optional<std::string>& pin) {
  std::vector<std::string> installed;
  for (const signing::ModuleInfo& module : signing::pkcs11::installed_modules()) installed.push_back(module.path);
  return list_pkcs11_certificates(state, module_path, pin, installed);
}

signing::CertificateListResult list_pkcs11_certificates(AppState& state, const std::optional<std::string>& module_path,
                                                        const std::optional<std::string>& pin,
                                                        const std::vector<std::string>& installed_paths) {
  const std::optional<std::string> given_pin = present(pin);
  std::vector<std::string> paths = installed_paths;
  // A path of white space alone counts as not given; any other path replaces the installed list
  // and is passed on untrimmed.
  if (module_path && module_path->find_first_not_of(" \t\n\v\f\r") != std::string::npos) paths = {*module_path};
  signing::CertificateListResult result;
  if (paths.empty()) {
    result.warning = kNoModuleWarning;
    return result;
  }
  std::vector<std::string> warnings;
  for (const std::string& path : paths) {
    try {
      // A CommandError from one module becomes a warning and the loop goes on, so one failing
      // driver does not hide the certificates of the others.
      signing::CertificateListResult one = signing::pkcs11::list_certificates(path, given_pin, picked_check(state));
      for (auto& c : one.certificates) result.certificates.push_back(std::move(c));
      for (auto& r : one.readers) result.readers.push_back(std::move(r));
      if (one.warning) warnings.push_back(*one.warning);
    } catch (const CommandError& e) {
      warnings.push_back(e.what());
    }
  }
  // Warnings are reported only when no certificate was found: if one module fails and another
  // gives a certificate, the result carries no warning. std::unique drops only equal neighbours,
  // so the texts A, A, B become "A B".
  if (result.certificates.empty() && !warnings.empty()) {
    warnings.erase(std::unique(warnings.begin(), warnings.end()), warnings.end());
    result.warning = fmt::format("{}", fmt::join(warnings, " "));
  }
  return result;
}

}  // namespace quira::app::session_signing
