// Sign-ins on a private session bus with an unlocked gnome-keyring, against
// velora-fake-cloud: through velora-ipc the tokens land in the keyring
// (read back with secret-tool) and nowhere else, neither in a file of the
// data and configuration folders nor in velora-ipc's answers or log; and a
// waiting sign-in holds no runtime worker. The first binds port 38473, so
// ctest runs these under a resource lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include <thread>

#include "cloud/http_client.h"
#include "commands/registry.h"
#include "ipc/dispatcher.h"
#include "ipc/runtime.h"
#include "session/app_state.h"
#include "session/base64.h"
#include "session/session_fixtures.h"
#include "settings/settings.h"
#include "settings/settings_env.h"
#include "support/fake_cloud_child.h"
#include "support/ipc_child.h"
#include "support/ipc_harness.h"
#include "support/keyring_session.h"

namespace quira::app::testing {
namespace {

namespace t = quira::testing;
// Set for the second run of this binary and read at the top of the tests below. When it is present
// a test runs its body, otherwise it launches itself again inside a session. Without the mark that
// launch would repeat without end.
constexpr const char* kInsideCloudKeyringSession = "QUIRA_CLOUD_KEYRING_SESSION";

// Standard error is dropped, so a name the keyring does not hold gives an empty string. The check
// after logout relies on that.
std::string secret_tool(const std::string& name) {
  return t::run_command("secret-tool lookup name " + name + " 2>/dev/null").output;
}

// Every file under the folder whose bytes hold the text.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::string> found;
  // With the error code overloads a folder that is missing or cannot be opened gives an empty list
  // instead of an exception. An empty result therefore proves something only where the folder is
  // known to exist.
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file() && t::read_file(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

// Runs in the process inside the session. Everything the child reads from its environment and from
// the configuration folder has to be in place before IpcChild is constructed, since a child
// process takes its environment when it starts.
void signed_in_through_velora_ipc() {
  FakeCloudChild cloud;
  const std::string home = std::getenv("HOME");
  // This path lies below the folder that XDG_CONFIG_HOME is pointed at further down.
  // QUIRA_CLOUD_ENDPOINTS was cleared by run_inside_a_session, so this test finds the endpoints
  // through the configuration folder, while the others name the file in that variable.
  const auto endpoints = std::filesystem::path(home) / "config" / "quira" / "cloud_endpoints.json";
  std::filesystem::create_directories(endpoints.parent_path());
  t::write_file(endpoints, nlohmann::json{{"google_auth_base", cloud.base()},
                                          {"google_token_base", cloud.base()},
                                          {"google_drive_base", cloud.base()},
                                          {"default_google_client_id", "keyring-test-client"}}
                               .dump());
  // Stands in for the browser: it receives the sign-in address as its first argument and passes it
  // to the fake cloud's open mode, so the sign-in completes without a user.
  const auto opener = std::filesystem::path(home) / "browser.sh";
  t::write_file(opener, "#!/bin/sh\nexec '" + std::string(VELORA_FAKE_CLOUD_PATH) + "' open \"$1\" >/dev/null 2>&1\n");
  // The script is run as a program, so the owner needs execute permission as well as read and
  // write.
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ::setenv("XDG_CONFIG_HOME", (std::filesystem::path(home) / "config").c_str(), 1);
  ::setenv("QUIRA_URL_OPENER", opener.c_str(), 1);

  const std::string log = home + "/velora-ipc.log";
  // Gathers the text of all three answers and is declared outside the inner scope, so that it can
  // be searched once the child is gone.
  std::string answers;
  {
    // The scope ends the child object before the log is read, so the log check also covers what is
    // written during logout and shutdown.
    IpcChild ipc(log);
    const auto login = ipc.call(1, "cloud_auth_login", {{"provider", "google"}});
    answers += login.dump();
    // Later checks mean nothing without a sign-in. ASSERT leaves this function at once and prints
    // the answer.
    ASSERT_EQ(login["ok"]["google_connected"], true) << login.dump();
    const auto status = ipc.call(2, "get_cloud_auth_status");
    answers += status.dump();
    EXPECT_EQ(status["ok"]["google_connected"], true);
    EXPECT_EQ(secret_tool("cloud.google.access_token"), "fake-access-1");
    EXPECT_EQ(secret_tool("cloud.google.refresh_token"), "fake-refresh-1");
    const auto token_file = settings::app_data_dir() / "cloud_tokens.json";
    // The file must exist with mode 0600. A missing file would report unknown permissions, which
    // masked with perms::all give 07777, so the comparison fails then too. The scan below shows
    // that this file holds no token text.
    EXPECT_EQ(std::filesystem::status(token_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Prefixes without the final number also match a token issued later, such as one from a
    // renewal.
    for (const std::string secret : {"fake-access-", "fake-refresh-"}) {
      EXPECT_EQ(files_holding(settings::app_data_dir(), secret), std::vector<std::string>{});
      EXPECT_EQ(files_holding(std::filesystem::path(home) / "config", secret), std::vector<std::string>{});
    }
    answers += ipc.call(3, "cloud_auth_logout", {{"provider", "google"}}).dump();
  }
  // Logout has to remove the entry from the keyring, not just change the reported status.
  EXPECT_EQ(secret_tool("cloud.google.access_token"), "");
  for (const std::string secret : {"fake-access-", "fake-refresh-"}) {
    EXPECT_EQ(answers.find(secret), std::string::npos) << answers;
    EXPECT_EQ(t::read_file(log).find(secret), std::string::npos);
  }
}

// A cloud document's whole round through velora-ipc and the keyring: sign
// in, list, open, save over the cloud file: what an outside check drives.
void cloud_document_through_velora_ipc() {
  FakeCloudChild cloud;
  const std::string home = std::getenv("HOME");
  // The file is named directly through QUIRA_CLOUD_ENDPOINTS here, so its place below the home
  // folder does not matter.
  const auto endpoints = std::filesystem::path(home) / "endpoints.json";
  t::write_file(endpoints, nlohmann::json{{"google_auth_base", cloud.base()},
                                          {"google_token_base", cloud.base()},
                                          {"google_drive_base", cloud.base()},
                                          {"default_google_client_id", "keyring-test-client"}}
                               .dump());
  ::setenv("QUIRA_CLOUD_ENDPOINTS", endpoints.c_str(), 1);
  const auto opener = std::filesystem::path(home) / "browser.sh";
  t::write_file(opener, "#!/bin/sh\nexec '" + std::string(VELORA_FAKE_CLOUD_PATH) + "' open \"$1\" >/dev/null 2>&1\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ::setenv("QUIRA_URL_OPENER", opener.c_str(), 1);
  const Bytes pdf = pdf_bytes(1);
  // Puts the document into the fake cloud over plain HTTP, without velora-ipc. Its id and modified
  // time are thus known in advance and can be compared with what the list and open commands
  // report.
  http::Request put;
  put.method = "POST";
  put.url = cloud.base() + "/fake/files";
  put.headers = {{"Content-Type", "application/json"}};
  put.body = nlohmann::json{{"provider", "google"},
                            {"id", "g1"},
                            {"name", "f.pdf"},
                            {"content_base64", base64_encode(pdf)},
                            {"modified", 1'700'000'000}}
                 .dump();
  // The list, open and save steps all need this file, so the test stops here if the fake did not
  // take it.
  ASSERT_EQ(http::send(put).status, 200);

  // Started after both variables are set, because the child inherits them at this point.
  IpcChild ipc;
  ASSERT_EQ(ipc.call(1, "cloud_auth_login", {{"provider", "google"}})["ok"]["google_connected"], true);
  const auto listed = ipc.call(2, "cloud_list_pdfs", {{"provider", "google"}});
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["modified"], 1'700'000'000);
  const auto opened = ipc.call(3, "cloud_open_pdf", {{"provider", "google"}, {"fileId", "g1"}, {"fileName", "f.pdf"}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  // Opening records the cloud file's modified time as the source of the document. The save below
  // is expected to move this value forward.
  EXPECT_EQ(ipc.call(4, "get_cloud_source")["ok"]["remote_modified"], 1'700'000'000);
  // The answer says that the upload is under way, not that it is done, which is why the result has
  // to be polled for.
  EXPECT_EQ(ipc.call(5, "cloud_save_pdf")["ok"]["message"], "Uploading to Google Drive: f.pdf\u2026");
  nlohmann::json source;
  // Call ids go on from the five used above. Up to 1994 polls with 5 ms pauses give the upload
  // roughly ten seconds, plus the time of the calls themselves.
  for (int i = 6; i < 2000; ++i) {
    source = ipc.call(i, "get_cloud_source")["ok"];
    if (source["remote_modified"] != 1'700'000'000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // If the polling ran out, source still holds 1,700,000,000 and this comparison fails, so a
  // timeout needs no check of its own.
  EXPECT_GT(source["remote_modified"].get<std::int64_t>(), 1'700'000'000);
}

// Hands a command to the dispatcher and does not wait for its answer. The caller waits on pending
// instead, which lets a test have several commands open at once.
void start(ipc::Dispatcher& dispatcher, PendingCall& pending, const std::string& command, const std::string& args) {
  ipc::Call call;
  call.command = command;
  call.payload = ipc::Payload::json(args);
  call.reply = pending.reply();
  dispatcher.handle(std::move(call));
}

// Writes a shell script its owner can run. The path is returned so that the call can be nested in
// the setting of an environment variable.
std::filesystem::path script(const std::filesystem::path& path, const std::string& body) {
  t::write_file(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Uses a dispatcher in this process rather than a velora-ipc child, so that the test can choose
// the size of the runtime and change the opener between two sign-ins.
void waiting_sign_in_holds_no_worker() {
  // Inside the session already: its bus must stay in the environment.
  FakeCloudChild cloud;
  const std::filesystem::path root = std::getenv("HOME");
  const auto set = [](const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); };
  const auto endpoints = root / "endpoints.json";
  t::write_file(endpoints, nlohmann::json{{"microsoft_login_base", cloud.base()},
                                          {"microsoft_graph_base", cloud.base()},
                                          {"default_microsoft_client_id", "m-client"}}
                               .dump());
  set("QUIRA_CLOUD_ENDPOINTS", endpoints.string());
  // The first opener just creates this file and exits. The file tells the test that the browser
  // step was reached, and as nobody follows the address the sign-in stays waiting.
  const auto opened = root / "opened";
  set("QUIRA_URL_OPENER", script(root / "idle.sh", "touch '" + opened.string() + "'").string());

  // Declared before the dispatcher, which keeps a pointer to it, so it is destroyed after the
  // dispatcher.
  ipc::Runtime runtime(1, 1);
  ipc::AppHandle app;
  ipc::Dispatcher dispatcher(app, std::make_shared<AppState>(), commands::table(), &runtime);
  PendingCall waiting;
  start(dispatcher, waiting, "cloud_auth_login", R"({"provider":"onedrive"})");
  // Waits up to about ten seconds (2000 times 5 ms) for the opener to run. Sending render_page
  // earlier could let it finish before the sign-in was waiting, and the test would then prove
  // nothing.
  for (int i = 0; i < 2000 && !std::filesystem::exists(opened); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(std::filesystem::exists(opened)) << "the sign-in never opened its browser";

  PendingCall render;
  start(dispatcher, render, "render_page", R"({"pageIndex":0,"dpi":72})");
  // What counts is that an answer arrives; whether it is a page or an error is not checked.
  ASSERT_TRUE(render.wait()) << "the one worker is free while the sign-in waits";
  // A timeout of zero just looks without blocking. The first sign-in must still be open here,
  // otherwise the render answer came from a worker that was free anyway.
  EXPECT_FALSE(waiting.wait(std::chrono::milliseconds(0)));

  set("QUIRA_URL_OPENER",
           script(root / "browser.sh",
                  "exec '" + std::string(VELORA_FAKE_CLOUD_PATH) + "' open \"$1\" >/dev/null 2>&1")
               .string());
  // The opener has been replaced by one that completes the sign-in, so this call can succeed where
  // the first one could not.
  PendingCall newer;
  start(dispatcher, newer, "cloud_auth_login", R"({"provider":"onedrive"})");
  const auto signed_in = newer.wait();
  ASSERT_TRUE(signed_in);
  EXPECT_TRUE(signed_in->ok) << signed_in->text;
  EXPECT_EQ(nlohmann::json::parse(signed_in->text)["onedrive_connected"], true);
  // The newer sign-in must also give the older caller an answer, as an error with its own text,
  // instead of leaving it without a reply.
  const auto cancelled = waiting.wait();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->ok);
  EXPECT_EQ(cancelled->text, "OAuth sign-in was cancelled by a newer sign-in.");

  PendingCall status;
  start(dispatcher, status, "get_cloud_auth_status", "{}");
  // The cancelled sign-in must not undo the connection made by the newer one.
  EXPECT_EQ(nlohmann::json::parse(status.wait()->text)["onedrive_connected"], true);
  PendingCall bad;
  start(dispatcher, bad, "cloud_auth_logout", R"({"provider":"x"})");
  EXPECT_EQ(bad.wait()->text, "Unknown cloud provider: x");
}

// Runs this test binary again, for one test, inside a private session bus
// with an unlocked keyring.
void run_inside_a_session(const std::string& test) {
  // Ends the helper before any session is started if secret-tool is not available, since the
  // keyring could not be read back.
  ASSERT_TRUE(t::require_program("secret-tool"));
  SettingsEnv env;
  env.set(kInsideCloudKeyringSession, "1");
  // Endpoints or client ids from the developer's own environment could take the place of the
  // values the tests write to their files, so these variables are cleared for the inner run.
  env.set("QUIRA_CLOUD_ENDPOINTS", std::nullopt);
  for (const char* name : {"QUIRA_GOOGLE_CLIENT_ID", "QUIRA_GOOGLE_CLIENT_SECRET", "QUIRA_MICROSOFT_CLIENT_ID"})
    env.set(name, std::nullopt);
  // The argument has to match the name in TEST exactly, as it selects the test to run:
  // "AWaitingSignInHoldsNoWorker" becomes "CloudKeyring.AWaitingSignInHoldsNoWorker".
  run_in_keyring_session("CloudKeyring." + test);
}

TEST(CloudKeyring, SignInThroughVeloraIpcKeepsTokensInTheKeyringOnly) {
  // Inner run: do the work and return, so that the launch below is reached in the outer run alone.
  if (std::getenv(kInsideCloudKeyringSession) != nullptr) {
    signed_in_through_velora_ipc();
    return;
  }
  run_inside_a_session("SignInThroughVeloraIpcKeepsTokensInTheKeyringOnly");
}

TEST(CloudKeyring, ACloudDocumentRoundThroughVeloraIpc) {
  // The same two roles as in the test above, chosen by the same variable.
  if (std::getenv(kInsideCloudKeyringSession) != nullptr) {
    cloud_document_through_velora_ipc();
    return;
  }
  run_inside_a_session("ACloudDocumentRoundThroughVeloraIpc");
}

// On a runtime of one worker: while a sign-in waits for the browser,
// another asynchronous command still answers, and a newer sign-in ends the
// waiting one.
TEST(CloudKeyring, AWaitingSignInHoldsNoWorker) {
  if (std::getenv(kInsideCloudKeyringSession) != nullptr) {
    waiting_sign_in_holds_no_worker();
    return;
  }
  run_inside_a_session("AWaitingSignInHoldsNoWorker");
}

}  // namespace
}  // namespace quira::app::testing
