// Opening documents through the dispatcher: by path, by bytes, with a
// password and progressively, with every refusal text of the four ways, and
// the loader of documents whose pages are copied into the open one.
#include "session/opening.h"

#include <gtest/gtest.h>

#include "pdf/document.h"
#include "session/app_state.h"
#include "session/command_error.h"
#include "session/session_harness.h"

namespace quira::app {
namespace {

using nlohmann::json;
using testing::doc_info_json;
using testing::ok;
using testing::rejected;
using testing::SessionHarness;

// The refusal for a document without pages, as open_pdf words it. The tests compare whole strings,
// so a change of wording in the command must be repeated here.
constexpr const char* kLong1 =
    "This PDF has no pages or its page tree is corrupted. The file may be DRM-protected or use an "
    "unsupported "
    "structure. Try opening it in a browser and use Print to PDF to create a clean copy.";
// The wording of open_pdf_with_password, used even when the file was not encrypted.
constexpr const char* kLong2 =
    "This PDF has no pages or its page tree is corrupted after decryption. The file may use DRM or an "
    "unsupported "
    "structure.";
// Shared by open_pdf_bytes and open_pdf_progressive.
constexpr const char* kShort = "This PDF has no pages or its page tree is corrupted.";

// The bytes turn into a JSON array of numbers under the key data, the shape in which
// open_pdf_bytes takes a document.
json byte_array(const Bytes& bytes) { return json{{"data", bytes}}; }

class Opening : public ::testing::Test {
 protected:
  // A first tab that every refused open must leave active and unchanged.
  void SetUp() override {
    // This tab takes the id tab-1, so the next successful open in a test is expected to be tab-2.
    first = h.file("first.pdf", 2, "First");
    ASSERT_EQ(h.open(first), ok(doc_info_json(2, "First", first, "tab-1")));
  }
  // Checks both the active document and the tab order, since a refused open could leave the first
  // right and still add an entry to the second.
  void expect_first_tab_untouched() {
    EXPECT_EQ(h.call("get_doc_info"), ok(doc_info_json(2, "First", first, "tab-1")));
    EXPECT_EQ(*lock_or_recover(h.state->tab_order), std::vector<std::string>{"tab-1"});
  }
  // Builds a three page file titled Secret and returns the path of its encrypted copy. The owner
  // password is fixed; an empty user password gives a file that is encrypted yet opens without a
  // prompt.
  std::string encrypted(const std::string& user) {
    return testing::qpdf_encrypt(h.file("plain.pdf", 3, "Secret"), user, "owner-pw");
  }

  SessionHarness h;
  std::string first;
};

TEST_F(Opening, EncryptedFilesNeedAPasswordExceptThroughThePasswordCommand) {
  const auto locked = encrypted("user-pw");
  const auto bytes = testing::read_bytes(locked);
  // The three commands that take no password answer with this bare marker and no explanation. A
  // wrong password in the fourth gets a message of its own, so the two cases can be told apart.
  EXPECT_EQ(h.open(locked), rejected("PASSWORD_REQUIRED"));
  EXPECT_EQ(h.call_with("open_pdf_bytes", byte_array(bytes)), rejected("PASSWORD_REQUIRED"));
  EXPECT_EQ(h.call_with("open_pdf_progressive", {{"path", locked}}), rejected("PASSWORD_REQUIRED"));
  EXPECT_EQ(h.call_with("open_pdf_with_password", {{"path", locked}, {"password", "wrong"}}),
            rejected("Decryption failed: Invalid password"));
  expect_first_tab_untouched();

  const auto opened = h.call_with("open_pdf_with_password", {{"path", locked}, {"password", "user-pw"}});
  ASSERT_TRUE(opened.ok) << opened.text;
  const auto info = json::parse(opened.text);
  EXPECT_EQ(info["page_count"], 3);
  EXPECT_EQ(info["title"], "Secret");
  EXPECT_EQ(info["is_encrypted"], true) << "its saves stay encrypted";
  // Four refused opens came before this one and none used up a tab id.
  EXPECT_EQ(info["tab_id"], "tab-2");
  // The permission word stays for the checks of later edits.
  EXPECT_TRUE(lock_or_recover(*h.state->doc)->value().permissions.has_value());
  // The answer to the open and a later query must agree to the last character, so both describe
  // the same stored state.
  EXPECT_EQ(h.call("get_doc_info"), ok(opened.text));
}

TEST_F(Opening, AnEmptyUserPasswordOpensWithoutAsking) {
  const auto restricted = encrypted("");
  // The file opens without a password but still counts as encrypted, and its permission word is
  // kept just as after a typed password.
  for (const char* command : {"open_pdf", "open_pdf_progressive"}) {
    const auto opened = h.call_with(command, {{"path", restricted}});
    ASSERT_TRUE(opened.ok) << command << ": " << opened.text;
    EXPECT_EQ(json::parse(opened.text)["is_encrypted"], true) << "its saves stay encrypted";
    EXPECT_EQ(json::parse(opened.text)["title"], "Secret");
    EXPECT_TRUE(lock_or_recover(*h.state->doc)->value().permissions.has_value());
  }
}

// The command does not insist on encryption: the plain file opens as it would through open_pdf,
// with the same document info.
TEST_F(Opening, APasswordForAPlainFileIsIgnored) {
  const auto plain = h.file("plain.pdf", 1, "Plain");
  EXPECT_EQ(h.call_with("open_pdf_with_password", {{"path", plain}, {"password", "anything"}}),
            ok(doc_info_json(1, "Plain", plain, "tab-2")));
}

TEST_F(Opening, EachWayHasItsOwnTextForAnEmptyPageTree) {
  const auto bytes = testing::empty_page_tree_bytes();
  const auto path = testing::write_pdf(h.dir, "empty.pdf", bytes);
  EXPECT_EQ(h.open(path), rejected(kLong1));
  EXPECT_EQ(h.call_with("open_pdf_bytes", byte_array(bytes)), rejected(kShort));
  EXPECT_EQ(h.call_with("open_pdf_progressive", {{"path", path}}), rejected(kShort));
  // The text depends on the command and not on the file: this one speaks of decryption although
  // nothing was encrypted.
  EXPECT_EQ(h.call_with("open_pdf_with_password", {{"path", path}, {"password", ""}}), rejected(kLong2));
  expect_first_tab_untouched();
}

TEST_F(Opening, ReadAndParseFailuresNameTheirCause) {
  const auto missing = h.dir.file("missing.pdf").string();
  // The three commands that take a path share this text for a missing file, with the system's
  // message and its error number after the prefix.
  const std::string no_file = "Failed to read file: No such file or directory (os error 2)";
  EXPECT_EQ(h.open(missing), rejected(no_file));
  EXPECT_EQ(h.call_with("open_pdf_progressive", {{"path", missing}}), rejected(no_file));
  EXPECT_EQ(h.call_with("open_pdf_with_password", {{"path", missing}, {"password", "x"}}), rejected(no_file));
  // A directory exists, so it gets past the missing file case and fails with a system error of its
  // own, 21 instead of 2.
  EXPECT_EQ(h.open(h.dir.path().string()), rejected("Failed to read file: Is a directory (os error 21)"));

  const auto junk = testing::not_a_pdf();
  const auto junk_path = testing::write_pdf(h.dir, "junk.pdf", junk);
  // The parser's own message is fetched here instead of being spelled out, so the test pins how
  // the commands wrap it: open_pdf puts a prefix before it and open_pdf_bytes passes it on bare.
  const std::string parse_error = testing::parse_error_of(junk);
  EXPECT_EQ(h.open(junk_path), rejected("Failed to parse PDF: " + parse_error));
  EXPECT_EQ(h.call_with("open_pdf_bytes", byte_array(junk)), rejected(parse_error));
  // The wrapper wants an array of byte values, not base64 text.
  EXPECT_FALSE(h.call_with("open_pdf_bytes", {{"data", "JVBERi0="}}).ok);
  expect_first_tab_untouched();
}

TEST_F(Opening, BytesAndRepeatsGiveNewTabs) {
  const auto bytes = testing::pdf_bytes(4, std::string("From bytes"));
  // A document from bytes has no path to report, hence the empty path in the expected info.
  EXPECT_EQ(h.call_with("open_pdf_bytes", byte_array(bytes)),
            ok(doc_info_json(4, "From bytes", {}, "tab-2")));
  // Opening a path that is already open does not go back to its tab. Two more opens of the first
  // file give tab-3 and tab-4, added at the end of the order.
  EXPECT_EQ(h.open(first), ok(doc_info_json(2, "First", first, "tab-3")));
  EXPECT_EQ(h.open(first), ok(doc_info_json(2, "First", first, "tab-4")));
  EXPECT_EQ(*lock_or_recover(h.state->tab_order),
            (std::vector<std::string>{"tab-1", "tab-2", "tab-3", "tab-4"}));
}

TEST_F(Opening, ANewTabStartsWithoutACloudOrigin) {
  *lock_or_recover(*h.state->cloud_source) = CloudSource{"onedrive", "id", "first.pdf", 0};
  // Creating a document makes a new active tab. The live origin has to be stored with tab-1 and
  // then cleared, or the new document would pass for the cloud file.
  ASSERT_TRUE(h.call("create_new").ok);
  EXPECT_EQ(*lock_or_recover(*h.state->cloud_source), std::nullopt);
  // The origin went with the tab it belonged to.
  EXPECT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-1"}}).ok);
  // Switching back must restore the origin from the stored tab; if it had been lost, value() would
  // throw on the empty optional.
  EXPECT_EQ(lock_or_recover(*h.state->cloud_source)->value().provider, "onedrive");
}

TEST_F(Opening, ALinearizedFileShowsItsFirstPageBeforeTheAnswer) {
  // A small page keeps the render short: 144 x 216 points.
  const auto linearized =
      testing::qpdf_linearize(testing::write_pdf(h.dir, "long.pdf", testing::pdf_bytes(3, "Long", 144, 216)));
  // A precondition: if the file did not carry its marker early enough, no early page would be
  // expected and the event checks below would test nothing.
  ASSERT_TRUE(Document::is_linearized_quick(testing::read_bytes(linearized)));
  const auto opened = h.call_with("open_pdf_progressive", {{"path", linearized}});
  // Read straight after the call returns, so that an event stamped no later than this was sent
  // before the answer and not from work still running afterwards.
  const auto answered_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(json::parse(opened.text)["page_count"], 3);
  EXPECT_EQ(json::parse(opened.text)["tab_id"], "tab-2");

  const auto events = h.events.named("first-page-ready");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_LE(events[0].time, answered_at);
  const auto payload = nlohmann::ordered_json::parse(events[0].payload);
  std::vector<std::string> keys;
  for (const auto& item : payload.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"height", "png", "width"}));
  // The page's points at 150 dpi.
  EXPECT_EQ(payload["width"], 300);
  EXPECT_EQ(payload["height"], 450);
  const std::string png = quira::testing::base64_decode(payload["png"].get<std::string>());
  // The eight bytes that start a PNG file, which shows that the base64 text decodes to an image of
  // that format.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(Opening, AMarkerPastTheFirst4096BytesShowsNothingEarly) {
  // The marker sits in a string object written after 5000 bytes of others.
  Document doc = Document::create();
  doc.add_page(612, 792);
  doc.add_object(PdfObject::string(std::string(5000, 'x')));
  // The marker is plain text in an info entry, so the file is not linearized at all. The 5000
  // bytes before it push it beyond the part that the quick check looks at.
  doc.set_info("Subject", "/Linearized");
  const Bytes bytes = doc.to_bytes();
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_GT(text.find("/Linearized"), 4096u);
  ASSERT_FALSE(Document::is_linearized_quick(bytes));
  const auto path = testing::write_pdf(h.dir, "late_marker.pdf", bytes);
  // Without the marker in view the progressive command opens the file in the ordinary way and
  // still gives a full answer. The title is empty because Subject alone was set.
  EXPECT_EQ(h.call_with("open_pdf_progressive", {{"path", path}}), ok(doc_info_json(1, {}, path, "tab-2")));
  EXPECT_TRUE(h.events.named("first-page-ready").empty());
}

TEST(PageSource, EncryptedSourcesAreRefusedUnlessTheEmptyPasswordOpensThem) {
  quira::testing::TempDir dir;
  const auto plain = testing::write_pdf(dir, "plain.pdf", testing::pdf_bytes(2));
  EXPECT_EQ(load_page_source(plain).page_count(), 2u);

  const auto open_to_all = testing::qpdf_encrypt(plain, "", "owner-pw");
  // Unlike an opened document, which stays marked as encrypted, a page source that the empty
  // password unlocks is reported as not encrypted.
  EXPECT_FALSE(load_page_source(open_to_all).is_encrypted());

  const auto locked = testing::qpdf_encrypt(plain, "user-pw", "owner-pw");
  // The exception is caught by hand because its text is compared too. FAIL leaves the test if the
  // load returns normally.
  try {
    load_page_source(locked);
    FAIL() << "an encrypted source was loaded";
  } catch (const CommandError& e) {
    EXPECT_STREQ(
        e.what(),
        "Cannot use pages from an encrypted PDF: open it with its password and save an unencrypted copy "
        "first");
  }
  try {
    load_page_source(dir.file("missing.pdf").string());
    FAIL() << "a missing source was loaded";
  } catch (const CommandError& e) {
    // The prefix differs from the Failed to read file text of the open commands, although the
    // cause is the same missing file.
    EXPECT_STREQ(e.what(), "I/O error: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace quira::app
