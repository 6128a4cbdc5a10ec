// Making the active document smaller and baking its marks into the pages,
// and the read-only checks: compress_pdf optimises a separate copy into a
// file the user chose; optimize_pdf and flatten_pdf are undoable edits of
// the document itself; validate_pdfa and check_accessibility only read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pages/accessibility.h"
#include "pages/optimize.h"
#include "pages/pdfa.h"
#include "session/app_state.h"
#include "session/progress.h"

namespace quira::app {

// The record both optimising commands answer.
struct OptimizeResultInfo {
  std::uint64_t objects_removed = 0;
  std::uint64_t streams_recompressed = 0;
  std::uint64_t duplicates_merged = 0;
  std::uint64_t images_downsampled = 0;
  std::uint64_t original_size = 0;
  std::uint64_t optimized_size = 0;
};

struct FlattenResult {
  std::uint64_t annotations = 0;
  std::uint64_t forms = 0;
};

// The active document serialised under its lock, never enciphered: "No document open",
// "Failed to serialize PDF: {}".
Bytes serialise_active_document(AppState& state);

// The options of the two commands; `dpi` is targetDpi, 0 when absent.
compress::OptimizeOptions compress_options(double dpi, bool remove_metadata);
compress::OptimizeOptions optimize_options(double dpi);

// Five steps reported as "command-progress": serialise, parse, optimise,
// serialise, write. The open document is never changed.
OptimizeResultInfo compress_pdf(AppState& state, const std::string& save_path, double dpi,
                                bool remove_metadata,
                                std::chrono::milliseconds progress_interval = kProgressInterval);
OptimizeResultInfo optimize_pdf(AppState& state, double dpi);
// Needs the modify permission.
FlattenResult flatten_pdf(AppState& state);

// "A1b", "A1a", "A2b", "A2a", "A3b", exactly; else "Unknown PDF/A level: {}".
// "No document open" comes first.
pdfa::ValidationResult validate_pdfa(AppState& state, const std::string& level);
std::vector<tags::AccessibilityIssue> check_accessibility(AppState& state);

}  // namespace quira::app
