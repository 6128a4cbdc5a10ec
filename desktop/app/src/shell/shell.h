// The desktop shell as start-up sees it, independent of the platform: a
// builder that takes the facilities, the set-up step, the command handler
// and the application context, and the running application's handle (events
// to the page, exit, restart). The Linux implementation is GTK + WebKitGTK
// (gtk_shell.cpp); another platform's shell implements these declarations.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ipc/call.h"
#include "pdf/object.h"
#include "shell/app_context.h"

namespace quira::app::shell {

// Handles one call of an application command from the page: true when the
// name is a command (the call is then answered through its reply), false
// when it is not (the handler has rejected it with "Command {} not found").
using CommandHandler = std::function<bool(ipc::Call)>;

enum class RunEventKind { Ready, ExitRequested, OpenedUrls };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;   // ExitRequested: none for a quit by the user
  std::vector<std::string> urls;  // OpenedUrls
};

class Shell;

// What commands and background jobs hold to reach the running shell; safe to
// copy and to use from any thread, and inert once the shell has gone.
class ShellHandle {
 public:
  ShellHandle() = default;
  explicit ShellHandle(std::weak_ptr<Shell> shell) : shell_(std::move(shell)) {}
  // Broadcasts an event with a JSON payload to every listener of the page.
  // False when the shell has gone.
  bool emit(const std::string& name, const std::string& payload_json) const;
  // Ends the event loop; the process then exits with the code.
  void exit(int code) const;
  // Ends the event loop and starts the program again.
  void restart() const;
  // The number of open web-view windows (main thread only).
  int open_window_count() const;
  // True for a file the user picked in this run's dialogs, or one inside a
  // picked folder; false once the shell has gone. Any thread.
  bool was_picked(const std::string& path) const;

 private:
  std::weak_ptr<Shell> shell_;
};

using HandoverCallback =
    std::function<void(const ShellHandle&, std::vector<std::string> args, std::string cwd)>;
// Images the page loads by address, kAppOrigin + kImagePathPrefix + {rest}:
// the source gets {rest} and answers once, from any thread, with the PNG or
// the text of why not. Called on the main thread.
using ImageAnswer = std::function<void(std::variant<Bytes, std::string>)>;
using ImageSource = std::function<void(std::string rest, ImageAnswer answer)>;
inline constexpr std::string_view kImagePathPrefix = "/page-image/";
using SetupStep = std::function<std::optional<std::string>(const ShellHandle&)>;  // an error, or none
// Returns true to hold an exit request back; ignored for other events.
using RunEventHandler = std::function<bool(const ShellHandle&, const RunEvent&)>;

struct ShellBuilder {
  // The facilities, in the order start-up registers them.
  ShellBuilder& single_instance(HandoverCallback callback);
  ShellBuilder& file_dialogs();
  ShellBuilder& opener();
  ShellBuilder& file_reading();
  ShellBuilder& updater();
  ShellBuilder& process();
  ShellBuilder& images(ImageSource source);
  ShellBuilder& setup(SetupStep step);
  ShellBuilder& commands(CommandHandler handler);

  HandoverCallback handover;
  bool dialogs = false, open_with_system = false, read_picked = false, self_update = false,
       process_control = false;
  ImageSource image_source;
  SetupStep setup_step;
  CommandHandler command_handler;
};

// Builds the application; a second launch hands its command line over to
// the running instance here and the process exits with its status. Throws
// std::runtime_error when the shell cannot start.
std::shared_ptr<Shell> build_shell(ShellBuilder builder, AppContext context, int argc, char** argv);

// Runs the event loop until an exit goes ahead; returns the exit code. A
// restart asked for re-executes the program and does not return.
int run_shell(const std::shared_ptr<Shell>& shell, RunEventHandler on_event);

}  // namespace quira::app::shell
