#include "ipc/dispatcher.h"

#include <fmt/format.h>

#include "ipc/args.h"
#include "ipc/result.h"
#include "ipc/runtime.h"

namespace quira::app::ipc {

Dispatcher::Dispatcher(AppHandle app, std::shared_ptr<AppState> state, const CommandTable& table,
                       Runtime* runtime)
    : app_(std::move(app)), state_(std::move(state)), table_(table), runtime_(runtime) {
  app_.register_state(state_);
}

bool Dispatcher::handle(Call call) {
  const auto index = find_command(call.command);
  const Wrapper wrapper = index ? table_.wrapper(*index) : nullptr;
  if (wrapper == nullptr) {
    call.reply.reject(fmt::format("Command {} not found", call.command));
    return false;
  }
  if (command_index()[*index].arm == Arm::kSync) {
    run_wrapper(wrapper, call, app_, state_);
    return true;
  }
  // Nothing of the call is read here: the task takes it whole.
  Runtime& runtime = runtime_ != nullptr ? *runtime_ : Runtime::shared();
  auto task_call = std::make_shared<Call>(std::move(call));
  runtime.spawn(
      [wrapper, task_call, app = app_, state = state_] { run_wrapper(wrapper, *task_call, app, state); });
  return true;
}

void run_wrapper(Wrapper wrapper, Call& call, const AppHandle& app, std::shared_ptr<AppState> state) {
  std::string answer;
  bool resolved = false;
  try {
    Args args(call, app, std::move(state));
    answer = wrapper(args).json();
    resolved = true;
  } catch (const std::exception& e) {
    answer = e.what();
  } catch (...) {
    answer = "internal error";
  }
  if (resolved) {
    call.reply.resolve(std::move(answer));
  } else {
    call.reply.reject(std::move(answer));
  }
}

}  // namespace quira::app::ipc
