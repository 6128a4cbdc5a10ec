/*
 * Spreads recognition over worker threads while the calling thread does everything that touches
 * the document. ocr_pages renders pages ahead, submits the images and keeps their futures in page
 * order; workers take jobs from the shared queue and fulfil the promises; ocr_pages then waits on
 * the oldest future and writes its layer. The mutex guards the queue and the stop flag, and one
 * condition variable wakes submitters and workers alike.
 */
#include "ocr/recognition_pool.h"

#include <algorithm>
#include <chrono>

#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::ocr {

unsigned default_ocr_workers() { return std::max(1u, std::thread::hardware_concurrency()); }

RecognitionPool::RecognitionPool(unsigned workers, const OcrEngineFactory& factory, std::size_t queue_capacity)
    : capacity_(std::max<std::size_t>(1, queue_capacity)) {
  const unsigned count = std::max(1u, workers);
  // All engines are made before the first thread starts: the threads keep references to elements
  // of engines_, which growing the vector would invalidate, and a factory that throws leaves no
  // thread to join.
  for (unsigned i = 0; i < count; ++i) engines_.push_back(factory());
  for (const auto& engine : engines_) threads_.emplace_back([this, &engine] { work(*engine); });
}

RecognitionPool::~RecognitionPool() {
  cancel();
  for (auto& thread : threads_) thread.join();
}

std::future<std::vector<OcrTextRegion>> RecognitionPool::submit(OcrImage image) {
  Job job{std::move(image), {}};
  auto future = job.promise.get_future();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || queue_.size() < capacity_; });
  if (stopping_) {
    job.promise.set_exception(std::make_exception_ptr(PdfError::other("OCR cancelled")));
    return future;
  }
  queue_.push_back(std::move(job));
  changed_.notify_all();
  return future;
}

void RecognitionPool::cancel() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taken out under the lock but failed after it, so the mutex is not held while the futures'
    // waiters wake.
    dropped.swap(queue_);
  }
  changed_.notify_all();
  for (auto& job : dropped) job.promise.set_exception(std::make_exception_ptr(PdfError::other("OCR cancelled")));
}

void RecognitionPool::work(const OcrEngine& engine) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Woken with nothing queued means stopping_ is set, so the worker ends.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    try {
      job.promise.set_value(recognize_image(engine, job.image));
    } catch (...) {
      job.promise.set_exception(std::current_exception());
    }
  }
}

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One page rendered and handed to the pool, or the error of rendering it.
struct PageAhead {
  std::size_t page = 0;
  std::future<std::vector<OcrTextRegion>> words;
  std::exception_ptr render_error;
};

}  // namespace

OcrPagesResult ocr_pages(Document& doc, const std::vector<std::size_t>& pages, const OcrEngineFactory& factory,
                         const OcrPagesOptions& options, const OcrPagesProgress& progress,
                         const std::atomic<bool>* cancel) {
  OcrPagesResult result;
  if (pages.empty()) return result;
  const unsigned workers = options.workers ? options.workers : default_ocr_workers();
  // `ahead` holds fewer than `workers` entries at each submit, so with a queue of that capacity
  // submit() does not block here.
  RecognitionPool pool(workers, factory, workers);

  // At most `workers` images exist at once: one per worker.
  std::deque<PageAhead> ahead;
  std::size_t next = 0;
  auto render_ahead = [&] {
    // With 4 workers and 10 pages the first call renders four; each later call tops up by one
    // until none are left.
    while (ahead.size() < workers && next < pages.size()) {
      if (!ahead.empty() && ahead.back().render_error) return;  // the run stops there anyway
      PageAhead slot{pages[next++], {}, nullptr};
      try {
        const auto start = std::chrono::steady_clock::now();
        OcrImage image = prepare_ocr_image(doc, slot.page, options.dpi, options.enhance);
        result.render_ms += ms_since(start);
        slot.words = pool.submit(std::move(image));
      } catch (...) {
        slot.render_error = std::current_exception();
      }
      ahead.push_back(std::move(slot));
    }
  };

  for (std::size_t done = 0; done < pages.size(); ++done) {
    if (cancel && cancel->load()) {
      // Leaving the loop destroys the pool, which drops the waiting images and joins the workers.
      result.cancelled = true;
      break;
    }
    render_ahead();
    PageAhead slot = std::move(ahead.front());
    ahead.pop_front();
    // Held back until now so that the pages before it are already written.
    if (slot.render_error) std::rethrow_exception(slot.render_error);
    std::vector<OcrTextRegion> words = slot.words.get();
    const auto start = std::chrono::steady_clock::now();
    result.pages.push_back(apply_ocr_result(doc, slot.page, std::move(words)));
    result.layer_ms += ms_since(start);
    if (progress) progress(result.pages.back(), done + 1, pages.size());
  }
  return result;
}

}  // namespace quira::ocr
