/*
 * Turns a path or a byte buffer into an open tab by one chain: parse, unlock, check for display,
 * install. The install comes last, so a failure in an earlier step adds no tab. The helpers at the
 * top translate file and engine exceptions into command errors, whose wording depends on the route
 * taken. The progressive route first peeks at the head of the file and may send an early picture
 * of page 1, then runs the same chain from the start.
 */
#include "session/opening.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "ipc/runtime.h"
#include "pdf/error.h"
#include "pdf/file_bytes.h"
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
// PDF points are 1/72 inch, so a page of 612 x 792 points comes to 1275 x 1650 pixels at this
// resolution.
constexpr double kFirstPageDpi = 150;

// The quick linearization test looks no further into a file.
constexpr std::uint64_t kLinearizedMarkWindow = 4096;

// Prefixed puts "Failed to read file: " or "Failed to parse PDF: " before the cause. Bare passes
// on the engine's own message and is used for documents given as bytes and for page sources.
enum class ParseErrors { Prefixed, Bare };

[[noreturn]] void fail_read(const FileReadError& e, ParseErrors errors) {
  fail(errors == ParseErrors::Prefixed ? std::string("Failed to read file: ") + e.what()
                                       : PdfError::io(e.what()).message());
}

[[noreturn]] void fail_parse(const PdfError& e, ParseErrors errors) {
  // Bare is settled first, so the Io kind is told apart only for the prefixed texts.
  if (errors == ParseErrors::Bare) fail(e.message());
  // Not the file's syntax: it could not be read, or changed while it was.
  if (e.kind() == PdfError::Kind::Io) fail("Failed to read file: " + e.message());
  fail("Failed to parse PDF: " + e.message());
}

Document parse_for_open(ByteView bytes, ParseErrors errors) {
  try {
    return Document::from_bytes(bytes);
  } catch (const PdfError& e) {
    fail_parse(e, errors);
  }
}

Document parse_file_for_open(const std::string& path, ParseErrors errors) {
  try {
    return open_document_file(path);
  } catch (const FileReadError& e) {
    fail_read(e, errors);
  } catch (const PdfError& e) {
    fail_parse(e, errors);
  }
}

// The quick render reads the file where it lies, mapped for as long as it
// runs; a file that cannot be mapped shows no early page, and the open that
// follows reports it.
void show_first_page_early(const ipc::Window& window, const std::string& path) {
  // The order of these two matters: locals are destroyed in reverse, so the mapping goes before
  // the file it maps. The job below captures both by reference, so this function must not return
  // while the job still runs.
  std::shared_ptr<const FileBytes> file;
  std::optional<FileBytes::Mapping> mapping;
  try {
    file = FileBytes::open(path);
    mapping.emplace(*file);
  } catch (const PdfError&) {
    return;
  }
  // The job touches no session state; an abnormal failure of it fails the
  // command before anything is opened.
  ipc::run_blocking([&] {
    if (auto image = render_first_page_image(mapping->view()))
      window.emit("first-page-ready", first_page_ready_json(*image));
  });
}

void refuse_if_locked(Document& doc) {
  if (!unlock_with_empty_password(doc)) fail(kPasswordRequired);
}

// Only the NoPages kind takes the caller's text, as the advice differs by route; other kinds keep
// the engine's message behind a common prefix.
void check_displayable(const Document& doc, const char* no_pages_text) {
  try {
    doc.validate_for_display();
  } catch (const PdfError& e) {
    if (e.kind() == PdfError::Kind::NoPages) fail(no_pages_text);
    fail("Cannot display this PDF: " + e.message());
  }
}

}  // namespace

Document open_document_file(const std::string& path) {
  // The check comes first so that a missing file, a folder or an oversized file surfaces as
  // FileReadError; what goes wrong after it is the parser's PdfError. parse_file_for_open relies
  // on this split to pick the text.
  check_document_file(path);
  return Document::from_file(path);
}

// An unencrypted document returns true without a password being tried. A refused password gives
// false instead of an exception, so each caller chooses its own text: the open routes report
// kPasswordRequired, load_page_source reports kEncryptedPageSource.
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
  Document doc = parse_file_for_open(path, ParseErrors::Prefixed);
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
  // Bytes have no place on disk, so the tab is installed without a path.
  return install_doc_as_new_tab(state, std::move(doc), std::nullopt, std::nullopt);
}

DocInfo open_pdf_with_password(AppState& state, const std::string& path, std::string_view password) {
  Document doc = parse_file_for_open(path, ParseErrors::Prefixed);
  // The given password is the only one tried, and for a file that is not encrypted it is ignored
  // instead of being refused.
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
  // ordered_json writes keys in the order they were added, so the order of these assignments is
  // the order of the fields in the payload.
  nlohmann::ordered_json json;
  json["height"] = image.height;
  json["png"] = image.png_base64;
  json["width"] = image.width;
  return json.dump();
}

DocInfo open_pdf_progressive(AppState& state, const ipc::Window& window, const std::string& path) {
  Bytes head;
  try {
    head = read_document_head(path, kLinearizedMarkWindow);
  } catch (const FileReadError& e) {
    fail_read(e, ParseErrors::Prefixed);
  }
  // The early picture is only a preview: whether or not one was sent, the file is parsed in full
  // below, and only that result becomes the tab.
  if (Document::is_linearized_quick(head)) show_first_page_early(window, path);
  Document doc = parse_file_for_open(path, ParseErrors::Prefixed);
  refuse_if_locked(doc);
  check_displayable(doc, kNoPagesShort);
  return install_doc_as_new_tab(state, std::move(doc), path, std::nullopt);
}

Document load_page_source(const std::string& path) {
  // No display check is made here, unlike in load_for_display, so a source without pages is not
  // refused at this point.
  Document doc = parse_file_for_open(path, ParseErrors::Bare);
  if (!unlock_with_empty_password(doc)) fail(kEncryptedPageSource);
  return doc;
}

}  // namespace quira::app
