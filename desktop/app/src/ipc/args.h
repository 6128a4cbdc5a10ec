// The wrapper steps of one call: a command's wrapper asks, in the operation's
// parameter order, for the injected objects (state(), app(), window()) and
// for each argument by key (get<T>("pageIndex")). The first step that fails
// throws Rejection with the dispatch layer's text, so later parameters are
// never read. The payload is parsed on the first argument read (inside the
// task for an asynchronous command), with duplicate keys noted and depth
// bounded; a secret read marks the call's text for wiping.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/app_handle.h"
#include "ipc/call.h"
#include "ipc/decode.h"

namespace quira::app::ipc {

class Args {
 public:
  Args(Call& call, AppHandle app, std::shared_ptr<AppState> state);
  ~Args();
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  const std::string& command() const { return call_.command; }
  // The call's answer channel, for a wrapper that answers later from a
  // thread of its own; it then returns Result::answered_elsewhere().
  Reply take_reply() { return std::move(call_.reply); }

  // The registered state; Rejection when none is registered.
  std::shared_ptr<AppState> state() const;
  const AppHandle& app() const { return app_; }
  Window window() const { return Window(call_.window, app_); }

  // One argument by its key. An absent key is none for an optional type and
  // a rejection otherwise; a value that does not decode is a rejection.
  template <class T>
  T get(std::string_view key) {
    Value* value = member(key);
    if (value == nullptr) {
      if constexpr (IsOptional<T>::value) {
        return std::nullopt;
      } else {
        throw invalid(key, missing_key(key));
      }
    }
    try {
      return Decode<T>::from(*value, context());
    } catch (const DecodeError& e) {
      throw invalid(key, e.what());
    }
  }

 private:
  // The member under `key`, or null; Rejection for a byte body, a payload
  // that does not parse or a key given twice.
  Value* member(std::string_view key);
  const DecodeContext& context() const;
  Rejection invalid(std::string_view key, std::string_view detail) const;
  std::string missing_key(std::string_view key) const;

  struct Parsed;
  Call& call_;
  AppHandle app_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace quira::app::ipc
