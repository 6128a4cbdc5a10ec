// Paper into a document: the image of a scan, or image files scanned
// elsewhere, each cleaned (all five clean-up steps), made into one PDF of a
// page per image at a point per pixel, written, and opened as the new
// active tab. Scanning itself is the scanner's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/app_state.h"

namespace quira::app {

inline constexpr std::uint32_t kDefaultScanDpi = 300;
// Images one import takes. Each is cleaned and made a page before the next
// is read, so one cleaned image is held at a time; the count bounds the
// pages, and so the document, an import builds.
inline constexpr std::size_t kMaxScanImages = 500;

struct ScanFromDeviceResult {
  std::vector<std::string> paths;
  std::string message;
  std::optional<std::string> pdf_path;
};

struct ScanRequest {
  std::optional<std::string> device_id;
  std::optional<std::uint32_t> dpi;
  std::optional<std::string> save_path;
};

// Clears the capture stop request, then scans under it, telling `progress`
// each new percentage. Without images: no pdf_path and the scanner's
// instructions. Fails with "Scan cancelled", the clean-up's, build's,
// write's or the tab's text; a PDF written before the tab failed stays.
ScanFromDeviceResult scan_from_device(AppState& state, const ScanRequest& request,
                                      const std::function<void(double)>& progress);
// The path written. Without a save path the PDF is "Scanned Document.pdf"
// beside the first image, or the first free "Scanned Document (n).pdf"
// there, so no earlier import's file is replaced.
std::string import_scans_as_pdf(AppState& state, const std::vector<std::string>& paths,
                                const std::optional<std::string>& save_path);
// The scan folder as text; fails with the reason the folder is refused.
std::string scan_folder_text();

// The most cleaned images held at once since the last reset, by every
// import of the process; for tests and measurements.
std::size_t most_cleaned_scans_held();
void reset_cleaned_scans_held();

// Compact JSON: paths, message, pdf_path.
std::string to_json_text(const ScanFromDeviceResult& result);

}  // namespace quira::app
