// Saving a web page, or a local HTML file, as PDF through an installed
// Chromium-family browser run headless with its print-to-PDF switch: the
// target address, the output file and its default place, the browser's
// command line, and the check of what it wrote. Loading and laying out the
// page is the browser's; the browser is started through the process runner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quira::app::webpage_pdf {

// A page text longer than this is no address a person typed.
inline constexpr std::size_t kMaxPageTextBytes = 8 * 1024;
// How long one browser run may take before it is ended.
inline constexpr std::chrono::seconds kCaptureTimeout{120};
// A PDF the browser wrote must have more bytes than this.
inline constexpr std::uintmax_t kMinPdfBytes = 64;

class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The address the browser loads: an http(s) address unchanged; for a local
// .html or .htm file, named by its path or by a "file://" address, a
// "file:///" address of its canonical path, percent-encoded; else "https://"
// in front of a text with a dot and no blank that is no path. Any other
// local file or address is refused. Throws CaptureError ("Enter a webpage
// URL.", the URL message).
std::string target_url(std::string_view page);

// A text made a file name stem: every byte other than an ASCII letter,
// digit or "_" becomes "-", runs of "-" become one, "-" is cut from both
// ends, and at most 80 characters are kept; nothing left gives "webpage".
std::string sanitize_filename(std::string_view text);

// The stem of the default output file for a target address, from its host
// or first path piece and its last path piece.
std::string filename_from_url(std::string_view url);

// The PDF path for a given output path (".pdf" put in place of any other
// extension), or a free name in the web-page folder when none is given.
// Throws CaptureError.
std::filesystem::path output_path(const std::string& target, const std::optional<std::string>& output);

struct CaptureControl {
  // Cleared when the capture starts; once set, the browser's process group
  // is ended and the capture fails with "Webpage capture cancelled".
  std::atomic<bool>* cancel = nullptr;
  std::chrono::milliseconds timeout = kCaptureTimeout;
};

// The path of the written PDF (canonical) as text, or CaptureError with the
// reason. The browser prints into a new folder beside the output, and only
// a PDF that passes the checks is renamed over the output: a failed capture
// leaves any file there as it was and no file of its own.
std::string webpage_to_pdf(std::string_view page, const std::optional<std::string>& output,
                           const CaptureControl& control = {});

}  // namespace quira::app::webpage_pdf
