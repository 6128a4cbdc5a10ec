// Update manifests and signed packages: semantic-version order, the
// platform's package, and minisign signatures made by the minisign program
// (keys made here) refused for every way they can go wrong, including a
// genuine signature whose trusted comment names another version.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "session/base64.h"
#include "support/test_support.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace quira::app::update {
namespace {

using quira::testing::TempDir;

std::string base64_of(const std::string& text) { return base64_encode(as_bytes(text)); }

// Gives success and refusal one form, so that a table can hold the expected outcome as text. An
// exception of another type passes through and fails the test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const UpdateError& e) {
    return e.what();
  }
  return "(no error)";
}

// A minisign key pair without a password, in the folder under `name`.
void make_key(const TempDir& dir, const std::string& name) {
  // -W leaves out the password, so that neither this command nor a later signing prompts for one;
  // -f overwrites an existing pair.
  const auto made = quira::testing::run_command(
      fmt::format("minisign -G -f -W -p '{0}.pub' -s '{0}.key'", dir.file(name).string()));
  ASSERT_EQ(made.exit_code, 0) << made.output;
}

// Base64 of the .minisig text minisign writes for the file.
std::string sign(const TempDir& dir, const std::string& key, const std::string& file,
                 const std::string& comment, bool legacy = false) {
  // -l signs the file's own bytes, while the default signs a hash of them. -t sets the trusted
  // comment, which the second signature in the file covers.
  const auto signed_ = quira::testing::run_command(
      fmt::format("minisign -S {} -s '{}.key' -m '{}' -x '{}.minisig' -t '{}'", legacy ? "-l" : "",
                  dir.file(key).string(), dir.file(file).string(), dir.file(file).string(), comment));
  EXPECT_EQ(signed_.exit_code, 0) << signed_.output;
  // Signing the same file again replaces its .minisig, so the text is read at once.
  return base64_of(quira::testing::read_file(dir.file(file + ".minisig")));
}

std::string public_key(const TempDir& dir, const std::string& key) {
  // The whole .pub text, comment line included, is encoded, not just its key line.
  return base64_of(quira::testing::read_file(dir.file(key + ".pub")));
}

// The .minisig text with line `index` changed by `edit`.
std::string edited(const std::string& signature_b64, std::size_t index,
                   const std::function<std::string(std::string)>& edit) {
  // A .minisig has four lines, counted from 0: the untrusted comment, the signature, the trusted
  // comment, and the signature over the first signature and that comment.
  const Bytes text = base64_decode(signature_b64);
  std::vector<std::string> lines;
  std::string current;
  for (char c : as_chars(text)) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Keeps a last line that has no newline; the joined text below ends each line with one.
  if (!current.empty()) lines.push_back(current);
  // at() throws when the text has fewer lines than the caller expects, instead of editing nothing.
  lines.at(index) = edit(lines.at(index));
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return base64_of(out);
}

TEST(UpdateSignature, MinisignSignaturesVerifyOrAreRefused) {
  ASSERT_TRUE(quira::testing::require_program("minisign"));
  TempDir dir;
  make_key(dir, "maker");
  make_key(dir, "other");
  const std::string package = "new velora executable \x7f\x45\x4c\x46";
  quira::testing::write_file(dir.file("velora"), package);
  const std::string platform = "linux-x86_64";
  const std::string comment = "velora 9.9.9 " + platform;
  const std::string good = sign(dir, "maker", "velora", comment);
  const std::string legacy = sign(dir, "maker", "velora", comment, true);
  const std::string other = sign(dir, "other", "velora", comment);
  // The right key and the right package: the version in the trusted comment is all that differs
  // from the good signature.
  const std::string older = sign(dir, "maker", "velora", "velora 0.3.16 " + platform);
  const std::string key = public_key(dir, "maker");
  // The two forms must really differ, or the legacy rows below would test the same path twice.
  EXPECT_TRUE(parse_signature(good).prehashed);
  EXPECT_FALSE(parse_signature(legacy).prehashed);

  std::string flipped = package;
  // Flips the lowest bit of the fourth byte, turning the space after "new" into "!"; the length
  // stays the same.
  flipped[3] ^= 1;
  const struct {
    std::string name, package, signature, key, error;
  } cases[] = {
      {"prehashed", package, good, key, "(no error)"},
      {"legacy, over the file itself", package, legacy, key, "(no error)"},
      {"a flipped package byte", flipped, good, key, "The update signature does not match the package"},
      {"a flipped byte in legacy mode", flipped, legacy, key,
       "The update signature does not match the package"},
      {"a changed trusted comment", package, edited(good, 2, [](std::string l) { return l + "x"; }), key,
       "The update signature's trusted comment was altered"},
      {"another key", package, other, key, "The update was signed with another key"},
      {"a truncated signature", package, edited(good, 3, [](std::string) { return std::string(); }), key,
       "The update signature is not a minisign signature"},
      {"wrong algorithm bytes", package,
       edited(good, 1,
              [](std::string l) {
                // The first two decoded bytes name the algorithm. Changing the second leaves valid
                // Base64 of the same length, so the refusal comes from the algorithm and not from
                // the decoding.
                Bytes raw = base64_decode(l);
                raw[1] = 'X';
                return base64_encode(raw);
              }),
       key, "The update signature is not a minisign signature"},
      {"a signature that is no Base64", package, "not base64!", key,
       "The update signature is not a minisign signature"},
      {"a key that is no minisign key", package, good, base64_of("untrusted comment: x\nAAAA\n"),
       "The update public key is not a minisign key"},
      {"a genuine signature naming an older version", package, older, key,
       "Update signature does not match version 9.9.9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateOffer offer;
    // verify_package compares this version and the platform with the trusted comment, here "velora
    // 9.9.9 linux-x86_64".
    offer.version = "9.9.9";
    offer.signature = c.signature;
    EXPECT_EQ(message_of([&] { verify_package(as_bytes(c.package), offer, c.key, platform); }), c.error);
  }
  // The same package offered for the other platform is refused too.
  UpdateOffer arm;
  arm.version = "9.9.9";
  arm.signature = good;
  // The signature itself is genuine here; the platform in its comment is what fails, and the
  // message is the one for a wrong version.
  EXPECT_EQ(message_of([&] { verify_package(as_bytes(package), arm, key, "linux-aarch64"); }),
            "Update signature does not match version 9.9.9");
}

TEST(UpdateManifest, VersionsCompareBySemanticVersionRules) {
  // The rows cover one rule or another of the order: numbers compare as numbers (9 before 10), a
  // pre-release comes before its release, a numeric identifier before one with letters, and a
  // shorter list of identifiers before a longer one that starts the same.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.3.17", "0.3.18"},    {"0.3.9", "0.3.10"},           {"0.9.0", "1.0.0"},
      {"1.0.0-rc.1", "1.0.0"}, {"1.0.0-alpha", "1.0.0-beta"}, {"1.0.0-2", "1.0.0-10"},
      {"1.0.0-9", "1.0.0-a"},  {"1.0.0-a", "1.0.0-a.1"},
  };
  for (const auto& [low, high] : ascending) {
    // Each pair is compared both ways, so a compare() that ignored the order of its arguments
    // would fail.
    EXPECT_LT(compare(*parse_semver(low), *parse_semver(high)), 0) << low << " < " << high;
    EXPECT_GT(compare(*parse_semver(high), *parse_semver(low)), 0) << high << " > " << low;
  }
  // Build metadata after the plus sign takes no part in the order.
  EXPECT_EQ(compare(*parse_semver("1.2.3+build.7"), *parse_semver("1.2.3")), 0);
  // Among these are a leading zero in a number ("01.2.3") and in a numeric identifier
  // ("1.2.3-01"), and empty identifiers ("1.2.3-", "1.2.3-a..b").
  for (const char* bad :
       {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "-1.2.3"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
}

TEST(UpdateManifest, TheOfferForThisPlatformWhenNewer) {
  const std::string manifest = R"({"version":"v0.3.18","notes":"Fixes","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://example.invalid/x64","signature":"c2ln"},
                 "darwin-x86_64":{"url":"https://example.invalid/mac","signature":"bWFj"}}})";
  const UpdateOffer offer = parse_manifest(manifest, "linux-x86_64");
  // The "v" before the manifest's version is gone, so the offer holds the bare number.
  EXPECT_EQ(offer.version, "0.3.18");
  EXPECT_EQ(offer.url, "https://example.invalid/x64");
  EXPECT_EQ(offer.signature, "c2ln");
  EXPECT_EQ(offer.body, "Fixes");
  EXPECT_EQ(offer.date, "2026-12-01T10:00:00Z");
  // The manifest is kept as received, with its spacing and line breaks, not written out again from
  // the parsed value.
  EXPECT_EQ(offer.raw_json, manifest);
  EXPECT_TRUE(is_newer(offer, "0.3.17"));
  // An equal version is not newer.
  EXPECT_FALSE(is_newer(offer, "0.3.18"));
  EXPECT_FALSE(is_newer(offer, "0.4.0"));

  // A manifest may also give its version under "name" and one url and signature at the top level,
  // which then serve the platform asked for.
  const UpdateOffer top =
      parse_manifest(R"({"name":"1.0.0","url":"https://u","signature":"s"})", "linux-aarch64");
  EXPECT_EQ(top.version, "1.0.0");
  EXPECT_EQ(top.url, "https://u");

  // An array is valid JSON but gets the same message as a cut-off text, and an entry without a
  // signature counts as no package. The last row is one byte over the limit, and its message shows
  // that the size is judged before the syntax.
  const std::pair<std::string, std::string> refused[] = {
      {manifest.substr(0, 40), "The update manifest is not valid JSON"},
      {"[1]", "The update manifest is not valid JSON"},
      {R"({"version":"latest","url":"u","signature":"s"})", "The update manifest names no valid version"},
      {R"({"version":"1.0.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})",
       "The update manifest has no package for linux-x86_64"},
      {R"({"version":"1.0.0","url":"u"})", "The update manifest has no package for linux-x86_64"},
      {std::string(kMaxManifestBytes + 1, ' '), "The update manifest is larger than 1 MiB"},
  };
  for (const auto& c : refused)
    EXPECT_EQ(message_of([&] { parse_manifest(c.first, "linux-x86_64"); }), c.second) << c.first.substr(0, 60);
}

}  // namespace
}  // namespace quira::app::update
