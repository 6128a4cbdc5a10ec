/*
 * Stores wrappers under the positions find_command() gives, so a name is resolved once at binding
 * and wrapper() needs only the number.
 */
#include "ipc/command_table.h"

#include <algorithm>

namespace quira::app::ipc {

void CommandTable::bind(std::string_view name, Wrapper wrapper) {
  const auto index = find_command(name);
  if (!index) {
    unknown_.emplace_back(name);
    return;
  }
  // The repeat is recorded, but the later wrapper still replaces the earlier one.
  if (wrappers_[*index] != nullptr) repeated_.emplace_back(name);
  wrappers_[*index] = wrapper;
}

bool CommandTable::bound(std::string_view name) const {
  const auto index = find_command(name);
  return index && wrappers_[*index] != nullptr;
}

std::vector<std::string_view> CommandTable::unbound_names() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (wrappers_[i] == nullptr) out.push_back(command_index()[i].name);
  }
  return out;
}

}  // namespace quira::app::ipc
