// The cloud-storage commands: decode, call, encode.
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/client_config.h"
#include "cloud/drive.h"
#include "cloud/sign_in.h"
#include "cloud/token_store.h"
#include "commands/registry.h"
#include "commands/session_json.h"
#include "dms/dms_folders.h"
#include "recent/places.h"
#include "recent/recent_files.h"
#include "session/cloud_documents.h"

namespace quira::app::commands {

namespace {

// Stands in for an absent limit in both the cloud and the DMS listing; a limit that is given, even
// 0, is passed on unchanged.
constexpr std::uint64_t kDefaultListLimit = 50;

// Sign-ins, listings and downloads wait on the network for minutes: each
// on a thread of its own, which answers the call, so that no runtime
// worker and no window thread waits with it. A thread that ends abnormally
// answers `abnormal`.
ipc::Result answer_from_own_thread(ipc::Args& a, std::function<ipc::Json()> work, const char* abnormal) {
  // The reply is taken out of the call before the handler returns, since the thread answers later.
  // For the same reason work must own copies of its arguments and must not refer to `a`, and
  // `abnormal` must outlive the thread, as the string literals passed here do.
  auto reply = std::make_shared<ipc::Reply>(a.take_reply());
  std::thread([reply, work = std::move(work), abnormal] {
    // An exception that escapes a std::thread ends the whole process, so this catches everything.
    // Encoding sits inside the try as well, so a failure there also rejects the call.
    try {
      reply->resolve(ipc::ok_json(work()).json());
    } catch (const std::exception& e) {
      reply->reject(e.what());
    } catch (...) {
      reply->reject(abnormal);
    }
  }).detach();
  return ipc::Result::answered_elsewhere();
}

// Local changes moved aside by a download stay findable.
void remember_kept_copy(const std::optional<std::string>& kept) {
  // None means that the download moved nothing aside.
  if (!kept) return;
  recent::add_recent_file(recent::current_places(), *kept, std::filesystem::path(*kept).filename().string(),
                          recent::now_seconds());
}

// The provider is decoded before the thread starts, but the environment is built inside the work:
// reading the endpoint settings may throw, and there the error becomes the call's rejection.
ipc::Result cloud_auth_login(ipc::Args& a) {
  const auto provider = a.get<std::string>("provider");
  return answer_from_own_thread(
      a,
      [provider] {
        return cloud_oauth::to_json(cloud_oauth::login(cloud_oauth::CloudEnv::from_environment(), provider,
                                                       cloud_oauth::SignInHooks::from_environment()));
      },
      "OAuth sign-in failed unexpectedly.");
}

ipc::Result cloud_list_pdfs(ipc::Args& a) {
  const auto provider = a.get<std::string>("provider");
  // Stays optional all the way to list_pdfs, so no query remains distinct from an empty one.
  const auto query = a.get<std::optional<std::string>>("query");
  const auto limit = a.get<std::optional<std::uint64_t>>("limit").value_or(kDefaultListLimit);
  return answer_from_own_thread(
      a,
      [provider, query, limit] {
        return cloud_drive::to_json(
            cloud_drive::list_pdfs(cloud_oauth::CloudEnv::from_environment(), provider, query, limit));
      },
      "Listing cloud files failed unexpectedly.");
}

// The arguments that opening and downloading share, held by value so that the thread's closure can
// own a copy. An unset force is passed on as unset, not as false.
struct FileArgs {
  std::string provider, file_id, file_name;
  std::optional<bool> force;
};

FileArgs file_args(ipc::Args& a) {
  FileArgs f;
  f.provider = a.get<std::string>("provider");
  f.file_id = a.get<std::string>("fileId");
  f.file_name = a.get<std::string>("fileName");
  f.force = a.get<std::optional<bool>>("forceRefresh");
  return f;
}

ipc::Result cloud_open_pdf(ipc::Args& a) {
  // Captured by the closure below, because the work goes on after this handler has returned.
  auto state = a.state();
  const FileArgs f = file_args(a);
  return answer_from_own_thread(
      a,
      [state, f] {
        // The app:: is needed: unqualified, the name would find this handler, which hides the
        // session's function. The environment comes from the state here, not from from_environment
        // as in signing in and listing.
        CloudOpened opened = app::cloud_open_pdf(*state, state->cloud_env(), f.provider,
                                                 f.file_id, f.file_name, f.force);
        // Runs before the reply is resolved, so the recent entry exists by the time the caller
        // hears of the kept copy.
        remember_kept_copy(opened.kept_local_copy);
        return to_json(opened.info);
      },
      "Opening the cloud file failed unexpectedly.");
}

ipc::Result cloud_download_pdf(ipc::Args& a) {
  auto state = a.state();
  const FileArgs f = file_args(a);
  return answer_from_own_thread(
      a,
      [state, f] {
        const auto result = app::cloud_download_pdf(*state, state->cloud_env(), f.provider,
                                                    f.file_id, f.file_name, f.force);
        remember_kept_copy(result.kept_local_copy);
        return cloud_drive::to_json(result);
      },
      "Downloading the cloud file failed unexpectedly.");
}

}  // namespace

void bind_cloud_commands(ipc::CommandTable& t) {
  // The four commands bound by function name below answer from their own threads; those bound as
  // lambdas do their work inside the handler and answer on return.
  t.bind("get_cloud_oauth_config",
         [](ipc::Args&) { return ipc::ok_json(cloud_oauth::to_json(cloud_oauth::oauth_config())); });
  t.bind("get_cloud_auth_status", [](ipc::Args&) {
    return ipc::ok_json(cloud_oauth::to_json(cloud_oauth::auth_status(cloud_oauth::CloudEnv::from_environment())));
  });
  t.bind("cloud_auth_logout", [](ipc::Args& a) {
    cloud_oauth::logout(cloud_oauth::CloudEnv::from_environment(), a.get<std::string>("provider"));
    return ipc::ok();
  });
  t.bind("cloud_auth_login", cloud_auth_login);
  t.bind("cloud_list_pdfs", cloud_list_pdfs);
  t.bind("cloud_open_pdf", cloud_open_pdf);
  t.bind("cloud_download_pdf", cloud_download_pdf);
  t.bind("get_cloud_source", [](ipc::Args& a) {
    const auto source = get_cloud_source(*a.state());
    // A document without a cloud source is answered with null, not with an error.
    return ipc::ok_json(source ? cloud_drive::to_json(*source) : ipc::Json());
  });
  t.bind("list_dms_pdfs", [](ipc::Args& a) {
    const auto limit = a.get<std::optional<std::uint64_t>>("limit").value_or(kDefaultListLimit);
    return ipc::ok_json(dms::to_json(dms::list_dms_pdfs(limit)));
  });
  t.bind("cloud_save_pdf", [](ipc::Args& a) {
    auto state = a.state();
    // Overwriting has to be asked for: an absent flag counts as false.
    const bool overwrite = a.get<std::optional<bool>>("overwrite").value_or(false);
    return ipc::ok_json(cloud_drive::to_json(cloud_save_pdf(a.app(), state, overwrite)));
  });
}

}  // namespace quira::app::commands
