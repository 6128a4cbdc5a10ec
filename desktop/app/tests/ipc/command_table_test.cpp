/*
 * Checks that the table from build_table() binds no name outside the command index and none twice,
 * then shows on a hand-filled table that such binds are recorded instead.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "commands/registry.h"
#include "ipc/command_index.h"

namespace quira::app {
namespace {

TEST(CommandTable, EveryBoundNameIsInTheIndexAndBoundOnce) {
  const ipc::CommandTable table = commands::build_table();
  // front() is not reached on an empty list, since gtest evaluates the streamed message only when
  // the check fails.
  EXPECT_TRUE(table.unknown_names().empty())
      << "bound but not in the index: " << table.unknown_names().front();
  EXPECT_TRUE(table.repeated_names().empty()) << "bound twice: " << table.repeated_names().front();

  // Unbound commands are only printed; they do not fail the test.
  const auto unbound = table.unbound_names();
  std::cout << unbound.size() << " of " << ipc::kCommandCount << " commands unbound:";
  for (const auto name : unbound) std::cout << ' ' << name;
  std::cout << '\n';
}

TEST(CommandTable, RecordsUnknownAndRepeatedNames) {
  ipc::CommandTable table;
  const ipc::Wrapper w = [](ipc::Args&) { return ipc::ok(); };
  table.bind("undo", w);
  table.bind("undo", w);
  table.bind("Undo", w);
  EXPECT_TRUE(table.bound("undo"));
  EXPECT_EQ(table.unknown_names(), std::vector<std::string>{"Undo"});
  EXPECT_EQ(table.repeated_names(), std::vector<std::string>{"undo"});
  EXPECT_EQ(table.unbound_names().size(), ipc::kCommandCount - 1);
}

}  // namespace
}  // namespace quira::app
