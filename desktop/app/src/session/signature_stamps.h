// Visible signature marks drawn into page contents without any signing:
// the framed text box of add_signature_stamp, and add_image_signature's
// drawn signature (embedded once, shown on every listed page, upright on
// rotated pages) with its record in the session's image-signature list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/app_state.h"

namespace quira::app::signature_stamps {

// The stamp's rectangle: lower-left corner and size in page user space.
struct StampBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// Longest side of an embedded signature image in pixels.
inline constexpr std::uint32_t kMaxImageSide = 1200;

// max(6, min(14, height / 4)).
double stamp_text_size(double height);
// "Signed at HH:MM UTC", or "Unknown time" before 1970.
std::string signed_at_text(std::int64_t unix_seconds);

// Needs the modify right; "Invalid page index", or the engine's text; one
// undo step and the "signature_added" audit entry on success.
void add_signature_stamp(AppState& state, std::uint64_t page_index, const StampBox& box, const std::string& name,
                         const std::string& reason);

struct ImageSignature {
  std::vector<std::uint64_t> page_indices;
  StampBox box;
  std::string rgb_base64, alpha_base64;
  std::uint32_t width = 0, height = 0;  // pixels
  std::string signer_name;
};

// Decodes, checks, downsamples past kMaxImageSide and draws; the record is
// appended after the edit succeeded. Failures throw CommandError with the
// document as it was.
void add_image_signature(AppState& state, const ImageSignature& signature);

}  // namespace quira::app::signature_stamps
