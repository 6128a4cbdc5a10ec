// Ownership of a libjpeg-turbo handle, shared by the JPEG decoder and the
// JPEG encoder.
#pragma once

#include <turbojpeg.h>

namespace quira::image_decode {

// The deleter of a std::unique_ptr<void, TjCloser> holding a handle.
struct TjCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace quira::image_decode
