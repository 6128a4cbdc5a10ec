// Making a document smaller in place: a fixed order of passes (signatures,
// document information, outline, unreferenced objects, images, Flate at the
// best level, merging identical objects, the header version, object
// streams), each switched by the options, with the serialised size measured
// before and after. Object numbers are kept; removed objects leave gaps.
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
  // Later saves put objects in object streams with a cross-reference
  // stream, raising the header to 1.5 for them, unless the file claims
  // PDF/A-1 (which keeps to 1.4's file structure).
  bool pack_objects = false;
  // Runs only with target_dpi above 0.
  bool downsample_images = false;
};

struct OptimizeResult {
  std::uint64_t objects_removed = 0;
  std::uint64_t streams_recompressed = 0;
  // Streams that stay Flate, deflated again into fewer bytes.
  std::uint64_t flate_streams_shrunk = 0;
  // Streams removed as duplicates of another, and objects that are no
  // streams removed so.
  std::uint64_t duplicates_merged = 0;
  std::uint64_t objects_merged = 0;
  std::uint64_t images_downsampled = 0;
  // Signature dictionaries removed: the rewrite would break them anyway,
  // so they always go, and the caller can say so.
  std::uint64_t signatures_removed = 0;
  std::uint64_t original_size = 0;
  std::uint64_t optimized_size = 0;
  // Saves write object streams; and the header went up to 1.5 for them.
  bool objects_packed = false;
  bool version_raised = false;
};

// Fails only when serialising fails (before: nothing changed; after: the
// passes' changes stay). Afterwards every save is a full rewrite.
OptimizeResult optimize(Document& doc, const OptimizeOptions& options);

}  // namespace quira::compress
