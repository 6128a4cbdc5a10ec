// The program entry and the start-up order of the desktop application: the
// batch line first; then the shell's facilities, the shared state, the
// set-up step, the command handler, the application context built on a
// thread of its own, the application, and the event loop.
#include <malloc.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_cli.h"
#include "commands/registry.h"
#include "ipc/app_handle.h"
#include "ipc/dispatcher.h"
#include "ipc/runtime.h"
#include "pdf/text_string.h"
#include "render/parallel.h"
#include "session/app_state.h"
#include "session/file_open.h"
#include "session/page_image_queue.h"
#include "shell/context_thread.h"
#include "shell/shell.h"

namespace quira::app {

namespace {

constexpr int kStopStatus = 101;

// Files handed over by a command line (the first launch's or a second's)
// go to the session's file-open road.
void open_handed_over(const ipc::AppHandle& app, const std::vector<std::string>& args) {
  if (auto request = parse_cli_args(args)) dispatch_file_open(app, *std::move(request));
}

// A second launch's arguments, its program path first; its working
// directory is not used: paths go on as that launch received them.
shell::HandoverCallback handover(ipc::AppHandle app) {
  return [app](const shell::ShellHandle&, std::vector<std::string> launch, std::string) {
    if (!launch.empty()) launch.erase(launch.begin());
    open_handed_over(app, launch);
  };
}

shell::SetupStep setup(ipc::AppHandle app, std::vector<std::string> args) {
  return [app, args](const shell::ShellHandle&) -> std::optional<std::string> {
    if (const auto state = app.state()) attach_app_handle(*state, app);
    open_handed_over(app, args);
    return std::nullopt;
  };
}

// The page view's images by address, off the command thread: a dialog's
// command never waits behind a render.
shell::ImageSource page_images(std::shared_ptr<AppState> state) {
  auto queue = std::make_shared<PageImageQueue>(std::move(state));
  return [queue](std::string rest, shell::ImageAnswer answer) {
    auto request = parse_page_image_path(rest);
    if (!request) return answer(std::string("Not a page image: ") + rest);
    queue->request(*request, std::move(answer));
  };
}

// A quit by the user while a window is open is held back and announced; the
// interface answers with exit_app once unsaved work is dealt with.
shell::RunEventHandler on_run_event(ipc::AppHandle app) {
  return [app](const shell::ShellHandle& shell, const shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::ExitRequested) {
      if (event.exit_code || shell.open_window_count() == 0) return false;
      app.emit("app-quit-requested", "null");
      return true;
    }
    if (event.kind == shell::RunEventKind::OpenedUrls) {
      auto paths = paths_from_opened_urls(event.urls);
      if (!paths.empty()) dispatch_file_open(app, FileOpenPayload{"open", std::move(paths)});
    }
    return false;
  };
}

// Events and exits of the commands go to the running shell.
void connect(ipc::AppHandle& app, const shell::ShellHandle& shell) {
  app.set_sink([shell](std::string_view name, std::string_view payload) {
    shell.emit(std::string(name), std::string(payload));
  });
  app.set_exit_handler([shell](int status) { shell.exit(status); });
}

int start(int argc, char** argv) {
  if (batch_cli::try_run_batch_cli(argc, argv)) return 0;
  // Each thread that renders got an arena of its own, which kept a page's
  // canvases after the page was shown (some 50 MiB after fourteen pages).
  mallopt(M_ARENA_MAX, 2);
  // Renders run on the blocking pool; one spreads its bands over no more
  // threads than the pool has.
  renderer::set_thread_limit(ipc::Runtime::kDefaultBlockingThreads);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(quira::utf8_lossy(argv[i]));

  ipc::AppHandle app;
  shell::ShellBuilder builder;
  builder.single_instance(handover(app)).file_dialogs().opener().file_reading().updater().process();
  auto state = std::make_shared<AppState>();
  app.register_state(state);
  builder.images(page_images(state));
  builder.setup(setup(app, args));
  // Commands run off the event loop, one at a time in arrival order.
  auto dispatcher = std::make_shared<ipc::Dispatcher>(app, state, commands::table(), nullptr,
                                                      ipc::DispatchMode::CommandThread);
  builder.commands([dispatcher](ipc::Call call) { return dispatcher->handle(std::move(call)); });

  shell::AppContext context = shell::build_context_on_thread(shell::kContextThreadStack, quira::app::run::inner);
#ifdef QUIRA_UPDATE_OVERRIDES
  quira::app::run::apply_update_overrides_from_environment(context);
#endif
  std::shared_ptr<shell::Shell> window_shell;
  try {
    window_shell = shell::build_shell(std::move(builder), std::move(context), argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error running Velora Desktop: %s\n", e.what());
    return kStopStatus;
  }
  connect(app, shell::ShellHandle(window_shell));
  // A token module loads only from a list of installed ones or a pick of the user's.
  *lock_or_recover(state->picked_in_dialog) = [shell = shell::ShellHandle(window_shell)](const std::string& path) {
    return shell.was_picked(path);
  };
  return shell::run_shell(window_shell, on_run_event(app));
}

}  // namespace

}  // namespace quira::app

int main(int argc, char** argv) { return quira::app::start(argc, argv); }
