// The bridge script's updater as a page uses it, run by node against a
// stand-in for the web view's message handler: the calls it posts, the
// progress events it hands to the install's handler, and none once that
// install has settled.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge_protocol.h"
#include "support/test_support.h"

namespace quira::app::shell {
namespace {

// Answers every call, delivers three progress events while the install
// runs and one more after it; prints what the page saw.
constexpr const char* kHarness = R"JS(
const posted = [];
const events = [];
let finishInstall;
globalThis.window = globalThis;
const deliver = (payload) => window.__QUIRA_SHELL_DELIVER__('shell:updater-progress', payload);
const answers = {
  'shell:event.listen': () => null,
  'shell:updater.check': () => ({ available: true, version: '0.3.18' }),
  'shell:updater.cancel': () => null,
};
window.webkit = { messageHandlers: { quira: { postMessage: (text) => {
  const { cmd } = JSON.parse(text);
  posted.push(cmd);
  if (cmd === 'shell:updater.download_and_install') {
    return new Promise((resolve) => { finishInstall = resolve; }).then(() => '{"ok":true,"value":null}');
  }
  return JSON.stringify({ ok: true, value: answers[cmd] ? answers[cmd]() : null });
} } } };
)JS";

constexpr const char* kPage = R"JS(
(async () => {
  const updater = window.__QUIRA_SHELL__.updater;
  const offer = await updater.check();
  const install = updater.downloadAndInstall((e) => events.push(e));
  while (!finishInstall) await new Promise((r) => setTimeout(r, 1));
  deliver({ event: 'Started', data: { contentLength: 10 } });
  deliver({ event: 'Progress', data: { chunkLength: 10 } });
  await updater.cancel();
  deliver({ event: 'Finished', data: {} });
  finishInstall();
  const settled = await install;
  deliver({ event: 'Progress', data: { chunkLength: 99 } });
  console.log(JSON.stringify({ offer, settled, posted, events }));
})().catch((e) => { console.log(JSON.stringify({ error: String(e) })); });
)JS";

TEST(BridgeProtocol, TheUpdaterPostsItsCallsAndForwardsProgressUntilTheInstallSettles) {
  ASSERT_TRUE(quira::testing::require_program("node"));
  quira::testing::TempDir dir;
  quira::testing::write_file(dir.file("page.js"),
                             std::string(kHarness) + std::string(bridge_script()) + kPage);
  const auto run = quira::testing::run_command("node '" + dir.file("page.js").string() + "'");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto seen = nlohmann::json::parse(run.output);
  ASSERT_FALSE(seen.contains("error")) << run.output;
  EXPECT_EQ(seen.at("offer").at("version"), "0.3.18");
  EXPECT_EQ(seen.at("settled"), nullptr);
  EXPECT_EQ(seen.at("posted"),
            (nlohmann::json{"shell:updater.check", "shell:event.listen", "shell:updater.download_and_install",
                            "shell:updater.cancel"}));
  EXPECT_EQ(seen.at("events"), nlohmann::json::parse(R"([
    {"event":"Started","data":{"contentLength":10}},
    {"event":"Progress","data":{"chunkLength":10}},
    {"event":"Finished","data":{}}])"));
}

}  // namespace
}  // namespace quira::app::shell
