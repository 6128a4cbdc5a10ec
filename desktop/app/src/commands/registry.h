// Binding commands. Each file in commands/ binds the wrappers of one group:
//
//   // commands/open_commands.cpp
//   void bind_open_commands(ipc::CommandTable& t) {
//     t.bind("open_pdf", [](ipc::Args& a) {
//       auto state = a.state();
//       return ipc::ok_json(to_json(open_pdf(*state, a.get<std::string>("path"))));
//     });
//   }
//
// and adds one line, X(open_commands), to the list in commands/table.cpp.
// The names themselves are fixed in the index (ipc/command_index.cpp).
#pragma once

#include "ipc/args.h"
#include "ipc/command_table.h"
#include "ipc/result.h"

namespace quira::app::commands {

// Every command file's bindings, built once on first use.
const ipc::CommandTable& table();
// A fresh table of the same bindings, for tests.
ipc::CommandTable build_table();

}  // namespace quira::app::commands
