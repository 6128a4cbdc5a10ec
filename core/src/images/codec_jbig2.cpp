#include "images/codec_jbig2.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "images/image_decoded.h"
#include "pdf/diag.h"

extern "C" {
#include <jbig2.h>
}

namespace quira::image_decode {
namespace decode_jbig2 {

Sink::Sink(std::uint64_t page_width, std::uint32_t image_width, std::uint32_t image_height)
    : width(std::min<std::uint64_t>(page_width, image_width)), height(image_height) {
  const std::uint64_t stride = (std::uint64_t{image_width} + 7) / 8;
  blank_row.assign(stride, 0);
  for (std::uint64_t c = width; c < image_width; ++c) blank_row[c / 8] |= static_cast<std::uint8_t>(0x80 >> (c % 8));
  row = blank_row;
  data.reserve(stride * image_height);
}

void Sink::push_pixel(bool black) {
  if (x < width && !black) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  ++x;
}

void Sink::push_pixel_chunk(bool black, std::uint64_t n) {
  const std::uint64_t target = x + 8 * n;
  if (!black) {
    // Whole bytes at a time where the run is byte aligned inside the row.
    const std::uint64_t end = std::min(target, width);
    while (x < end && x % 8 != 0) push_pixel(false);
    while (x + 8 <= end) {
      row[x / 8] = 0xFF;
      x += 8;
    }
    while (x < end) push_pixel(false);
  }
  x = target;
}

void Sink::end_row() {
  if (rows < height) {
    data.insert(data.end(), row.begin(), row.end());
    ++rows;
  }
  row = blank_row;
  x = 0;
}

Bytes Sink::finish() {
  while (rows < height) {
    data.insert(data.end(), row.size(), 0xFF);
    ++rows;
  }
  return std::move(data);
}

}  // namespace decode_jbig2

namespace {

// Counts live bytes; refuses what would pass the cap.
struct CappedAllocator {
  Jbig2Allocator base;
  std::size_t used = 0;
  static constexpr std::size_t kHeader = 16;  // keeps malloc's alignment

  static void* alloc(Jbig2Allocator* a, std::size_t size) {
    auto* self = reinterpret_cast<CappedAllocator*>(a);
    if (size > kMaxJbig2DecoderBytes - self->used) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    self->used += size;
    return p + kHeader;
  }
  static void release(Jbig2Allocator* a, void* p) {
    if (!p) return;
    auto* self = reinterpret_cast<CappedAllocator*>(a);
    unsigned char* base_ptr = static_cast<unsigned char*>(p) - kHeader;
    std::size_t size;
    std::memcpy(&size, base_ptr, sizeof size);
    self->used -= size;
    std::free(base_ptr);
  }
  static void* realloc(Jbig2Allocator* a, void* p, std::size_t size) {
    if (!p) return alloc(a, size);
    auto* self = reinterpret_cast<CappedAllocator*>(a);
    unsigned char* base_ptr = static_cast<unsigned char*>(p) - kHeader;
    std::size_t old;
    std::memcpy(&old, base_ptr, sizeof old);
    if (size > old && size - old > kMaxJbig2DecoderBytes - self->used) return nullptr;
    auto* q = static_cast<unsigned char*>(std::realloc(base_ptr, size + kHeader));
    if (!q) return nullptr;
    self->used = self->used - old + size;
    std::memcpy(q, &size, sizeof size);
    return q + kHeader;
  }
  CappedAllocator() : base{alloc, release, realloc} {}
};
static_assert(offsetof(CappedAllocator, base) == 0);

void ignore_jbig2_message(void*, const char*, Jbig2Severity, std::uint32_t) {}

std::uint32_t be32(ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

bool is_region_segment(std::uint8_t type) {
  switch (type) {
    case 4: case 6: case 7:     // text
    case 20: case 22: case 23:  // halftone
    case 36: case 38: case 39:  // generic
    case 40: case 42: case 43:  // generic refinement
      return true;
    default:
      return false;
  }
}

// The instance count of a text region's data, after the region
// information, the flags and the optional Huffman and refinement fields.
std::optional<std::uint32_t> text_region_instances(ByteView data) {
  std::size_t at = 17;
  if (at + 2 > data.size()) return std::nullopt;
  const std::uint32_t flags = std::uint32_t{data[at]} << 8 | data[at + 1];
  at += 2;
  if (flags & 0x0001) at += 2;                          // Huffman table selection
  if ((flags & 0x0002) && !(flags & 0x8000)) at += 4;  // refinement AT pixels
  if (at + 4 > data.size()) return std::nullopt;
  return be32(data, at);
}

// Judges one segment's data before the decoder sees it: a page or region
// past the image pixel limit would be allocated, and a text region cannot
// place more symbols than its data can code. The decoder reads past the
// end of its data as if more followed, so a hostile count would otherwise
// decode for hours. `data` is what the stream holds of the segment: the
// decoder also decodes a segment cut short by the end of the stream.
bool segment_fits(std::uint8_t type, ByteView data) {
  if ((type == 48 || is_region_segment(type)) && data.size() >= 8) {
    const std::uint64_t w = be32(data, 0), h = be32(data, 4);
    if (h != 0xFFFFFFFF && w * h > kMaxImagePixels) return false;
    if (h == 0xFFFFFFFF && w > kMaxImagePixels) return false;
  }
  if (type == 4 || type == 6 || type == 7) {
    const auto instances = text_region_instances(data);
    if (instances && *instances > kMaxJbig2InstancesPerByte * std::uint64_t{data.size()}) return false;
  }
  return true;
}

// Walks the segment headers and refuses the stream when a segment does not
// fit (segment_fits), before the decoder allocates anything. Stops quietly
// where it cannot follow the headers; the decoder judges the rest.
bool segments_fit(ByteView b) {
  std::size_t pos = 0;
  while (pos + 6 <= b.size()) {
    const std::uint32_t number = be32(b, pos);
    const std::uint8_t flags = b[pos + 4];
    pos += 5;
    std::uint64_t referred = b[pos] >> 5;
    if (referred == 7) {
      if (pos + 4 > b.size()) return true;
      referred = be32(b, pos) & 0x1FFFFFFF;
      pos += 4 + (referred + 8) / 8;
    } else {
      pos += 1;
    }
    const std::uint64_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    pos += static_cast<std::size_t>(std::min<std::uint64_t>(referred * ref_size, b.size()));
    pos += (flags & 0x40) ? 4 : 1;
    if (pos + 4 > b.size()) return true;
    const std::uint32_t length = be32(b, pos);
    pos += 4;
    const bool length_known = length != 0xFFFFFFFF && length <= b.size() - pos;
    const ByteView data = b.subspan(pos, length_known ? length : b.size() - pos);
    if (!segment_fits(flags & 0x3F, data)) return false;
    if (!length_known) return true;
    pos += length;
  }
  return true;
}

struct ContextCloser {
  void operator()(Jbig2Ctx* ctx) const { jbig2_ctx_free(ctx); }
};
struct GlobalCloser {
  void operator()(Jbig2GlobalCtx* g) const { jbig2_global_ctx_free(g); }
};

bool any_black(const Jbig2Image& page) {
  const std::uint64_t groups = (std::uint64_t{page.width} + 7) / 8;
  for (std::uint64_t y = 0; y < page.height; ++y) {
    const std::uint8_t* row = page.data + y * page.stride;
    for (std::uint64_t g = 0; g < groups; ++g) {
      const unsigned used = g + 1 < groups || page.width % 8 == 0 ? 0xFF : (0xFF00u >> (page.width % 8)) & 0xFF;
      if (row[g] & used) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Bytes> decode_jbig2_data(ByteView bytes, std::optional<ByteView> globals, std::uint32_t width,
                                       std::uint32_t height) {
  if (!segments_fit(bytes) || (globals && !segments_fit(*globals))) return std::nullopt;
  CappedAllocator allocator;
  std::unique_ptr<Jbig2GlobalCtx, GlobalCloser> global_ctx;
  if (globals && !globals->empty()) {
    Jbig2Ctx* g =
        jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, ignore_jbig2_message, nullptr);
    if (g) {
      if (jbig2_data_in(g, globals->data(), globals->size()) >= 0) {
        global_ctx.reset(jbig2_make_global_ctx(g));  // takes the context over
      } else {
        jbig2_ctx_free(g);  // unreadable globals count as none
      }
    }
  }
  std::unique_ptr<Jbig2Ctx, ContextCloser> ctx(jbig2_ctx_new(
      &allocator.base, JBIG2_OPTIONS_EMBEDDED, global_ctx.get(), ignore_jbig2_message, nullptr));
  if (!ctx) return std::nullopt;
  // A segment the decoder fails on (refinement of intermediate regions,
  // damage) leaves the regions decoded before it on the page.
  const bool read_all = jbig2_data_in(ctx.get(), bytes.data(), bytes.size()) >= 0;
  jbig2_complete_page(ctx.get());
  Jbig2Image* page = jbig2_page_out(ctx.get());
  if (!page) return std::nullopt;
  struct PageReleaser {
    Jbig2Ctx* ctx;
    Jbig2Image* page;
    ~PageReleaser() { jbig2_release_page(ctx, page); }
  } releaser{ctx.get(), page};
  if (!read_all) {
    // Nothing decoded before the failure: no white box in the image's place.
    if (!any_black(*page)) return std::nullopt;
    diag::warn("quira_core::images", "JBIG2 data failed part way; the page as decoded up to there is kept");
  }

  decode_jbig2::Sink sink(page->width, width, height);
  const std::uint64_t rows = std::min<std::uint64_t>(page->height, height);
  const std::uint64_t groups = (std::uint64_t{page->width} + 7) / 8;
  for (std::uint64_t y = 0; y < rows; ++y) {
    const std::uint8_t* src = page->data + y * page->stride;
    std::uint64_t g = 0;
    while (g < groups) {
      const std::uint8_t v = src[g];
      if ((v == 0x00 || v == 0xFF) && (g + 1 < groups || page->width % 8 == 0)) {
        std::uint64_t run = 1;
        while (g + run < groups && src[g + run] == v && (g + run + 1 < groups || page->width % 8 == 0)) ++run;
        sink.push_pixel_chunk(v == 0xFF, run);
        g += run;
        continue;
      }
      const std::uint64_t base = g * 8;
      for (int b = 0; b < 8 && base + b < page->width; ++b) sink.push_pixel((v >> (7 - b)) & 1);
      ++g;
    }
    sink.end_row();
  }
  return sink.finish();
}

}  // namespace quira::image_decode
