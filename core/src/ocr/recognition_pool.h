// Speed from several pages at once: a pool of workers, each with its own
// engine, recognising page images from a bounded queue, and ocr_pages, which
// renders a few pages ahead on the calling thread, has the pool recognise
// them and writes the layers in page order, so that the document comes out
// byte for byte as ocr_page page by page would leave it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ocr/ocr_engine.h"
#include "ocr/page_ocr.h"

namespace quira {

class Document;

namespace ocr {

// Makes the engine of one worker; called on the constructing thread.
using OcrEngineFactory = std::function<std::unique_ptr<OcrEngine>()>;

// One worker per core (at least one).
unsigned default_ocr_workers();

class RecognitionPool {
 public:
  // `queue_capacity` images wait at most (0 counts as 1); the factory's
  // errors pass up.
  RecognitionPool(unsigned workers, const OcrEngineFactory& factory, std::size_t queue_capacity);
  // Cancels what waits and joins the workers (after the calls in progress).
  ~RecognitionPool();
  RecognitionPool(const RecognitionPool&) = delete;
  RecognitionPool& operator=(const RecognitionPool&) = delete;

  // Blocks while the queue is full. The future holds the engine's words or
  // its error; after cancel(), PdfError::Other "OCR cancelled".
  std::future<std::vector<OcrTextRegion>> submit(OcrImage image);
  // Drops every waiting image; calls in progress finish.
  void cancel();
  unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }

 private:
  struct Job {
    OcrImage image;
    std::promise<std::vector<OcrTextRegion>> promise;
  };
  void work(const OcrEngine& engine);

  std::size_t capacity_;
  std::vector<std::unique_ptr<OcrEngine>> engines_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

struct OcrPagesOptions {
  std::uint32_t dpi = 300;
  ScanEnhanceOptions enhance;
  unsigned workers = 0;  // 0: default_ocr_workers()
};

struct OcrPagesResult {
  std::vector<OcrPageResult> pages;  // the pages done, in order
  bool cancelled = false;
  // Time spent on the calling thread rendering and cleaning, and writing layers.
  double render_ms = 0;
  double layer_ms = 0;
};

// Called after each page's layer is written: the page, pages done, total.
using OcrPagesProgress = std::function<void(const OcrPageResult&, std::size_t, std::size_t)>;

// OCR of the listed pages in their order. The cancel flag is read before
// each page; the pages done stay. The first failure (render, clean-up,
// engine, layer) is thrown after the pages before it are written.
OcrPagesResult ocr_pages(Document& doc, const std::vector<std::size_t>& pages, const OcrEngineFactory& factory,
                         const OcrPagesOptions& options, const OcrPagesProgress& progress = {},
                         const std::atomic<bool>* cancel = nullptr);

}  // namespace ocr
}  // namespace quira
