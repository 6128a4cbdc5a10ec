#include "session/page_image_queue.h"

#include <malloc.h>

#include <charconv>
#include <exception>
#include <utility>
#include <vector>

#include "ipc/runtime.h"
#include "session/base64.h"
#include "session/viewing.h"

namespace quira::app {
namespace {

constexpr double kThumbnailDpi = 72;  // as render_thumbnail

// Plain decimal digits only: no sign, no space, nothing after.
template <class T>
std::optional<T> decimal(std::string_view text) {
  T value{};
  if (text.empty() || text.size() > 19) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PageImageRequest> parse_page_image_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (parts.size() < 5) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (parts.size() == 3 && parts[0] == "thumbnail") {
    auto page = decimal<std::uint64_t>(parts[1]);
    if (!page) return std::nullopt;
    return PageImageRequest{*page, kThumbnailDpi, true};
  }
  if (parts.size() != 4 || parts[0] != "view") return std::nullopt;
  auto page = decimal<std::uint64_t>(parts[1]);
  auto tenths = decimal<std::uint32_t>(parts[2]);
  if (!page || !tenths || *tenths == 0) return std::nullopt;
  return PageImageRequest{*page, *tenths / 10.0, false};
}

namespace {

std::variant<Bytes, std::string> rendered(const std::function<std::string()>& render) {
  try {
    return base64_decode(render());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

std::variant<Bytes, std::string> thumbnail_png(AppState& state, std::uint64_t page_index) {
  return rendered([&] { return render_thumbnail(state, page_index); });
}

void PageImageQueue::request(const PageImageRequest& request, Answer answer) {
  if (request.thumbnail) {
    ipc::Runtime::shared().spawn_blocking([state = state_, page = request.page_index, answer = std::move(answer)] {
      answer(thumbnail_png(*state, page));
    });
    return;
  }
  std::optional<Waiting> replaced;
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(waiting_, Waiting{request, std::move(answer)});
    start = !std::exchange(draining_, true);
  }
  if (replaced) replaced->answer(std::string(kSupersededImage));
  if (start) ipc::Runtime::shared().spawn_blocking([self = shared_from_this()] { self->drain(); });
}

bool PageImageQueue::has_waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.has_value();
}

// One render at a time: renders of the document run one after another anyway,
// and a request that waits here can still be replaced.
void PageImageQueue::drain() {
  for (;;) {
    Waiting next;
    {
      std::lock_guard lock(mutex_);
      if (!waiting_) {
        draining_ = false;
        break;
      }
      next = *std::exchange(waiting_, std::nullopt);
    }
    next.answer(rendered([&] { return render_page(*state_, next.request.page_index, next.request.dpi); }));
  }
  // A render's canvases stay in the malloc arenas of the pool's threads;
  // once the view has its image they go back to the system.
  malloc_trim(0);
}

}  // namespace quira::app
