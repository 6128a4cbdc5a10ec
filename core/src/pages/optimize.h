// Making a document smaller in place: a fixed order of passes (signatures,
// document information, outline, unreferenced objects, images, Flate for
// unfiltered streams, merging identical streams, the header version), each
// switched by the options, with the serialised size measured before and
// after. Object numbers are kept; removed objects leave gaps.
#pragma once

#include <cstdint>

#include "pdf/document.h"

namespace quira::compress {

struct OptimizeOptions {
  double target_dpi = 0;
  bool remove_unused_objects = false;
  bool recompress_streams = false;
  bool merge_duplicates = false;
  bool remove_metadata = false;
  bool remove_outline = false;
  bool upgrade_version = false;
  // Runs only with target_dpi above 0.
  bool downsample_images = false;
};

struct OptimizeResult {
  std::uint64_t objects_removed = 0;
  std::uint64_t streams_recompressed = 0;
  std::uint64_t duplicates_merged = 0;
  std::uint64_t images_downsampled = 0;
  // Signature dictionaries removed: the rewrite would break them anyway,
  // so they always go, and the caller can say so.
  std::uint64_t signatures_removed = 0;
  std::uint64_t original_size = 0;
  std::uint64_t optimized_size = 0;
};

// Fails only when serialising fails (before: nothing changed; after: the
// passes' changes stay). Afterwards every save is a full rewrite.
OptimizeResult optimize(Document& doc, const OptimizeOptions& options);

}  // namespace quira::compress
