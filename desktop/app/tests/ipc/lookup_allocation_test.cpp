// The name lookup allocates nothing: counted through the global allocation
// functions, which this binary replaces with counting ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "ipc/command_index.h"

// ThreadSanitizer's runtime defines the allocation functions itself, so
// under it they cannot be replaced and the count is not taken.
#if defined(__SANITIZE_THREAD__)
#define QUIRA_OWN_ALLOCATION_FUNCTIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUIRA_OWN_ALLOCATION_FUNCTIONS 0
#endif
#endif
#ifndef QUIRA_OWN_ALLOCATION_FUNCTIONS
#define QUIRA_OWN_ALLOCATION_FUNCTIONS 1
#endif

namespace {
thread_local std::size_t allocations = 0;
}  // namespace

#if QUIRA_OWN_ALLOCATION_FUNCTIONS

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Every form that ends in the replaced delete must come from malloc too, or a
// sanitizer's own nothrow new (used by std::stable_sort) meets our free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
// The pair is malloc and free; GCC cannot see that through operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace quira::app::ipc {
namespace {

TEST(CommandIndex, LookupAllocatesNothing) {
  if (!QUIRA_OWN_ALLOCATION_FUNCTIONS) GTEST_SKIP() << "the sanitizer owns the allocation functions";
  const std::string_view names[] = {"render_page",
                                    "get_ai_settings",
                                    "undo",
                                    "Undo",
                                    "undo ",
                                    "render-page",
                                    "abc",
                                    "abcdefghijklmnopqrstuvwxy",
                                    "list_system_certificates"};
  const std::size_t before = allocations;
  std::size_t found = 0;
  for (int round = 0; round < 100; ++round) {
    for (const auto name : names) found += find_command(name).has_value();
  }
  EXPECT_EQ(allocations - before, 0u);
  EXPECT_EQ(found, 400u);
  auto counted = std::make_unique<std::string>(100, 'x');  // the counter itself works
  EXPECT_GT(allocations - before, 0u);
}

}  // namespace
}  // namespace quira::app::ipc

#undef QUIRA_OWN_ALLOCATION_FUNCTIONS
