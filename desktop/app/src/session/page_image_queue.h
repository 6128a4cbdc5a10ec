// Page images the page view loads by address instead of as JSON text: the
// request path, and a queue that renders only what the view still waits
// for. Paging or zooming quickly leaves requests behind; each new request
// replaces the one still waiting, which is answered as superseded and never
// rendered.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pdf/object.h"
#include "session/app_state.h"

namespace quira::app {

struct PageImageRequest {
  std::uint64_t page_index = 0;
  double dpi = 0;
  bool thumbnail = false;  // render_thumbnail's image, never superseded
};

// "view/{page}/{dpi x 10}/{tag}" or "thumbnail/{page}/{tag}" (the tag only
// makes the address new after a change, it is not read); none for anything
// else.
std::optional<PageImageRequest> parse_page_image_path(std::string_view path);

// The PNG of a thumbnail, rendered on the calling thread.
std::variant<Bytes, std::string> thumbnail_png(AppState& state, std::uint64_t page_index);

inline constexpr std::string_view kSupersededImage = "Superseded by a newer page image";

class PageImageQueue : public std::enable_shared_from_this<PageImageQueue> {
 public:
  // The PNG, or the text of the failure.
  using Answer = std::function<void(std::variant<Bytes, std::string>)>;

  explicit PageImageQueue(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  // Answers on a thread of the blocking pool (or this one, when superseded).
  // Thumbnails pass the queue: several show at once.
  void request(const PageImageRequest& request, Answer answer);
  // Whether a request waits that no render has taken yet.
  bool has_waiting();

 private:
  struct Waiting {
    PageImageRequest request;
    Answer answer;
  };
  void drain();

  std::shared_ptr<AppState> state_;
  std::mutex mutex_;
  std::optional<Waiting> waiting_;
  bool draining_ = false;
};

}  // namespace quira::app
