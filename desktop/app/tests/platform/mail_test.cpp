// Showing a file in the file manager: the FileManager1 service on a session
// bus of the test's own (a dbus-daemon it starts, and a service object
// served over GIO) gets the file's address, percent-encoded; with no
// service on the bus the folder goes to the URL opener instead.
#include "platform/mail.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "settings/settings_env.h"
#include "support/stand_in_programs.h"

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using quira::testing::read_file;
using quira::testing::write_file;

// Checks the two ways mail::reveal can show a file: a ShowItems call on the session bus, or the
// URL opener with the folder. PrivateBus starts a bus and learns its address, and FakeFileManager
// claims the file manager's name there and records what it is asked to show. The fixture puts a
// recording xdg-open first on the PATH. A test has to set DBUS_SESSION_BUS_ADDRESS before it calls
// reveal, and declares the bus ahead of the fake so that the bus ends last.
constexpr const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// A session bus of its own, ended with the object.
class PrivateBus {
 public:
  PrivateBus() {
    // With --fork the command started here ends once the daemon is running, so the daemon's
    // process id has to be read from the output: the address comes on the first line, the id on
    // the second.
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char line[512] = {};
    if (out && std::fgets(line, sizeof line, out)) address = std::string(line, std::strcspn(line, "\n"));
    if (out && std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    if (out) ::pclose(out);
  }
  ~PrivateBus() {
    // The id stays 0 if the daemon printed none, and kill with 0 would signal the test's own
    // process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  std::string address;

 private:
  pid_t pid_ = 0;
};

// The file manager's ShowItems on a bus, answered on a thread of its own;
// keeps the addresses it was asked to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    // Returns once the request for the name is settled. owns_ is written before started_ is set
    // under the lock, so owns_name can read it without locking.
    ready_.wait(lock, [this] { return started_; });
  }
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    // The thread uses this object's members until serve returns, so it must end before they are
    // destroyed.
    thread_.join();
  }
  bool owns_name() const { return owns_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<FakeFileManager*>(self);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is allocated here and freed below; the & strings are borrowed from parameters,
    // so push_back has to copy them.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard lock(manager->mutex_);
      while (g_variant_iter_loop(uris, "&s", &uri)) manager->shown_.push_back(uri);
    }
    g_variant_iter_free(uris);
    // Answered after the addresses are stored, so a caller that waits for the reply finds them in
    // shown().
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GIO delivers calls for an object to the context that was the thread's default when the
    // object was registered, so this comes first; the loop below then runs that context.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (bus && node) {
      // The object is registered before the name is claimed, so nobody can find the name without
      // the object behind it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owns_ = answer == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      // Set even when the bus or the name could not be had; otherwise the constructor would wait
      // for ever.
      started_ = true;
    }
    ready_.notify_all();
    if (owns_) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owns_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<std::string> shown_;
};

class Reveal : public ::testing::Test {
 protected:
  Reveal() {
    // Writes under a name of its own and then moves it into place, so opened() never reads a
    // half-written record.
    programs.program("xdg-open",
                     "printf '%s' \"$1\" > \"$D/opened.$$\"; mv \"$D/opened.$$\" \"$D/opened\"\n");
    env.set("PATH", programs.bin().string() + ":/usr/bin:/bin");
    env.set("QUIRA_URL_OPENER", std::nullopt);
    // The blank in the folder's name and the # in the file's name are there to be percent-encoded.
    fs::create_directories(dir.file("a b"));
    write_file(file, "%PDF-1.4\n");
  }
  std::string opened() const {
    const fs::path record = programs.record("opened");
    // The opener may still be running when reveal returns, so this waits up to 250 times 20 ms,
    // about five seconds; an empty string means no record came.
    for (int i = 0; i < 250 && !fs::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(record) ? read_file(record) : "";
  }

  StandInPrograms programs;
  SettingsEnv env;
  quira::testing::TempDir dir;
  // Built from dir, so it has to be declared after it.
  const fs::path file = dir.file("a b") / "signed #1.pdf";
};

TEST_F(Reveal, FileManagerOnTheSessionBusShowsTheFile) {
  ASSERT_TRUE(quira::testing::require_program("dbus-daemon"));
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
  FakeFileManager manager(bus.address);
  ASSERT_TRUE(manager.owns_name());
  EXPECT_TRUE(mail::reveal(file.string()));
  // The blank becomes %20 and # becomes %23, while the slashes stay as they are.
  EXPECT_EQ(manager.shown(),
            std::vector<std::string>{"file://" + dir.path().string() + "/a%20b/signed%20%231.pdf"});
  EXPECT_FALSE(fs::exists(programs.record("opened"))) << "no second way";
}

TEST_F(Reveal, WithoutFileManagerTheFolderIsOpened) {
  ASSERT_TRUE(quira::testing::require_program("dbus-daemon"));
  PrivateBus bus;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address);
  EXPECT_TRUE(mail::reveal(file.string()));
  // The opener gets the folder as a plain path, neither encoded nor with the file's name.
  EXPECT_EQ(opened(), (dir.path() / "a b").string());
}

}  // namespace
}  // namespace quira::app::testing
