// The command handler: takes one call and answers whether its name is a
// command. A synchronous command is answered before handle() returns; an
// asynchronous one moves whole into a task on the runtime and is decoded and
// answered there. A name that is no bound command is rejected with
// "Command {} not found" and handle() returns false. The dispatcher owns the
// registered AppState (the handle holds it weakly) and takes no lock.
//
// Inline, the calling thread runs each synchronous command before handle()
// returns. On the command thread, handle() only queues the call: the calls
// run one at a time in arrival order, and an asynchronous one is started
// from there in its turn, so it never overtakes an earlier call.
#pragma once

#include <memory>

#include "ipc/app_handle.h"
#include "ipc/call.h"
#include "ipc/command_table.h"

namespace quira::app::ipc {

class CommandThread;
class Runtime;

enum class DispatchMode { Inline, CommandThread };

class Dispatcher {
 public:
  // `state` may be null: commands that want it are then rejected. `table`
  // and `runtime` must outlive the dispatcher; null runtime means the shared.
  Dispatcher(AppHandle app, std::shared_ptr<AppState> state, const CommandTable& table,
             Runtime* runtime = nullptr, DispatchMode mode = DispatchMode::Inline);
  // On the command thread: the calls queued still run first.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  bool handle(Call call);

  const AppHandle& app() const { return app_; }

 private:
  AppHandle app_;
  std::shared_ptr<AppState> state_;
  const CommandTable& table_;
  Runtime* runtime_;
  std::unique_ptr<CommandThread> command_thread_;  // last: its jobs use the rest
};

// Runs one wrapper over a call and answers it: the wrapper steps, the
// operation, the encoding; any exception becomes the rejection text.
void run_wrapper(Wrapper wrapper, Call& call, const AppHandle& app, std::shared_ptr<AppState> state);

}  // namespace quira::app::ipc
