#include "session/opening.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "ipc/runtime.h"
#include "pdf/error.h"
#include "platform/file_read.h"
#include "render/page_render.h"
#include "session/base64.h"
#include "session/command_error.h"
#include "session/tabs.h"

namespace quira::app {

namespace {

constexpr const char* kPasswordRequired = "PASSWORD_REQUIRED";
constexpr const char* kNoPagesOpen =
    "This PDF has no pages or its page tree is corrupted. The file may be DRM-protected or use an "
    "unsupported "
    "structure. Try opening it in a browser and use Print to PDF to create a clean copy.";
constexpr const char* kNoPagesAfterDecryption =
    "This PDF has no pages or its page tree is corrupted after decryption. The file may use DRM or an "
    "unsupported "
    "structure.";
constexpr const char* kNoPagesShort = "This PDF has no pages or its page tree is corrupted.";
constexpr const char* kEncryptedPageSource =
    "Cannot use pages from an encrypted PDF: open it with its password and save an unencrypted copy first";
constexpr double kFirstPageDpi = 150;

enum class ParseErrors { Prefixed, Bare };

Bytes read_for_open(const std::string& path) {
  try {
    return read_document_file(path);
  } catch (const FileReadError& e) {
    fail(std::string("Failed to read file: ") + e.what());
  }
}

Document parse_for_open(ByteView bytes, ParseErrors errors) {
  try {
    return Document::from_bytes(bytes);
  } catch (const PdfError& e) {
    fail(errors == ParseErrors::Prefixed ? "Failed to parse PDF: " + e.message() : e.message());
  }
}

void refuse_if_locked(Document& doc) {
  if (!unlock_with_empty_password(doc)) fail(kPasswordRequired);
}

void check_displayable(const Document& doc, const char* no_pages_text) {
  try {
    doc.validate_for_display();
  } catch (const PdfError& e) {
    if (e.kind() == PdfError::Kind::NoPages) fail(no_pages_text);
    fail("Cannot display this PDF: " + e.message());
  }
}

}  // namespace

bool unlock_with_empty_password(Document& doc) {
  if (!doc.is_encrypted()) return true;
  try {
    doc.decrypt("");
    return true;
  } catch (const PdfError&) {
    return false;
  }
}

Document load_for_display(const std::string& path, const char* no_pages_text) {
  const Bytes bytes = read_for_open(path);
  Document doc = parse_for_open(bytes, ParseErrors::Prefixed);
  refuse_if_locked(doc);
  check_displayable(doc, no_pages_text);
  return doc;
}

DocInfo open_pdf(AppState& state, const std::string& path) {
  return install_doc_as_new_tab(state, load_for_display(path, kNoPagesOpen), path, std::nullopt);
}

DocInfo open_pdf_bytes(AppState& state, ByteView data) {
  Document doc = parse_for_open(data, ParseErrors::Bare);
  refuse_if_locked(doc);
  check_displayable(doc, kNoPagesShort);
  return install_doc_as_new_tab(state, std::move(doc), std::nullopt, std::nullopt);
}

DocInfo open_pdf_with_password(AppState& state, const std::string& path, std::string_view password) {
  const Bytes bytes = read_for_open(path);
  Document doc = parse_for_open(bytes, ParseErrors::Prefixed);
  if (doc.is_encrypted()) {
    std::optional<std::string> error;
    try {
      doc.decrypt(password);
    } catch (const PdfError& e) {
      error = "Decryption failed: " + e.message();
    }
    if (error) fail(*error);
  }
  check_displayable(doc, kNoPagesAfterDecryption);
  return install_doc_as_new_tab(state, std::move(doc), path, std::nullopt);
}

std::optional<FirstPageImage> render_first_page_image(ByteView file_bytes) {
  try {
    const RenderResult page =
        renderer::render_first_page_fast(file_bytes, RenderOptions{kFirstPageDpi, Rgba{1, 1, 1, 1}, true});
    return FirstPageImage{page.width, page.height, base64_encode(page.to_png())};
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

std::string first_page_ready_json(const FirstPageImage& image) {
  nlohmann::ordered_json json;
  json["height"] = image.height;
  json["png"] = image.png_base64;
  json["width"] = image.width;
  return json.dump();
}

DocInfo open_pdf_progressive(AppState& state, const ipc::Window& window, const std::string& path) {
  const auto bytes = std::make_shared<const Bytes>(read_for_open(path));
  if (Document::is_linearized_quick(*bytes)) {
    // The job shares the read-only bytes and touches no session state; an
    // abnormal failure of it fails the command before anything is opened.
    ipc::run_blocking([bytes, window] {
      if (auto image = render_first_page_image(*bytes))
        window.emit("first-page-ready", first_page_ready_json(*image));
    });
  }
  Document doc = parse_for_open(*bytes, ParseErrors::Prefixed);
  refuse_if_locked(doc);
  check_displayable(doc, kNoPagesShort);
  return install_doc_as_new_tab(state, std::move(doc), path, std::nullopt);
}

Document load_page_source(const std::string& path) {
  Bytes bytes;
  try {
    bytes = read_document_file(path);
  } catch (const FileReadError& e) {
    fail(PdfError::io(e.what()).message());
  }
  Document doc = parse_for_open(bytes, ParseErrors::Bare);
  if (!unlock_with_empty_password(doc)) fail(kEncryptedPageSource);
  return doc;
}

}  // namespace quira::app
