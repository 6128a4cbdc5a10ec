/*
 * Shrinks, flattens and checks the active document. Compression holds the document's lock only
 * while it measures and copies, then optimises, serialises and writes the copy with the lock
 * released. Optimising and flattening in place go through edit_transaction, and the checks run
 * under the lock from start to end. Expected failures are mostly kept as text or as an empty
 * optional inside the lock and thrown after it.
 */
#include "session/document_tools.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "pages/flatten.h"
#include "pdf/error.h"
#include "platform/file_write.h"
#include "session/command_error.h"
#include "session/edit.h"

namespace quira::app {
namespace {

// Must equal the number of advance() calls on compress_pdf's successful path.
constexpr std::uint64_t kCompressSteps = 5;

// Filled by position, so the order must follow the fields of OptimizeResultInfo.
OptimizeResultInfo info_of(const compress::OptimizeResult& r) {
  return OptimizeResultInfo{r.objects_removed,    r.streams_recompressed, r.duplicates_merged,
                            r.images_downsampled, r.original_size,        r.optimized_size};
}

// None when stat fails, which lets the caller fall back to another figure.
std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Runs `check` on the active document under its lock, held to the end.
template <class Check>
auto read_active(AppState& state, Check&& check) {
  using Value = std::invoke_result_t<Check&, const Document&>;
  // Empty only when no document is open. A check that can itself refuse returns an optional of its
  // own, nested in this one, so the two cases stay apart.
  std::optional<Value> out;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) out.emplace(check(**doc));
  }
  if (!out) fail(kNoDocumentOpen);
  return *std::move(out);
}

// The match is exact, case included: "A1b" is found, "a1b" gives none.
std::optional<pdfa::PdfALevel> level_named(const std::string& name) {
  constexpr std::array kLevels = {pdfa::PdfALevel::A1b, pdfa::PdfALevel::A1a, pdfa::PdfALevel::A2b,
                                  pdfa::PdfALevel::A2a, pdfa::PdfALevel::A3b};
  for (const auto level : kLevels) {
    if (name == pdfa::level_name(level)) return level;
  }
  return std::nullopt;
}

// Steps 1 to 3: the serialised length, and a copy of the document taken
// under its lock. A copy shares the stream bytes and the writer's Flate
// forms of them, so it costs neither a parse nor a second deflate, and
// changing it leaves the session's document as it was.
Document measured_copy(AppState& state, std::uint64_t& serialised_size) {
  std::optional<Document> copy;
  // Stands unless a document is open and serialising it fails, which replaces the text.
  std::string error = kNoDocumentOpen;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      try {
        // Measured under the same lock as the copy, so the size belongs to exactly the state that
        // is compressed.
        serialised_size = (*doc)->serialised_size();
        copy.emplace(**doc);
      } catch (const PdfError& e) {
        error = "Failed to serialize PDF: " + e.message();
      }
    }
  }
  if (!copy) fail(error);
  return *std::move(copy);
}

}  // namespace

Bytes serialise_active_document(AppState& state) {
  std::optional<Bytes> bytes;
  std::string error = kNoDocumentOpen;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      try {
        // Plain: the caller encrypts it afresh.
        bytes = (*doc)->to_plain_bytes();
      } catch (const PdfError& e) {
        error = "Failed to serialize PDF: " + e.message();
      }
    }
  }
  if (!bytes) fail(error);
  return *std::move(bytes);
}

compress::OptimizeOptions compress_options(double dpi, bool remove_metadata) {
  compress::OptimizeOptions o = optimize_options(dpi);
  o.remove_metadata = remove_metadata;
  return o;
}

compress::OptimizeOptions optimize_options(double dpi) {
  compress::OptimizeOptions o;
  o.target_dpi = dpi;
  o.remove_unused_objects = true;
  o.recompress_streams = true;
  o.merge_duplicates = true;
  o.pack_objects = true;
  // With a dpi of 0 or less images keep their resolution; 150 turns downsampling on with 150 as
  // the target.
  o.downsample_images = dpi > 0;
  return o;
}

OptimizeResultInfo compress_pdf(AppState& state, const std::string& save_path, double dpi, bool remove_metadata,
                                std::chrono::milliseconds progress_interval) {
  ProgressReporter progress(state, "compress_pdf", kCompressSteps, progress_interval);
  std::uint64_t original_size = 0;
  std::optional<Document> copy = measured_copy(state, original_size);
  // Two steps at once, because measured_copy stands for both the serialising and the parsing step.
  progress.advance();
  progress.advance();
  compress::OptimizeResult result;
  try {
    result = compress::optimize(*copy, compress_options(dpi, remove_metadata));
  } catch (const PdfError& e) {
    fail(e.message());
  }
  progress.advance();
  Bytes optimized;
  try {
    optimized = copy->to_packed_bytes();
  } catch (const PdfError& e) {
    fail("Failed to save: " + e.message());
  }
  // The bytes are complete, so the copy's memory is released before the write.
  copy.reset();
  progress.advance();
  try {
    write_file_replacing(save_path, optimized);
  } catch (const FileWriteError& e) {
    // Passing the text through PdfError::io gives a write failure the same wording as other input
    // and output errors.
    fail("Failed to save: " + PdfError::io(e.what()).message());
  }
  progress.advance();
  OptimizeResultInfo info = info_of(result);
  // Both sizes from the optimiser are replaced: the original by the length measured before
  // optimising, the result by the written file's size on disk, or the optimiser's own figure if
  // that can't be read.
  info.original_size = original_size;
  info.optimized_size = file_size(save_path).value_or(result.optimized_size);
  return info;
}

OptimizeResultInfo optimize_pdf(AppState& state, double dpi) {
  return edit_transaction(state, Permission::None, [&](Document& doc) {
    return info_of(compress::optimize(doc, optimize_options(dpi)));
  });
}

FlattenResult flatten_pdf(AppState& state) {
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    const auto [annotations, forms] = flatten::flatten_document(doc);
    FlattenResult result{annotations, forms};
    ipc::Json details = ipc::Json::object();
    details["annotations"] = result.annotations;
    details["forms"] = result.forms;
    // Reached only when flattening did not throw, so a failed attempt leaves no such audit entry.
    audit_action(state, "document_flattened", details);
    return result;
  });
}

pdfa::ValidationResult validate_pdfa(AppState& state, const std::string& level) {
  std::optional<std::string> refusal;
  auto result = read_active(state, [&](const Document& doc) -> std::optional<pdfa::ValidationResult> {
    const auto chosen = level_named(level);
    if (!chosen) {
      // Noted here and thrown after read_active returns, when the lock is free.
      refusal = fmt::format("Unknown PDF/A level: {}", level);
      return std::nullopt;
    }
    return pdfa::validate_pdfa(doc, *chosen);
  });
  if (refusal) fail(*refusal);
  // The inner optional is empty only together with a refusal, which has been thrown by now, so
  // there is a value to take.
  return *std::move(result);
}

std::vector<tags::AccessibilityIssue> check_accessibility(AppState& state) {
  return read_active(state, [](const Document& doc) { return tags::check_accessibility(doc); });
}

}  // namespace quira::app
