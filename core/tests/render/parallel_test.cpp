// The drawing pool: renders running at once never draw on more threads than
// there are cores, callers included; every index runs once; work that calls
// it again finishes; the first exception comes back to its caller.
#include "render/parallel.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pdf/document.h"
#include "render/page_render.h"

namespace quira::renderer {
namespace {

unsigned cores() {
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  return static_cast<unsigned>(CPU_COUNT(&set));
}

// Counts the threads inside `work` at once; each item lingers so that the
// callers' work overlaps.
struct DrawingCounter {
  std::atomic<unsigned> now{0}, most{0};
  std::atomic<std::size_t> items{0};
  void item() {
    const unsigned inside = ++now;
    for (unsigned seen = most.load(); inside > seen && !most.compare_exchange_weak(seen, inside);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++items;
    --now;
  }
};

TEST(DrawingPool, FourCallersAtOnceDrawOnNoMoreThreadsThanCores) {
  DrawingCounter counter;
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] { for_each_index(64, render_threads(), [&](std::size_t) { counter.item(); }); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(counter.items.load(), 4u * 64u);
  EXPECT_LE(counter.most.load(), cores());
  EXPECT_GE(counter.most.load(), 1u);
}

TEST(DrawingPool, FourPageRendersAtOnceStayWithinTheCores) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "0.2 0.4 0.8 rg 10 " + std::to_string(i * 4) + " 500 3 re f\n";
  const ObjectId content = doc.add_object(PdfObject::stream({}, Bytes(text.begin(), text.end())));
  doc.get_object_mut(page)->as_dict().set("Contents", PdfObject::reference(content));
  (void)doc.objects();  // read once, so the renders only read the table

  std::atomic<bool> stop{false};
  std::atomic<int> most_threads{0};
  auto count_threads = [&] {
    while (!stop) {
      int tasks = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++tasks;
      for (int seen = most_threads.load(); tasks > seen && !most_threads.compare_exchange_weak(seen, tasks);) {
      }
      std::this_thread::yield();
    }
  };
  int before = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++before;
  std::thread watcher(count_threads);
  std::vector<std::thread> renders;
  for (int r = 0; r < 4; ++r)
    renders.emplace_back([&] {
      for (int i = 0; i < 3; ++i) (void)render_page_to_png(doc, 0, RenderOptions{300, Rgba{1, 1, 1, 1}, true});
    });
  for (auto& render : renders) render.join();
  stop = true;
  watcher.join();
  // This thread, the watcher, the four callers and at most cores - 1 pool
  // workers that were not started before.
  EXPECT_LE(most_threads.load(), before + 1 + 4 + static_cast<int>(cores()) - 1);
}

TEST(DrawingPool, NestedCallsFinishAndTheFirstErrorComesBack) {
  std::atomic<std::size_t> inner{0};
  for_each_index(8, render_threads(), [&](std::size_t) {
    for_each_index(8, render_threads(), [&](std::size_t) { ++inner; });
  });
  EXPECT_EQ(inner.load(), 64u);
  EXPECT_THROW(for_each_index(16, render_threads(),
                              [](std::size_t i) {
                                if (i == 5) throw std::runtime_error("band failed");
                              }),
               std::runtime_error);
  std::atomic<std::size_t> after{0};
  for_each_index(32, render_threads(), [&](std::size_t) { ++after; });
  EXPECT_EQ(after.load(), 32u) << "no core stays taken after a failure";
}

}  // namespace
}  // namespace quira::renderer
