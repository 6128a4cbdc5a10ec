// The table of bound commands: one wrapper per index entry. A command file
// binds its wrappers by name; the table refuses no name at binding time but
// records unknown and repeated names, so the table test can report them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_index.h"

namespace quira::app::ipc {

class Args;
class Result;

// A wrapper: reads its parameters from Args in the operation's order, calls
// the operation and returns the encoded result. Any exception rejects the
// call with its what() text.
using Wrapper = Result (*)(Args& args);

class CommandTable {
 public:
  void bind(std::string_view name, Wrapper wrapper);

  // The wrapper bound at this index position, or null.
  Wrapper wrapper(std::size_t index) const { return wrappers_[index]; }
  bool bound(std::string_view name) const;
  // Names bound that the index does not hold, and names bound twice.
  const std::vector<std::string>& unknown_names() const { return unknown_; }
  const std::vector<std::string>& repeated_names() const { return repeated_; }
  // Index names that nothing binds yet, in index order.
  std::vector<std::string_view> unbound_names() const;

 private:
  std::array<Wrapper, kCommandCount> wrappers_{};
  std::vector<std::string> unknown_;
  std::vector<std::string> repeated_;
};

}  // namespace quira::app::ipc
