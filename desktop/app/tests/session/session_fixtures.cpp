/*
 * Makes the PDFs the session tests open and reads back what the session logged. Page texts pass
 * through one Helvetica builder and come out as serialized bytes, which write_pdf puts in a test's
 * temporary folder. The qpdf helpers take the path of such a file, so it must be on disk first,
 * and return the path of a sibling file. The warning capture hooks into a shared logger and sees
 * just what is logged while it is alive, so it has to be created before the command under test.
 */
#include "session/session_fixtures.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>

#include "pdf/document.h"
#include "pdf/encryption.h"
#include "pdf/error.h"
#include "session/log.h"
#include "session/session_harness.h"
#include "settings/settings.h"

namespace quira::app::testing {

Bytes pdf_bytes(int pages, const std::optional<std::string>& title, double width, double height) {
  Document doc = Document::create();
  for (int i = 0; i < pages; ++i) doc.add_page(width, height);
  // An empty title is still written as /Title; only nullopt leaves the entry out.
  if (title) doc.set_info("Title", *title);
  return doc.to_bytes();
}

namespace {

// One page per content stream, Helvetica as /F1.
Document helvetica_document(const std::vector<std::string>& contents) {
  Document doc = Document::create();
  // The font is added once and every page refers to the same object.
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")}}));
  for (const std::string& ops : contents) {
    const ObjectId page = doc.add_page(612, 792);
    const ObjectId content = doc.add_object(PdfObject::stream({}, Bytes(ops.begin(), ops.end())));
    // The page is looked up after the stream has been added, so no pointer into the document is
    // held across add_object.
    Dictionary* dict = doc.get_object_mut(page)->dict_if();
    dict->set("Contents", PdfObject::reference(content));
    dict->set("Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}}));
  }
  return doc;
}

}  // namespace

Bytes text_pdf_bytes(const std::vector<std::string>& page_texts) {
  std::vector<std::string> contents;
  // The text is pasted into a PDF literal string as it is, so it must have balanced parentheses
  // and no backslash.
  for (const std::string& text : page_texts)
    contents.push_back("BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET");
  return helvetica_document(contents).to_bytes();
}

Bytes pending_mark_pdf_bytes() {
  // Td moves from the start of the current line, so "Secret" begins at x = 72 + 300 = 372 on
  // baseline 700. That lies inside the mark's rectangle, 360 to 480 by 690 to 730, while "Public
  // words" begins far to its left.
  Document doc = helvetica_document({"BT /F1 24 Tf 72 700 Td (Public words) Tj 300 0 Td (Secret) Tj ET"});
  const ObjectId mark = doc.add_object(
      PdfObject::dict({{"Type", PdfObject::name("Annot")},
                       {"Subtype", PdfObject::name("Redact")},
                       {"Rect", PdfObject::array({PdfObject::integer(360), PdfObject::integer(690),
                                                  PdfObject::integer(480), PdfObject::integer(730)})}}));
  doc.get_object_mut(doc.page_id(0))
      ->dict_if()
      ->set("Annots", PdfObject::array({PdfObject::reference(mark)}));
  return doc.to_bytes();
}

Bytes engine_encrypted(const Bytes& plain, std::int32_t p) {
  Document doc = Document::from_bytes(plain);
  EncryptionConfig config;
  config.owner_password = "owner";
  config.permissions = p;
  config.algorithm = EncryptionAlgorithm::Aes256;
  doc.encrypt(config);
  return doc.to_bytes();
}

Bytes read_bytes(const std::string& path) {
  const std::string text = quira::testing::read_file(path);
  return Bytes(text.begin(), text.end());
}

std::string write_pdf(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  const auto path = dir.file(name);
  quira::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
  return path.string();
}

std::string three_page_file(const TempDir& dir) { return write_pdf(dir, "three.pdf", pdf_bytes(3)); }

namespace {

// The suffix goes after the whole name: three.pdf becomes three.pdf.encrypted.pdf. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value, so the path comes back
// even after a failure. Paths and arguments stand in single quotes and must contain none.
std::string run_qpdf(const std::string& arguments, const std::string& input, const std::string& suffix) {
  EXPECT_TRUE(quira::testing::require_program("qpdf"));
  const std::string output = input + suffix;
  const auto result = quira::testing::run_command("qpdf " + arguments + " '" + input + "' '" + output + "'");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return output;
}

}  // namespace

std::string qpdf_encrypt(const std::string& input, const std::string& user, const std::string& owner) {
  // The closing -- ends the encryption options, so the file names that run_qpdf appends are read
  // as input and output.
  return run_qpdf("--encrypt '" + user + "' '" + owner + "' 256 --", input, ".encrypted.pdf");
}

std::string qpdf_linearize(const std::string& input) {
  return run_qpdf("--linearize", input, ".linearized.pdf");
}

Bytes empty_page_tree_bytes() { return Document::create().to_bytes(); }

Bytes not_a_pdf() {
  const std::string text = "Hello, this is a text file.";
  return Bytes(text.begin(), text.end());
}

// Only a PdfError is turned into text; another exception leaves the function and fails the test.
// Bytes that parse record a failure and give an empty string.
std::string parse_error_of(const Bytes& bytes) {
  try {
    Document::from_bytes(bytes);
  } catch (const PdfError& e) {
    return e.message();
  }
  ADD_FAILURE() << "the bytes parsed";
  return {};
}

std::string last_audit_line() {
  std::istringstream log(quira::testing::read_file(settings::app_data_dir() / "audit.jsonl"));
  std::string line, last;
  // Blank lines are passed over, so a trailing newline does not hide the newest entry; an empty
  // log gives an empty string.
  while (std::getline(log, line))
    if (!line.empty()) last = line;
  return last;
}

struct SessionWarnings::Impl {
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
};

SessionWarnings::SessionWarnings() : impl_(std::make_unique<Impl>()) {
  impl_->logger = log::logger_for(log::kCommandsTarget);
  // The ring keeps the newest 1024 lines; beyond that the oldest drop out and are no longer
  // counted.
  impl_->sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024);
  // The bare message, without time or level, lets count() compare whole lines.
  impl_->sink->set_pattern("%v");
  // The logger's sink list is changed without a lock, so no other thread may be logging at this
  // point or in the destructor.
  impl_->logger->sinks().push_back(impl_->sink);
}

SessionWarnings::~SessionWarnings() {
  auto& sinks = impl_->logger->sinks();
  // The logger outlives this object, so the sink is taken out by identity and the other sinks
  // stay.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), impl_->sink), sinks.end());
}

std::size_t SessionWarnings::count(const std::string& message) const {
  std::size_t matches = 0;
  // Formatted lines carry the platform's line ending, which is cut off before the comparison; the
  // loop works on copies.
  for (auto line : impl_->sink->last_formatted()) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line == message) ++matches;
  }
  return matches;
}

std::string doc_info_json(std::uint64_t pages, const std::optional<std::string>& title,
                          const std::optional<std::string>& path, const std::optional<std::string>& tab) {
  auto text = [](const std::optional<std::string>& v) {
    // A default-constructed JSON value is null, so an absent text prints as null and not as "".
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
  };
  // The ordered type keeps the keys as inserted, which makes the dump comparable to a reply
  // character by character.
  nlohmann::ordered_json info;
  info["page_count"] = pages;
  info["version"] = "1.7";
  info["title"] = text(title);
  info["author"] = nullptr;
  info["file_path"] = text(path);
  info["is_encrypted"] = false;
  info["tab_id"] = text(tab);
  return info.dump();
}

}  // namespace quira::app::testing
