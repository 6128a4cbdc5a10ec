#include "session/scan_import.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "convert/to_pdf.h"
#include "ocr/scan_cleanup.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "platform/claimed_name.h"
#include "platform/file_read.h"
#include "platform/file_write.h"
#include "scan/scanning.h"
#include "session/command_error.h"
#include "session/tabs.h"

namespace quira::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScannedDocumentStem = "Scanned Document";

std::atomic<std::size_t> cleaned_scans_held{0};
std::atomic<std::size_t> most_held{0};

// A cleaned image, counted while it lives.
class CleanedScan {
 public:
  explicit CleanedScan(Bytes png) : png_(std::move(png)) {
    const std::size_t held = ++cleaned_scans_held;
    std::size_t most = most_held.load();
    while (held > most && !most_held.compare_exchange_weak(most, held)) {
    }
  }
  ~CleanedScan() { --cleaned_scans_held; }
  CleanedScan(const CleanedScan&) = delete;
  CleanedScan& operator=(const CleanedScan&) = delete;

  ByteView png() const { return png_; }

 private:
  Bytes png_;
};

// The file read and cleaned with every clean-up step; its raw bytes go
// with the call.
CleanedScan cleaned_image(const std::string& path) {
  Bytes raw;
  try {
    raw = read_document_file(path);
  } catch (const FileReadError& e) {
    fail(fmt::format("Failed to read {}: {}", path, e.what()));
  }
  try {
    return CleanedScan(ocr::preprocess_scan_image(raw, ocr::ScanEnhanceOptions::all(true)));
  } catch (const std::exception& e) {
    fail(fmt::format("Failed to clean scan {}: {}", path, e.what()));
  }
}

// A page per image of a list that is not empty, in order, each as many
// points wide and high as its cleaned image has pixels. Every image is
// made a page and dropped before the next is read; the first failure ends
// the list.
Document scanned_document(const std::vector<std::string>& paths, const char* failure) {
  convert::ImagePagesBuilder pages(convert::ImageToPdfOptions{});
  for (const std::string& path : paths) {
    const CleanedScan image = cleaned_image(path);
    try {
      pages.add_image(image.png());
    } catch (const std::exception& e) {
      fail(failure + std::string(e.what()));
    }
  }
  return std::move(pages).finish();
}

void write_scanned_document(const Document& doc, const std::string& path) {
  Bytes bytes;
  try {
    bytes = doc.to_bytes();
  } catch (const PdfError& e) {
    fail(e.message());
  }
  try {
    write_file_replacing(path, bytes);
  } catch (const FileWriteError& e) {
    fail(PdfError::io(e.what()).message());
  }
}

// Written to the given path, or to a name claimed beside the first image;
// then opened as the new active tab. A claimed name is let go unless the
// write succeeds.
std::string save_and_open(AppState& state, Document doc, const std::string& first_image,
                          const std::optional<std::string>& save_path) {
  std::optional<ClaimedName> claimed;
  if (!save_path) {
    const fs::path folder = fs::path(first_image).parent_path();
    try {
      claimed.emplace(folder / (std::string(kScannedDocumentStem) + ".pdf"), kScannedDocumentStem, "pdf");
    } catch (const FileWriteError& e) {
      fail(PdfError::io(e.what()).message());
    }
    if (!claimed->claimed()) fail(fmt::format("No free name for the PDF in {}", utf8_lossy(folder.string())));
  }
  const std::string path = save_path ? *save_path : claimed->path();
  write_scanned_document(doc, path);
  if (claimed) claimed->keep();
  install_doc_as_new_tab(state, std::move(doc), path, std::nullopt);
  return path;
}

}  // namespace

ScanFromDeviceResult scan_from_device(AppState& state, const ScanRequest& request,
                                      const std::function<void(double)>& progress) {
  state.capture_cancel->store(false);
  scanner::ScanResult scanned;
  try {
    scanned = scanner::scan_pages(request.device_id, request.dpi.value_or(kDefaultScanDpi),
                                  {state.capture_cancel.get(), progress});
  } catch (const scanner::ScanError& e) {
    fail(e.what());
  }
  if (scanned.paths.empty()) return {{}, std::move(scanned.message), std::nullopt};
  Document doc = scanned_document(scanned.paths, "Failed to build PDF from scan: ");
  std::string pdf = save_and_open(state, std::move(doc), scanned.paths.front(), request.save_path);
  return {std::move(scanned.paths), std::move(scanned.message), std::move(pdf)};
}

std::string import_scans_as_pdf(AppState& state, const std::vector<std::string>& paths,
                                const std::optional<std::string>& save_path) {
  if (paths.empty()) fail("No images selected");
  if (paths.size() > kMaxScanImages)
    fail(fmt::format("Too many images selected: {} (at most {})", paths.size(), kMaxScanImages));
  Document doc = scanned_document(paths, "Failed to build PDF from scans: ");
  return save_and_open(state, std::move(doc), paths.front(), save_path);
}

std::string scan_folder_text() {
  try {
    return utf8_lossy(scanner::scan_temp_dir().string());
  } catch (const scanner::ScanError& e) {
    fail(e.what());
  }
}

std::size_t most_cleaned_scans_held() { return most_held.load(); }

void reset_cleaned_scans_held() { most_held.store(cleaned_scans_held.load()); }

std::string to_json_text(const ScanFromDeviceResult& result) {
  nlohmann::ordered_json json;
  json["paths"] = result.paths;
  json["message"] = result.message;
  json["pdf_path"] = result.pdf_path ? nlohmann::ordered_json(*result.pdf_path) : nlohmann::ordered_json();
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quira::app
