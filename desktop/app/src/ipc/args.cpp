/*
 * Turns a call's payload into arguments on demand. The first read parses the text and keeps either
 * the value tree or the parse error; later reads look their key up in that result. Failures become
 * a Rejection that names the command.
 */
#include "ipc/args.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ipc/payload_parser.h"

namespace quira::app::ipc {

struct Args::Parsed {
  Value value;
  DecodeContext context;
  std::string error;  // the reader's detail when the text did not parse
};

Args::Args(Call& call, AppHandle app, std::shared_ptr<AppState> state)
    : call_(call), app_(std::move(app)), state_(std::move(state)) {}

Args::~Args() {
  // The flag lives in the parse context, so a call whose arguments were never read is left as it
  // is.
  if (parsed_ && parsed_->context.secret_read()) call_.payload.wipe();
}

std::shared_ptr<AppState> Args::state() const {
  if (!state_) {
    throw Rejection(fmt::format(
        "application state is not registered for field `state` on command `{}`; register it before using "
        "this command",
        call_.command));
  }
  return state_;
}

Value* Args::member(std::string_view key) {
  if (call_.payload.is_bytes()) {
    throw invalid(key,
                  fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                              call_.command, key));
  }
  if (!parsed_) {
    parsed_ = std::make_unique<Parsed>();
    try {
      parse_payload(call_.payload.text(), parsed_->value, parsed_->context);
    } catch (const DecodeError& e) {
      // Stored rather than thrown here, so a second read reports it again without parsing the text
      // twice.
      parsed_->error = e.what();
    }
  }
  if (!parsed_->error.empty()) throw invalid(key, parsed_->error);
  Value& payload = parsed_->value;
  // For a payload such as `[1]` every key counts as absent: optional arguments become none, others
  // are rejected.
  if (!payload.is_object()) return nullptr;
  if (parsed_->context.duplicated(payload, key)) throw invalid(key, fmt::format("duplicate field `{}`", key));
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// Valid only after member() has parsed; get() calls that first.
const DecodeContext& Args::context() const { return parsed_->context; }

Rejection Args::invalid(std::string_view key, std::string_view detail) const {
  return Rejection(fmt::format("invalid args `{}` for command `{}`: {}", key, call_.command, detail));
}

std::string Args::missing_key(std::string_view key) const {
  return fmt::format("command {} missing required key {}", call_.command, key);
}

}  // namespace quira::app::ipc
