/*
 * Takes a named call to one run of its wrapper and settles the call's reply. handle() looks the
 * name up and passes the call to run_in_turn, directly or as a job on the command thread;
 * run_in_turn runs a synchronous command on the spot and spawns any other on the runtime. Both
 * ways end in run_wrapper, which turns a result or an exception into the answer.
 */
#include "ipc/dispatcher.h"

#include <fmt/format.h>

#include "ipc/args.h"
#include "ipc/command_thread.h"
#include "ipc/result.h"
#include "ipc/runtime.h"

namespace quira::app::ipc {

namespace {

void run_in_turn(Arm arm, Wrapper wrapper, Call call, const AppHandle& app, const std::shared_ptr<AppState>& state,
                 Runtime* runtime) {
  if (arm == Arm::kSync) {
    run_wrapper(wrapper, call, app, state);
    return;
  }
  // Nothing of the call is read here: the task takes it whole.
  Runtime& target = runtime != nullptr ? *runtime : Runtime::shared();
  // Behind a shared_ptr the lambda stays copyable even if Call can only be moved, and the call
  // lives as long as the task.
  auto task_call = std::make_shared<Call>(std::move(call));
  target.spawn([wrapper, task_call, app, state] { run_wrapper(wrapper, *task_call, app, state); });
}

}  // namespace

Dispatcher::Dispatcher(AppHandle app, std::shared_ptr<AppState> state, const CommandTable& table,
                       Runtime* runtime, DispatchMode mode)
    : app_(std::move(app)), state_(std::move(state)), table_(table), runtime_(runtime) {
  app_.register_state(state_);
  if (mode == DispatchMode::CommandThread) command_thread_ = std::make_unique<CommandThread>();
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::handle(Call call) {
  const auto index = find_command(call.command);
  const Wrapper wrapper = index ? table_.wrapper(*index) : nullptr;
  // An unknown name and a known one with no wrapper in this table end here alike, so index is set
  // wherever it is dereferenced below.
  if (wrapper == nullptr) {
    call.reply.reject(fmt::format("Command {} not found", call.command));
    return false;
  }
  const Arm arm = command_index()[*index].arm;
  if (!command_thread_) {
    run_in_turn(arm, wrapper, std::move(call), app_, state_, runtime_);
    return true;
  }
  auto queued = std::make_shared<Call>(std::move(call));
  command_thread_->post([arm, wrapper, queued, app = app_, state = state_, runtime = runtime_] {
    run_in_turn(arm, wrapper, std::move(*queued), app, state, runtime);
  });
  return true;
}

void run_wrapper(Wrapper wrapper, Call& call, const AppHandle& app, std::shared_ptr<AppState> state) {
  std::string answer;
  bool resolved = false;
  try {
    Args args(call, app, std::move(state));
    Result result = wrapper(args);
    // Such a result gets no answer here: neither resolve nor reject runs.
    if (result.elsewhere()) return;
    answer = std::move(result).json();
    resolved = true;
  } catch (const std::exception& e) {
    answer = e.what();
  } catch (...) {
    answer = "internal error";
  }
  // The reply is settled outside the try, so an exception from resolve cannot lead to a second
  // answer through reject.
  if (resolved) {
    call.reply.resolve(std::move(answer));
  } else {
    call.reply.reject(std::move(answer));
  }
}

}  // namespace quira::app::ipc
