// The application handle: broadcasts named events with a JSON payload to
// every listener, asks the shell to end the program, and reaches the
// registered AppState. Copies share one core, so a handle can be kept by the
// state and by background jobs and used from any thread. The shell installs
// the real event sink and exit handler; until then events go nowhere.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quira::app {
struct AppState;
}

namespace quira::app::ipc {

// Delivers one event to every listener; called on the emitting thread.
using EventSink = std::function<void(std::string_view name, std::string_view json_payload)>;
using ExitHandler = std::function<void(int status)>;

class AppHandle {
 public:
  AppHandle();

  void set_sink(EventSink sink);
  void set_exit_handler(ExitHandler handler);

  // Broadcasts; a missing or failing sink is ignored, as the events require.
  void emit(std::string_view name, std::string_view json_payload) const;
  // Asks the shell to end the event loop with this status.
  void exit(int status) const;

  // The registered state, or null when none is registered. The handle holds
  // it weakly: the state keeps a handle, and its owner is the dispatcher.
  std::shared_ptr<AppState> state() const;
  void register_state(const std::shared_ptr<AppState>& state);

  bool same_app(const AppHandle& other) const { return core_ == other.core_; }

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// The window whose web view made a call. An event emitted through it still
// reaches every listener.
class Window {
 public:
  Window(std::string label, AppHandle app) : label_(std::move(label)), app_(std::move(app)) {}
  const std::string& label() const { return label_; }
  const AppHandle& app() const { return app_; }
  void emit(std::string_view name, std::string_view json_payload) const { app_.emit(name, json_payload); }

 private:
  std::string label_;
  AppHandle app_;
};

}  // namespace quira::app::ipc
