// The self-updater against a manifest and package served on 127.0.0.1:
// velora-update's check and install records, progress chunks that add up
// with and without a Content-Length, a refused package that leaves the
// program byte for byte, a program the user may not replace, a replacement
// no reader sees half done, and a download stopped by its cancel.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "session/base64.h"
#include "support/loopback_server.h"
#include "support/test_support.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/update_service.h"
#include "update/updater.h"

namespace quira::app::update {
namespace {

namespace fs = std::filesystem;
using quira::testing::TempDir;

// Keys and signatures have several lines; encoded, each fits into one command-line argument or one
// JSON string.
std::string base64_file(const fs::path& path) {
  return base64_encode(as_bytes(quira::testing::read_file(path)));
}

// The maker's side: two keys, a package signed for 0.3.18 on this platform,
// and a server for the manifest and three ways of sending the package.
class UpdateServer {
 public:
  // The manifest names the package at `route`, signed by the maker or by
  // another key; both fixed before the server answers anything.
  explicit UpdateServer(std::string route = "/pkg", bool signed_by_other = false)
      : route_(std::move(route)), signed_by_other_(signed_by_other) {
    // A constructor cannot use the ASSERT macros, which return from the function, so a missing
    // program is reported and the construction goes on.
    EXPECT_TRUE(quira::testing::require_program("minisign"));
    for (const char* key : {"maker", "other"})
      EXPECT_EQ(quira::testing::run_command(
                    fmt::format("minisign -G -f -W -p '{0}.pub' -s '{0}.key'", dir_.file(key).string()))
                    .exit_code,
                0);
    // Numbered lines make the stretches of the package differ, so a lost or swapped chunk changes
    // the content. The loop stops at 300,002 bytes, several times the size of one served chunk.
    for (int i = 0; package_.size() < 300'000; ++i) package_ += fmt::format("new velora build, line {}\n", i);
    quira::testing::write_file(dir_.file("velora"), package_);
    signature_ = sign("maker");
    // Made over the same package with the same trusted comment, so that the key is the one thing
    // wrong with it.
    other_signature_ = sign("other");
    // Started last: its thread then sees every field as written.
    server_.emplace([this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }

  std::string endpoint() const { return server_->url("/downloads/releases/latest.json"); }
  std::string public_key() const { return base64_file(dir_.file("maker.pub")); }
  const std::string& package() const { return package_; }
  // Counted in the server's thread and read by the test, hence atomic.
  std::atomic<int> slow_chunks{0};

 private:
  std::string sign(const std::string& key) {
    const fs::path sig = dir_.file(key + ".minisig");
    const auto made = quira::testing::run_command(fmt::format(
        "minisign -S -s '{}' -m '{}' -x '{}' -t 'velora 0.3.18 {}'", dir_.file(key + ".key").string(),
        dir_.file("velora").string(), sig.string(), current_platform()));
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return base64_file(sig);
  }

  // Runs in the server's threads. Apart from slow_chunks it reads fields that no longer change
  // once the constructor has ended, so it needs no lock.
  void answer(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/downloads/releases/latest.json") {
      const nlohmann::json manifest{{"version", "0.3.18"},
                                    {"notes", "Faster pages"},
                                    {"pub_date", "2026-12-01T10:00:00Z"},
                                    {"platforms",
                                     {{std::string(current_platform()),
                                       {{"url", server_->url(route_)},
                                        {"signature", signed_by_other_ ? other_signature_ : signature_}}}}}};
      res.set_content(manifest.dump(), "application/json");
    } else if (req.path == "/pkg") {
      // A body set as a whole is sent with its Content-Length; the two chunked routes below send
      // none.
      res.set_content(package_, "application/octet-stream");
    } else if (req.path == "/pkg-chunked") {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            // offset is the number of bytes sent so far. For 300,002 bytes the provider sends four
            // pieces of 65,536 and a last one of 37,858.
            const std::size_t n = std::min<std::size_t>(64 * 1024, package_.size() - offset);
            sink.write(package_.data() + offset, n);
            // done() ends the body; without it the provider would be asked for more.
            if (offset + n == package_.size()) sink.done();
            return true;
          });
    } else if (req.path == "/pkg-slow") {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t, httplib::DataSink& sink) {
                                         // Returning false breaks off the response. At 50 ms a
                                         // piece, a client that does not cancel is cut off after
                                         // about ten seconds instead of keeping the test waiting.
                                         if (++slow_chunks > 200) return false;  // never the whole package
                                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                         // write() reports false once the client has gone, which
                                         // ends the response and with it the counting.
                                         return sink.write(package_.data(), 100);
                                       });
    } else {
      res.status = 404;
    }
  }

  const std::string route_;
  const bool signed_by_other_;
  TempDir dir_;
  std::string package_;
  std::string signature_, other_signature_;
  // Declared last and so destroyed first: its thread has ended before the fields that answer()
  // reads are destroyed. It is optional so that the constructor can start it after its other work.
  std::optional<app::testing::LoopbackServer> server_;
};

std::vector<nlohmann::json> records(const std::string& output) {
  // One JSON value per line. A line that is not JSON makes parse() throw, so stray output fails
  // the test.
  std::vector<nlohmann::json> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

quira::testing::CommandResult velora_update(const UpdateServer& server, const std::string& current,
                                            const fs::path& target, const std::string& action) {
  // Runs the real program and waits for it to end. The target need not exist for a check, as the
  // first test shows.
  return quira::testing::run_command(
      fmt::format("'{}' --endpoint '{}' --public-key '{}' --current {} --target '{}' {}", VELORA_UPDATE_PATH,
                  server.endpoint(), server.public_key(), current, target.string(), action));
}

TEST(Updater, CheckOffersOnlyANewerVersion) {
  UpdateServer server;
  TempDir dir;
  const auto offered = velora_update(server, "0.3.17", dir.file("velora"), "check");
  ASSERT_EQ(offered.exit_code, 0) << offered.output;
  const auto record = records(offered.output).at(0);
  EXPECT_EQ(record.at("available"), true);
  EXPECT_EQ(record.at("currentVersion"), "0.3.17");
  EXPECT_EQ(record.at("version"), "0.3.18");
  EXPECT_EQ(record.at("date"), "2026-12-01T10:00:00Z");
  EXPECT_EQ(record.at("body"), "Faster pages");
  // rawJson is the manifest as a string inside the record, so it has to be parsed a second time.
  EXPECT_EQ(nlohmann::json::parse(record.at("rawJson").get<std::string>()).at("version"), "0.3.18");
  // An equal and a higher running version both give the record null instead of an object that says
  // no.
  for (const char* current : {"0.3.18", "1.0.0"})
    EXPECT_EQ(records(velora_update(server, current, dir.file("velora"), "check").output).at(0), nullptr)
        << current;

  // Without a key the updater is off: no request reaches the server.
  UpdaterSettings off{{server.endpoint()}, "", "0.3.17"};
  EXPECT_FALSE(check_for_update(off).has_value());
}

TEST(Updater, InstallReportsChunksThatAddUpAndReplacesTheTarget) {
  for (const char* route : {"/pkg", "/pkg-chunked"}) {
    SCOPED_TRACE(route);
    const UpdateServer server(route);
    TempDir dir;
    quira::testing::write_file(dir.file("velora"), "old program");
    const auto run = velora_update(server, "0.3.17", dir.file("velora"), "install");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto events = records(run.output);
    // At least Started, one Progress, Finished and the installed record.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().at("event"), "Started");
    const bool sized = std::string(route) == "/pkg";
    // With no Content-Length the size is unknown, and Started then leaves out its data altogether
    // instead of giving a zero.
    EXPECT_EQ(events.front().contains("data"), sized);
    if (sized) {
      EXPECT_EQ(events.front().at("data").at("contentLength"), server.package().size());
    }
    std::size_t sum = 0;
    // Skips Started at the front and the two closing records at the end: of six records, those at
    // 1, 2 and 3 are progress.
    for (std::size_t i = 1; i + 2 < events.size(); ++i) {
      EXPECT_EQ(events[i].at("event"), "Progress");
      sum += events[i].at("data").at("chunkLength").get<std::size_t>();
    }
    // The chunk lengths are increments, not running totals, so their sum is the size of the
    // package.
    EXPECT_EQ(sum, server.package().size());
    EXPECT_EQ(events[events.size() - 2],
              (nlohmann::json{{"event", "Finished"}, {"data", nlohmann::json::object()}}));
    EXPECT_EQ(events.back(), (nlohmann::json{{"installed", "0.3.18"}}));
    EXPECT_EQ(quira::testing::read_file(dir.file("velora")), server.package());
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("velora").c_str(), &info), 0);
    // The mask drops the file type bits. The installed program must be executable, though the file
    // it replaced was written as plain data.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // The target is the one entry left in the folder, so no temporary file stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

TEST(Updater, ARefusedPackageLeavesTheProgramByteForByte) {
  // Signed with the other key, while velora_update() passes the maker's public key.
  const UpdateServer server("/pkg", true);
  TempDir dir;
  quira::testing::write_file(dir.file("velora"), "old program");
  const auto run = velora_update(server, "0.3.17", dir.file("velora"), "install");
  EXPECT_EQ(run.exit_code, 1);
  // The error is the last record, after those of the download that came before the refusal.
  EXPECT_EQ(records(run.output).back(),
            (nlohmann::json{{"error", "The update was signed with another key"}}));
  EXPECT_EQ(quira::testing::read_file(dir.file("velora")), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A program this user may not replace, as a package manager's copy in a
// folder of root's: as root (where every write is allowed) velora-update
// runs as the unprivileged user nobody against a folder of root's; as
// anyone else, against a folder of its own without write permission.
TEST(Updater, AnInstallationTheUserCannotWriteIsLeftToItsPackageManager) {
  const UpdateServer server;
  TempDir dir;
  // The target has a folder of its own, apart from the copied program, so that the folder's
  // permissions and its count of entries concern the target alone.
  const fs::path system = dir.file("system");
  fs::create_directory(system);
  quira::testing::write_file(system / "velora", "old program");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_TRUE(quira::testing::require_program("setpriv"));
  }
  // nobody passes through the test's folders, but writes in none of them;
  // its own copy of the program runs wherever the build tree lies.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path program = dir.file("velora-update");
  fs::copy_file(VELORA_UPDATE_PATH, program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // Others may enter and list the folder but not write in it, which is enough to stop nobody when
  // the test runs as root.
  fs::permissions(system, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // Without root the test owns the folder, so the owner's write permission has to go as well.
  // Replacing a file by renaming needs write permission on its folder, not on the file.
  if (!root) fs::permissions(system, fs::perms::owner_write, fs::perm_options::remove);
  // --clear-groups drops the groups inherited from root, which could otherwise still grant access.
  const auto run = quira::testing::run_command(
      fmt::format("{}'{}' --endpoint '{}' --public-key '{}' --current 0.3.17 --target '{}' install",
                  root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "", program.string(),
                  server.endpoint(), server.public_key(), (system / "velora").string()));
  // Given back before an assertion can leave the test, since nothing in a folder without write
  // permission can be deleted.
  fs::permissions(system, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(run.exit_code, 1) << run.output;
  const auto out = records(run.output);
  ASSERT_FALSE(out.empty()) << run.output;
  EXPECT_EQ(out.front().at("event"), "Started") << "refused after the download and its check";
  EXPECT_EQ(
      out.back(),
      (nlohmann::json{
          {"error", "This installation is managed by the system; update it with its package manager."}}));
  EXPECT_EQ(quira::testing::read_file(system / "velora"), "old program");
  // Neither a partial download nor a temporary file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(system), fs::directory_iterator()), 1);
}

TEST(Updater, AReaderSeesTheOldProgramOrTheNewNeverAMix) {
  TempDir dir;
  // Each content repeats one letter and both have the same length, so a half-written file shows as
  // a mix of letters or a shorter text.
  const std::string old_bytes(200'000, 'o'), new_bytes(200'000, 'n');
  quira::testing::write_file(dir.file("velora"), old_bytes);
  std::atomic<bool> done{false};
  // Plain counters are enough: the reader alone writes them, and the test reads them after join().
  std::size_t reads = 0, mixed = 0;
  std::thread reader([&] {
    while (!done) {
      const std::string seen = quira::testing::read_file(dir.file("velora"));
      ++reads;
      // An empty or cut-off read counts as mixed too, as it equals neither content.
      if (seen != old_bytes && seen != new_bytes) ++mixed;
    }
  });
  // Even rounds install the new bytes and odd ones the old, so each round changes the content and
  // the last leaves the old.
  for (int i = 0; i < 40; ++i) install_package(dir.file("velora"), as_bytes(i % 2 ? old_bytes : new_bytes));
  done = true;
  reader.join();
  // Without a single read, the zero below would prove nothing.
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(mixed, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Updater, CancelStopsTheDownloadAndChangesNothing) {
  const UpdateServer server("/pkg-slow");
  TempDir dir;
  quira::testing::write_file(dir.file("velora"), "old program");
  const UpdaterSettings settings{{server.endpoint()}, server.public_key(), "0.3.17"};
  // The check succeeds, since the manifest and its signature are in order; the package sent by
  // this route is what never becomes complete.
  const auto offer = check_for_update(settings);
  ASSERT_TRUE(offer.has_value());
  std::atomic<bool> cancel{false};
  std::size_t progress_events = 0;
  try {
    download_and_install(
        settings, *offer, dir.file("velora"),
        [&](const DownloadEvent& e) {
          // The flag is raised from inside the second progress event, when the download is
          // certainly under way. Other kinds of event are not counted.
          if (e.kind == DownloadEvent::Kind::Progress && ++progress_events == 2) cancel = true;
        },
        &cancel);
    // Reached when the call returns normally; without it a cancel that was ignored would pass
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const UpdateError& e) {
    EXPECT_STREQ(e.what(), "Update cancelled");
  }
  // Fewer than 200 pieces means that the cancel ended the download and not the route's own limit.
  EXPECT_LT(server.slow_chunks.load(), 200);
  EXPECT_EQ(quira::testing::read_file(dir.file("velora")), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// What a page's promise settles with: {true, value} or {false, error}.
struct Settled {
  bool ok = false;
  std::string text;
};

// Turns a Reply into something a test can block on. The callbacks hold a pointer to this object,
// so it must stay in place until the answer has come. A promise takes one value, so a second
// answer would throw.
struct PageCall {
  std::promise<Settled> promise;
  ipc::Reply reply() {
    return ipc::Reply(
        [this](std::string value) {
          promise.set_value({true, std::move(value)});
        },
        [this](std::string error) {
          promise.set_value({false, std::move(error)});
        });
  }
  // A promise gives out its future once, so this can be called once for each PageCall.
  Settled settled() { return promise.get_future().get(); }
};

// The events one install sent, in order.
struct EventLog {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  UpdateService::EventSink sink() {
    return [this](const std::string& event) {
      std::lock_guard lock(mutex);
      events.push_back(nlohmann::json::parse(event));
    };
  }
};

TEST(UpdateService, CheckResolvesTheRecordOrNull) {
  UpdateServer server;
  TempDir dir;
  for (const auto& [current, offered] : std::initializer_list<std::pair<const char*, bool>>{
           {"0.3.17", true}, {"0.3.18", false}, {"1.0.0", false}}) {
    SCOPED_TRACE(current);
    // Each round builds a new service, as the running version is fixed when it is constructed.
    UpdateService service({{server.endpoint()}, server.public_key(), current}, dir.file("velora"));
    PageCall call;
    service.check(call.reply());
    const Settled result = call.settled();
    ASSERT_TRUE(result.ok) << result.text;
    const auto record = nlohmann::json::parse(result.text);
    if (!offered) {
      // Nothing to offer is a successful answer with the value null, not an error.
      EXPECT_EQ(record, nullptr);
      continue;
    }
    EXPECT_EQ(record.at("available"), true);
    EXPECT_EQ(record.at("currentVersion"), "0.3.17");
    EXPECT_EQ(record.at("version"), "0.3.18");
    EXPECT_EQ(record.at("body"), "Faster pages");
  }
  // Off without a key, the check fails and says so (never "up to date"); an
  // unreachable manifest is the check's error.
  UpdateService off({{server.endpoint()}, "", "0.3.17"}, dir.file("velora"));
  PageCall off_call;
  off.check(off_call.reply());
  const Settled off_result = off_call.settled();
  EXPECT_FALSE(off_result.ok);
  // Here the service differs from check_for_update(), which returns no offer for the same empty
  // key.
  EXPECT_EQ(off_result.text, "Updates are not enabled in this build");
  // Port 1 stands for an address where no server listens. The rest of the message depends on the
  // network error, so the test compares its start alone.
  UpdateService unreachable(
      {{"http://127.0.0.1:1/downloads/releases/latest.json"}, server.public_key(), "0.3.17"},
      dir.file("velora"));
  PageCall failed;
  unreachable.check(failed.reply());
  const Settled error = failed.settled();
  EXPECT_FALSE(error.ok);
  EXPECT_TRUE(error.text.starts_with("Could not check for updates: ")) << error.text;
}

TEST(UpdateService, InstallSendsItsEventsAndResolvesOnceInPlace) {
  const UpdateServer server("/pkg-chunked");
  TempDir dir;
  quira::testing::write_file(dir.file("velora"), "old program");
  UpdateService service({{server.endpoint()}, server.public_key(), "0.3.17"}, dir.file("velora"));
  EventLog log;
  PageCall call;
  // Returns while the install goes on elsewhere; settled() is what waits for its end.
  service.download_and_install(call.reply(), log.sink());
  const Settled result = call.settled();
  ASSERT_TRUE(result.ok) << result.text;
  // The answer is JSON text, so a result without a value is the word null.
  EXPECT_EQ(result.text, "null");
  // The log is read without its mutex, which relies on the service sending its last event before
  // it replies.
  ASSERT_GE(log.events.size(), 3u);
  EXPECT_EQ(log.events.front(), (nlohmann::json{{"event", "Started"}}));
  std::size_t sum = 0;
  // One closing event is skipped here, not two as with velora-update: the service reports
  // completion through the reply instead of an installed record.
  for (std::size_t i = 1; i + 1 < log.events.size(); ++i) {
    EXPECT_EQ(log.events[i].at("event"), "Progress");
    sum += log.events[i].at("data").at("chunkLength").get<std::size_t>();
  }
  EXPECT_EQ(sum, server.package().size());
  EXPECT_EQ(log.events.back(), (nlohmann::json{{"event", "Finished"}, {"data", nlohmann::json::object()}}));
  EXPECT_EQ(quira::testing::read_file(dir.file("velora")), server.package());

  // Once installed, the running version's second check finds nothing:
  // resolved with null, no event, the program as it is.
  UpdateService current({{server.endpoint()}, server.public_key(), "0.3.18"}, dir.file("velora"));
  // Put back to the old content so that an unwanted install would show; the service above runs as
  // 0.3.18, the version on offer.
  quira::testing::write_file(dir.file("velora"), "old program");
  EventLog none;
  PageCall nothing;
  current.download_and_install(nothing.reply(), none.sink());
  EXPECT_EQ(nothing.settled().text, "null");
  EXPECT_TRUE(none.events.empty());
  EXPECT_EQ(quira::testing::read_file(dir.file("velora")), "old program");
}

TEST(UpdateService, CancelStopsTheInstallAndASecondOneIsRefusedMeanwhile) {
  const UpdateServer server("/pkg-slow");
  TempDir dir;
  quira::testing::write_file(dir.file("velora"), "old program");
  UpdateService service({{server.endpoint()}, server.public_key(), "0.3.17"}, dir.file("velora"));
  // Fulfilled by the first progress event, so the test goes on when the download is known to be
  // running.
  std::promise<void> downloading;
  // Progress comes many times, and setting a promise a second time would throw.
  std::once_flag once;
  PageCall call;
  service.download_and_install(call.reply(), [&](const std::string& event) {
    if (nlohmann::json::parse(event).at("event") == "Progress")
      std::call_once(once, [&] { downloading.set_value(); });
  });
  downloading.get_future().wait();
  PageCall second;
  // The refusal comes through the second call's own reply and leaves the first install running, as
  // its later "Update cancelled" shows.
  service.download_and_install(second.reply(), [](const std::string&) {});
  EXPECT_EQ(second.settled().text, "An update is already being installed");
  // The cancel belongs to the service and names no call; it reaches the install in progress.
  service.cancel();
  const Settled result = call.settled();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "Update cancelled");
  // The route would break off by itself at 200 pieces, so a lower count shows that the cancel did
  // it.
  EXPECT_LT(server.slow_chunks.load(), 200);
  EXPECT_EQ(quira::testing::read_file(dir.file("velora")), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // Settled, the service takes the next install at once, its cancel cleared.
  const UpdateServer whole("/pkg");
  UpdateService again({{whole.endpoint()}, whole.public_key(), "0.3.17"}, dir.file("velora"));
  // Nothing is running yet, so this cancel has nothing to stop, and the install that follows must
  // not take it as its own.
  again.cancel();
  PageCall first, next;
  again.download_and_install(first.reply(), [](const std::string&) {});
  ASSERT_EQ(first.settled().text, "null");
  // Started as soon as the first has settled, so the service must stop counting as busy before it
  // replies. It still goes by the version it was built with, 0.3.17, and therefore installs the
  // same package again.
  again.download_and_install(next.reply(), [](const std::string&) {});
  EXPECT_EQ(next.settled().text, "null");
  EXPECT_EQ(quira::testing::read_file(dir.file("velora")), whole.package());
}

}  // namespace
}  // namespace quira::app::update
