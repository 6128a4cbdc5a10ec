// The four ways a document enters the session: by path, by bytes, with a
// password, and progressively (a linearized file's first page shown before
// the whole file is parsed). Each parses and checks the document and
// installs it as a new tab. Also the shared loader for documents whose
// pages are inserted or merged into the open one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/app_handle.h"
#include "pdf/document.h"
#include "session/app_state.h"
#include "session/doc_info.h"

namespace quira::app {

DocInfo open_pdf(AppState& state, const std::string& path);
DocInfo open_pdf_bytes(AppState& state, ByteView data);
DocInfo open_pdf_with_password(AppState& state, const std::string& path, std::string_view password);

// The payload of "first-page-ready".
struct FirstPageImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string png_base64;
};

// Page 1 of the file at 150 dpi on white, supersampled, as base64 PNG; none
// when the render or the encoding fails.
std::optional<FirstPageImage> render_first_page_image(ByteView file_bytes);

// The JSON of "first-page-ready": {"height":..,"png":..,"width":..}.
std::string first_page_ready_json(const FirstPageImage& image);

// Runs on the asynchronous runtime. For a linearized file the first-page
// job runs on the blocking pool and emits "first-page-ready" through the
// window before the whole file is parsed; the answer comes after it.
DocInfo open_pdf_progressive(AppState& state, const ipc::Window& window, const std::string& path);

// The file at `path` as a document whose streams stay in the file, read
// when wanted: refused with FileReadError as a read of the whole file would
// refuse it (no such file, a folder, a file past the size limit), with
// PdfError when it does not parse (kind Io: it could not be read, or
// changed while it was parsed).
Document open_document_file(const std::string& path);

// The file at `path` read, parsed, unlocked with the empty password and
// checked for display, each step failing with the open path's texts
// ("PASSWORD_REQUIRED" when the empty password does not unlock it);
// `no_pages_text` is the failure of a file whose page tree has no page.
Document load_for_display(const std::string& path, const char* no_pages_text);

// Tries the empty user password on an encrypted document, as most
// "protected" files only restrict printing or copying; true when the
// document is no longer encrypted.
bool unlock_with_empty_password(Document& doc);

// A document whose pages are copied into the open one: read ("I/O error:
// {}"), parsed (the engine's message), and refused while still encrypted,
// since its enciphered streams would be copied as they are.
Document load_page_source(const std::string& path);

}  // namespace quira::app
