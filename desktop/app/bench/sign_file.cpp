// sign_file: signs a PDF from the command line with a key file or a
// PKCS#11 token, for timing signatures against other tools and for signing
// fixtures by hand.
//   sign_file (--pfx F --password P | --pkcs11 MODULE --pin P [--slot S]
//             [--key-id HEX] [--thumbprint T] | --system THUMBPRINT)
//             [--name N] [--reason R] [--location L]
//             [--place PAGE:X1,Y1,X2,Y2]... [--tsa URL] IN OUT
//   sign_file --list-pkcs11 MODULE [--pin P] | --list-system   (the listing's JSON)
// The system store is the user's NSS database; its password, when it has
// one, is read from the terminal.
// PAGE is 0-based; without --place the signature is invisible. --tsa adds
// an RFC 3161 time stamp from that authority (https, or http on this
// computer); it is the only way to time-stamp a signature. OUT is
// written through a temporary file renamed into place; one JSON line with
// the phase times and the size goes to stdout. On failure the message goes
// to stderr, the exit status is 1 and nothing is written.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf/crypto/secure.h"
#include "pdf/document.h"
#include "platform/file_write.h"
#include "sign/software_signer.h"
#include "platform/identity_store.h"
#include "signing/keychain/keychain_signer.h"
#include "signing/pkcs11/certificate_list.h"
#include "signing/pkcs11/signer.h"
#include "signing/sign_document.h"
#include "signing/timestamp_http.h"

namespace {

using namespace quira;

struct Options {
  std::string pfx, password, name, reason, location, tsa, in, out;
  std::string pkcs11, list_pkcs11, key_id, thumbprint, system;
  bool list_system = false;
  std::optional<std::string> pin;
  std::optional<unsigned long> slot;
  std::vector<signatures::SignaturePlacement> placements;
};

constexpr const char* kUsage =
    "usage: sign_file (--pfx F --password P | --pkcs11 MODULE --pin P [--slot S] [--key-id HEX] "
    "[--thumbprint T] | --system THUMBPRINT) [--name N] [--reason R] [--location L] [--place PAGE:X1,Y1,X2,Y2]... "
    "[--tsa URL] IN OUT\n"
    "       sign_file --list-pkcs11 MODULE [--pin P] | --list-system";

[[noreturn]] void usage_error(const std::string& text) { throw std::runtime_error(text); }

// PAGE:X1,Y1,X2,Y2
signatures::SignaturePlacement parse_place(const std::string& text) {
  signatures::SignaturePlacement placement;
  std::size_t consumed = 0;
  const auto colon = text.find(':');
  if (colon == std::string::npos) usage_error("--place wants PAGE:X1,Y1,X2,Y2, not " + text);
  try {
    placement.page_index = std::stoull(text.substr(0, colon), &consumed);
    if (consumed != colon) usage_error("bad page in --place " + text);
    std::size_t pos = colon + 1;
    for (int i = 0; i < 4; ++i) {
      const std::size_t end = i < 3 ? text.find(',', pos) : text.size();
      if (end == std::string::npos) usage_error("--place wants four numbers: " + text);
      const std::string number = text.substr(pos, end - pos);
      placement.rect[i] = std::stod(number, &consumed);
      if (consumed != number.size()) usage_error("bad number in --place " + text);
      pos = end + 1;
    }
  } catch (const std::logic_error&) {
    usage_error("bad --place " + text);
  }
  return placement;
}

Options parse_options(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  bool have_password = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--pfx") options.pfx = value();
    else if (arg == "--password") options.password = value(), have_password = true;
    else if (arg == "--name") options.name = value();
    else if (arg == "--reason") options.reason = value();
    else if (arg == "--location") options.location = value();
    else if (arg == "--place") options.placements.push_back(parse_place(value()));
    else if (arg == "--tsa") options.tsa = value();
    else if (arg == "--pkcs11") options.pkcs11 = value();
    else if (arg == "--list-pkcs11") options.list_pkcs11 = value();
    else if (arg == "--pin") options.pin = value();
    else if (arg == "--slot") options.slot = std::stoul(value());
    else if (arg == "--key-id") options.key_id = value();
    else if (arg == "--thumbprint") options.thumbprint = value();
    else if (arg == "--system") options.system = value();
    else if (arg == "--list-system") options.list_system = true;
    else if (arg.rfind("--", 0) == 0) usage_error("unknown option " + arg);
    else positional.push_back(arg);
  }
  if (!options.list_pkcs11.empty() || options.list_system) return options;
  const int signers = (!options.pfx.empty() && have_password) + (!options.pkcs11.empty() && options.pin.has_value()) +
                      !options.system.empty();
  if (signers != 1 || positional.size() != 2) usage_error(kUsage);
  options.in = positional[0];
  options.out = positional[1];
  return options;
}

Bytes read_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) usage_error("cannot read " + path);
  Bytes bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) usage_error("cannot read " + path);
  return bytes;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The database password from the terminal; an empty line cancels.
std::optional<std::string> ask_password(const std::string& token) {
  std::fprintf(stderr, "Password for %s: ", token.c_str());
  std::string line;
  if (!std::getline(std::cin, line) || line.empty()) return std::nullopt;
  return line;
}

std::unique_ptr<app::platform::IdentityStore> system_store() {
  return app::platform::nss_identity_store(app::platform::default_nss_database(), ask_password);
}

std::unique_ptr<cms::ExternalSigner> open_signer(const Options& options,
                                                 std::unique_ptr<app::platform::IdentityStore>& store) {
  if (!options.system.empty()) {
    store = system_store();
    return std::make_unique<app::signing::keychain::KeychainSigner>(
        app::signing::keychain::KeychainSigner::by_thumbprint(*store, options.system));
  }
  if (!options.pkcs11.empty()) {
    auto optional_text = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
    return std::make_unique<app::signing::pkcs11::Pkcs11Signer>(app::signing::pkcs11::Pkcs11Signer::open(
        {options.pkcs11, options.slot, *options.pin, optional_text(options.key_id), optional_text(options.thumbprint)},
        nullptr));
  }
  const Bytes pfx = read_file(options.pfx);
  return std::make_unique<signing::SoftwareSigner>(signing::SoftwareSigner::from_pkcs12(pfx, options.password));
}

int run(int argc, char** argv) {
  Options options = parse_options(argc, argv);
  crypto::WipeOnExit wipe(options.password);
  if (!options.list_pkcs11.empty()) {
    fmt::print("{}\n", app::signing::pkcs11::list_certificates(options.list_pkcs11, options.pin, nullptr).to_json());
    return 0;
  }
  if (options.list_system) {
    fmt::print("{}\n", app::signing::keychain::list_identities(*system_store()).to_json());
    return 0;
  }

  auto start = std::chrono::steady_clock::now();
  // A signed file's bytes stay, once, as the document's record of it (a
  // second signature is appended to them); others go once it is built.
  const Document doc = Document::from_bytes(std::make_shared<const Bytes>(read_file(options.in)));
  const double open_ms = elapsed_ms(start);

  start = std::chrono::steady_clock::now();
  std::unique_ptr<app::platform::IdentityStore> store;  // outlives a system-store signer
  const std::unique_ptr<cms::ExternalSigner> signer = open_signer(options, store);
  std::optional<cms::TimestampTransport> transport;
  if (!options.tsa.empty()) transport = app::signing::HttpTimestampTransport(options.tsa);
  const signatures::PreparedSignature signed_file = app::signing::sign_document_in_pieces(
      doc, options.name, options.reason, options.location, options.placements, *signer,
      app::signing::system_clock(), transport ? &*transport : nullptr);
  const double sign_ms = elapsed_ms(start);

  start = std::chrono::steady_clock::now();
  app::write_file_replacing(options.out,
                            {signed_file.head ? ByteView(*signed_file.head) : ByteView(), signed_file.bytes});
  const double write_ms = elapsed_ms(start);
  fmt::print("{{\"open_ms\":{:.1f},\"sign_ms\":{:.1f},\"write_ms\":{:.1f},\"bytes\":{}}}\n", open_ms, sign_ms,
             write_ms, signed_file.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
