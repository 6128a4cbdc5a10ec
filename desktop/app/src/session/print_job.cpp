/*
 * Makes a PDF of the chosen pages, writes it to a file of its own and passes that file to the
 * print system. Failures while the bytes are made are kept as text and raised only after the
 * document lock is released. From then on the work needs just the bytes, so neither the disk nor
 * the print call holds up other users of the document.
 */
#include "session/print_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "pages/page_ops.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "platform/file_write.h"
#include "platform/private_dir.h"
#include "session/command_error.h"

namespace quira::app {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kPrintBit = 0x04;

// Removes the job's file however the job ends.
class JobFile {
 public:
  explicit JobFile(fs::path path) : path_(std::move(path)) {}
  ~JobFile() {
    std::error_code ec;
    // The error_code overload does not throw, so a file that is already gone cannot turn the
    // cleanup into a second failure.
    fs::remove(path_, ec);
  }
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The pages in ascending order without repeats; all of them for none.
std::vector<std::size_t> selection(const std::vector<std::uint64_t>& indices, std::size_t count) {
  std::vector<std::size_t> pages;
  if (indices.empty()) {
    for (std::size_t i = 0; i < count; ++i) pages.push_back(i);
    return pages;
  }
  std::vector<std::uint64_t> sorted = indices;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (const std::uint64_t index : sorted) {
    // Indices count from 0 and the message from 1: index 5 of a 5-page document is reported as
    // page 6 of 1–5.
    if (index >= count) fail(fmt::format("Page {} is out of range (1\u2013{})", index + 1, count));
    pages.push_back(static_cast<std::size_t>(index));
  }
  return pages;
}

// The bytes lp gets: never enciphered, since the print system's filters
// cannot open a protected file; the whole document when every page is chosen.
Bytes job_bytes(const Document& doc, const std::vector<std::uint64_t>& indices) {
  // A document without a permissions value is not restricted; otherwise the print bit must be set.
  if (doc.permissions && (*doc.permissions & kPrintBit) == 0) fail("This document does not allow printing.");
  const std::size_t count = doc.page_count();
  if (count == 0) fail("Document has no pages to print");
  const std::vector<std::size_t> pages = selection(indices, count);
  // The pages are distinct and below the count, so equal sizes mean every page. Indices 0, 0, 1 of
  // a 3-page document give 2 pages and take the extract below.
  if (pages.size() == count) return doc.to_plain_bytes();
  const Document extract = page::extract_pages(doc, pages);
  try {
    return extract.to_plain_bytes();
  } catch (const PdfError& e) {
    fail("Failed to write print file: " + e.message());
  }
}

}  // namespace

std::string print_pdf_job(AppState& state, print::PrintJobOptions options) {
  // 0 copies become 1, and 200 become 99.
  options.copies = std::clamp<std::uint16_t>(options.copies, 1, kMaxPrintCopies);
  std::optional<Bytes> bytes;
  // Holds unless a document is found; cleared only once its bytes exist.
  std::optional<std::string> failure = "No document open";
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      try {
        bytes = job_bytes(**doc, options.page_indices);
        failure.reset();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
  }
  if (failure) fail(*failure);
  // Declared outside the try block so that the file outlives the writing and is still there for
  // the print call; leaving the function by return or by exception removes it.
  std::optional<JobFile> file;
  try {
    file.emplace(claim_private_file("quira_print_", ".pdf"));
    write_file_replacing(file->path().string(), *bytes, FileAccess::Private);
  } catch (const std::exception& e) {
    fail(std::string("Failed to write print file: ") + e.what());
  }
  try {
    print::print_pdf_file(file->path().string(), options);
  } catch (const print::PrintError& e) {
    fail(e.what());
  }
  return "printing";
}

}  // namespace quira::app
