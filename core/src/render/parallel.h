// Work of one render spread over threads: the bands of a page and the pieces
// of its PNG. How many threads a render uses follows the cores present,
// within a process-wide limit that an application sets to what its blocking
// pool allows; a limit of 1 keeps every render on its calling thread. One
// process-wide pool does the helping, and however many renders run at once,
// no more threads draw than there are cores, their callers included.
#pragma once

#include <cstddef>
#include <functional>

namespace quira::renderer {

// 0 (the default): the cores decide alone.
void set_thread_limit(unsigned limit);
unsigned thread_limit();

// Threads one render may use: `wanted` (0 for as many as there are cores),
// at most the cores and the limit, at least 1.
unsigned render_threads(unsigned wanted = 0);

// Runs work(0) .. work(count - 1), each once, on at most `threads` threads,
// the calling one among them, which first waits for a core when all are
// drawing; helpers come from the pool while cores are free, so fewer may do
// the work. Work that calls it again runs on its own thread. The first
// exception thrown is rethrown once all work has ended.
void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work);

}  // namespace quira::renderer
