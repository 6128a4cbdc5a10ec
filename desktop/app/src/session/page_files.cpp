/*
 * Builds new documents from existing pages, serialises each one in memory and writes it out. The
 * extract and split functions work on the active document as a const reference inside
 * with_active_document, while combine_pdfs reads its inputs from disk and leaves the session's
 * document alone. Functions that produce a series of files collect them in a FileBatch and commit
 * it once after the last one. Write failures are turned into PdfError, so callers have one engine
 * error type to handle.
 */
#include "session/page_files.h"

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "pages/page_ops.h"
#include "pdf/error.h"
#include "platform/file_write.h"
#include "session/command_error.h"
#include "session/document_read.h"
#include "session/edit.h"
#include "session/page_assembly.h"
#include "session/progress.h"

namespace quira::app {
namespace {

// Writes a new document, alone or into a batch; a failed write throws the
// engine's I/O text.
void write_page_file(const Document& doc, const std::string& path, FileBatch* batch = nullptr) {
  // Serialising comes before the file is touched, so a document that cannot be written as bytes
  // leaves the target alone. Given a batch, the file is only added to it, and the caller must
  // still call commit_files.
  const Bytes bytes = doc.to_bytes();
  try {
    if (batch)
      batch->add(path, bytes);
    else
      write_file_replacing(path, bytes);
  } catch (const FileWriteError& e) {
    throw PdfError::io(e.what());
  }
}

void commit_files(FileBatch& batch) {
  try {
    batch.commit();
  } catch (const FileWriteError& e) {
    throw PdfError::io(e.what());
  }
}

void check_base_name(const std::string& base_name) {
  // The name is pasted behind the output folder, so a slash would lead into another folder, and a
  // NUL would cut the path short wherever it is read as a C string.
  if (base_name.find('/') != std::string::npos || base_name.find('\0') != std::string::npos)
    fail(fmt::format("Base name must be a file name: {}", base_name));
}

}  // namespace

std::uint64_t extract_pages(AppState& state, const std::vector<std::uint64_t>& indices, const std::string& save_path) {
  return with_active_document(state, Permission::Extract, [&](const Document& doc) {
    // The copy carries none of the file's security, so it is a new assembly
    // of its pages, as a split is.
    check_permission(doc.permissions, Permission::Assemble);
    const Document out = page::extract_pages(doc, std::vector<std::size_t>(indices.begin(), indices.end()));
    write_page_file(out, save_path);
    return std::uint64_t{out.page_count()};
  });
}

std::uint64_t split_pdf(AppState& state, std::uint64_t page_index, const std::string& save_path) {
  return with_active_document(state, Permission::Assemble, [&](const Document& doc) {
    // split_at yields both halves; the first is dropped and only the second is written.
    const Document tail = page::split_at(doc, page_index).second;
    write_page_file(tail, save_path);
    return std::uint64_t{tail.page_count()};
  });
}

std::vector<std::string> split_pdf_every(AppState& state, std::uint64_t pages_per_chunk,
                                         const std::string& output_dir, const std::string& base_name) {
  check_base_name(base_name);
  return with_active_document(state, Permission::Assemble, [&](const Document& doc) {
    // Refused before split_every is called, as a chunk of no pages would never use up the
    // document.
    if (pages_per_chunk == 0) throw CommandError("Pages per file must be at least 1");
    // The chunks are all built before the first is written, which also gives the progress its
    // total.
    const std::vector<Document> chunks = page::split_every(doc, pages_per_chunk);
    ProgressReporter progress(state, "split_pdf_every", chunks.size());
    std::vector<std::string> paths;
    FileBatch files;
    for (std::size_t n = 0; n < chunks.size(); ++n) {
      // File numbers start at 1 while n starts at 0: folder "out" and base name "report" give
      // "out/report-part-1.pdf" first.
      paths.push_back(fmt::format("{}/{}-part-{}.pdf", output_dir, base_name, n + 1));
      write_page_file(chunks[n], paths.back(), &files);
      progress.advance();
    }
    // The last progress step precedes this commit, so the command can still fail after progress
    // has reached its total.
    commit_files(files);
    return paths;
  });
}

std::vector<std::string> split_pdf_all_pages(AppState& state, const std::string& output_dir,
                                             const std::string& base_name) {
  check_base_name(base_name);
  return with_active_document(state, Permission::Assemble, [&](const Document& doc) {
    const std::size_t count = doc.page_count();
    ProgressReporter progress(state, "split_pdf_all_pages", count);
    std::vector<std::string> paths;
    FileBatch files;
    for (std::size_t i = 0; i < count; ++i) {
      paths.push_back(fmt::format("{}/{}-page-{}.pdf", output_dir, base_name, i + 1));
      // Each page becomes a document of its own that is dropped once it is in the batch, so the
      // single-page documents do not pile up as the chunks of split_pdf_every do.
      write_page_file(page::extract_pages(doc, {i}), paths.back(), &files);
      progress.advance();
    }
    commit_files(files);
    return paths;
  });
}

std::uint64_t combine_pdfs(AppState& state, const std::vector<std::string>& paths, const std::string& output_path) {
  if (paths.empty()) fail("No files to combine");
  ProgressReporter progress(state, "combine_pdfs", paths.size());
  // Adds the path to the failure, since a bare "PASSWORD_REQUIRED" would not tell which of several
  // inputs is meant.
  auto load = [](const std::string& path) {
    try {
      return open_source_file(path);
    } catch (const CommandError& e) {
      fail(fmt::format("Failed to load {}: {}", path, e.what()));
    }
  };
  // The first file is the base and the others are merged into it in list order, with one further
  // source held at a time. A single path is valid and is simply written out again.
  Document base = load(paths.front());
  progress.advance();
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const Document next = load(paths[i]);
    try {
      page::merge_from(base, next);
    } catch (const PdfError& e) {
      fail(fmt::format("Failed to merge {}: {}", paths[i], e.message()));
    }
    progress.advance();
  }
  // Reached only after the inputs were read whole into memory by open_source_file, so the output
  // path may name one of them.
  try {
    write_page_file(base, output_path);
  } catch (const PdfError& e) {
    fail("Failed to save: " + e.message());
  }
  return base.page_count();
}

}  // namespace quira::app
