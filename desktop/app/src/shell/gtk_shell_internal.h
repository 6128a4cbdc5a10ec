// The GTK + WebKitGTK shell's own state, shared by its sources: the
// application, window and bridge (gtk_shell.cpp) and the facilities the page
// calls by "shell:" names (gtk_facilities.cpp) and the guards of the page
// (gtk_page_guards.cpp). Included by nothing else.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/picked_paths.h"
#include "shell/shell.h"
#include "shell/web_policy.h"
#include "update/update_service.h"

namespace quira::app::shell {

class Shell : public std::enable_shared_from_this<Shell> {
 public:
  ShellBuilder builder;
  AppContext context;
  std::string csp;
  std::vector<std::string> args;  // the process's own arguments, for a restart
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  RunEventHandler on_event;
  PickedPaths picked;
  std::unique_ptr<update::UpdateService> updater;  // with the builder's updater()
  int exit_code = 0;
  bool restart_requested = false;
  bool started = false;
  std::string shown_uri;  // the view's committed address; empty before the first load

  ShellHandle handle() { return ShellHandle(weak_from_this()); }
  bool page_is_ours() const;
  void deliver_event(const std::string& name, const std::string& payload_json);
  // An exit request as the run-event handler sees it; goes ahead unless held.
  void request_exit(std::optional<int> code);
  void run_facility(const FacilityName& facility, const std::string& name, const std::string& args_json,
                    ipc::Reply& responder);
  void run_updater(std::string_view operation, const std::string& name, ipc::Reply& responder);
};

// Keeps the web view's own context menu and script dialogs off the page.
void guard_page(Shell& shell);

// Runs `fn` on the main loop: at once when called there, else at its next turn.
void on_main_thread(std::function<void()> fn);

}  // namespace quira::app::shell
