// The real program with the built interface: the signature wizard opened
// from the ribbon, a stroke drawn on its pad, and its Digital ID tab reading
// a SoftHSM token registered as the user's own module. Both screens are kept
// as artifacts. Built only when the interface is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "test_desktop.h"

#ifdef VELORA_PATH

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

std::string contract_page_pdf() {
  const std::string content = "BT /F1 24 Tf 72 700 Td (Contract) Tj ET";
  return test::pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents "
      "5 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  });
}

// A token "t" (PIN 1234) holding one key and its self-signed certificate
// "Ann Token", in a store under `dir`; returns the SOFTHSM2_CONF setting.
std::string make_token(const fs::path& dir) {
  const std::string d = dir.string();
  fs::create_directories(dir / "tokens");
  std::ofstream(dir / "softhsm2.conf")
      << "directories.tokendir = " << d << "/tokens\nobjectstore.backend = file\n";
  const std::string env = "SOFTHSM2_CONF='" + d + "/softhsm2.conf' ";
  const std::vector<std::string> steps = {
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + d + "/key.pem' -outform DER -out '" + d +
          "/cert.der' -days 30 -subj '/CN=Ann Token/C=FR' -addext basicConstraints=CA:FALSE",
      env + "softhsm2-util --init-token --free --label t --so-pin 12345678 --pin 1234",
      env + "softhsm2-util --import '" + d + "/key.pem' --token t --label k01 --id 01 --pin 1234",
      env + "pkcs11-tool --module " + kSoftHsm + " --token-label t --login --pin 1234 --write-object '" + d +
          "/cert.der' --type cert --id 01 --label c01",
  };
  for (const std::string& step : steps) {
    const auto result = quira::testing::run_command(step);
    EXPECT_EQ(result.exit_code, 0) << step << "\n" << result.output;
  }
  return "SOFTHSM2_CONF=" + d + "/softhsm2.conf";
}

// Screenshots until the wizard's 720-pixel box shows (and the screen is no
// longer `before`: it follows the page a moment later), then keeps one.
test::Screenshot keep_screen(const test::Desktop& desktop, const std::string& name,
                             const std::vector<std::uint8_t>& before = {}) {
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 80 && (!shot || shot->widest_run(0xffffff) < 700 || shot->rgb == before);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    if (!shot) break;
  }
  EXPECT_TRUE(shot);
  if (!shot) return {};
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / name;
  shot->save_png(artifact);
  EXPECT_GE(shot->widest_run(0xffffff), 700) << "no wizard on the screen; see " << artifact;
  EXPECT_NE(shot->rgb, before) << "the screen did not change; see " << artifact;
  return *shot;
}

TEST(SignatureWindow, WizardDrawsOnItsPadAndReadsARegisteredToken) {
  for (const char* program : {"softhsm2-util", "pkcs11-tool", "openssl"})
    ASSERT_TRUE(quira::testing::require_program(program));
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "contract.pdf";
  std::ofstream(file, std::ios::binary) << contract_page_pdf();
  std::vector<std::string> env = desktop.environment();
  env.push_back(make_token(desktop.root() / "token"));
  // The program's XDG_CONFIG_HOME is the desktop's config folder: the module is registered there.
  fs::create_directories(desktop.root() / "config" / "pkcs11" / "modules");
  std::ofstream(desktop.root() / "config" / "pkcs11" / "modules" / "velora-test-token.module")
      << "module: " << kSoftHsm << "\n";
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, env, log);
  ASSERT_TRUE(velora.started());

  const std::string window = "Velora";
  ASSERT_TRUE(desktop.click(window, "Forms")) << desktop.controls(window) << test::read_text(log);
  ASSERT_TRUE(desktop.click(window, "Signature Wizard")) << desktop.controls(window);
  ASSERT_TRUE(desktop.click(window, "Draw")) << desktop.controls(window);
  ASSERT_TRUE(desktop.drag(window, "Signature drawing pad", {-200, 10}, {180, -30}))
      << desktop.controls(window);
  ASSERT_TRUE(desktop.shows(window, "Save signature for future use")) << "the stroke did not reach the pad\n"
                                                                      << desktop.controls(window);
  const test::Screenshot draw = keep_screen(desktop, "signature-window-draw.png");

  ASSERT_TRUE(desktop.click(window, "Digital ID")) << desktop.controls(window);
  // The token's one certificate, chosen on load.
  ASSERT_TRUE(desktop.shows(window, "Ann Token")) << desktop.controls(window) << test::read_text(log);
  // Past the draw screen and the moment the token is still being read.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  keep_screen(desktop, "signature-window-digital-id.png", draw.rgb);
}

}  // namespace
}  // namespace quira::app::shell

#endif
