// Writing the open document for e-mail and handing it to the mail program,
// through the dispatcher with stand-ins of xdg-email and xdg-open that
// record what they were given and exit as the test says: the recipient
// checks, the three ways to the mail program (xdg-email with the file
// attached, an unsent draft that python3's e-mail parser reads back, the
// mailto: link), the audit entry, and the edit that pending redactions or
// flattening make, undone on failure.
#include "session/email_export.h"

#include <gtest/gtest.h>

#include <thread>

#include "session/guarded.h"
#include "session/session_harness.h"
#include "settings/settings.h"
#include "settings/settings_env.h"
#include "support/ipc_child.h"
#include "support/stand_in_programs.h"

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
// Answers keep their fields in order.
using Fields = nlohmann::ordered_json;
using quira::testing::read_file;
using quira::testing::write_file;

// Runs export_for_email against scripts that take the place of the desktop's mail and open
// programs, then compares the answer with the files written, the recorded arguments and the audit
// log. The scripts come first on PATH and leave their records in a folder that the tests read
// back. Showing the saved file's folder goes on after the command has answered, so the fixture
// counts successful exports and waits for as many reveals before its folders go. Exit statuses set
// by a test make one way to the mail program fail, so that the next one is tried. The last test
// takes the same route through a child process.
constexpr const char* kAttachedMessage = "Email opened with the PDF attached.";

// xdg-email keeps its arguments and exits with the status in
// "xdg-email.exit"; xdg-open keeps what it was asked to open by kind (a
// folder, a draft, a mailto: link), copies a draft, and exits with the
// status in "open.exit" for a draft.
class MailStandIns {
 public:
  MailStandIns() {
    // Arguments are recorded with a NUL after each, so spaces, quotes and line breaks inside one
    // survive until split_nul takes them apart. With no exit file the script succeeds.
    programs.program("xdg-email", R"SH(for a in "$@"; do printf '%s\0' "$a"; done > "$D/xdg-email.argv"
exit $(cat "$D/xdg-email.exit" 2>/dev/null || echo 0)
)SH");
    // The link and the folder are written under a name with the process id and then moved into
    // place, so a waiting test cannot read half a record. Each reveal appends one newline, which
    // makes the size of "reveals" the number of folders shown.
    programs.program("xdg-open", R"SH(case "$1" in
  *.eml) printf '%s' "$1" > "$D/opened-draft"; cp "$1" "$D/draft.eml"; exit $(cat "$D/open.exit" 2>/dev/null || echo 0);;
  mailto:*) printf '%s' "$1" > "$D/mailto.$$"; mv "$D/mailto.$$" "$D/opened-mailto";;
  *) printf '%s' "$1" > "$D/folder.$$"; mv "$D/folder.$$" "$D/opened-folder"; echo >> "$D/reveals";;
esac
)SH");
    // The system folders stay on PATH because the scripts themselves use cat, cp and mv.
    env.set("PATH", programs.bin().string() + ":/usr/bin:/bin");
    env.set("QUIRA_URL_OPENER", std::nullopt);
  }
  // The script reads this file on each run, so the status holds for every later export until it is
  // changed.
  void xdg_email_exits(int status) const {
    write_file(programs.record("xdg-email.exit"), std::to_string(status));
  }
  void draft_opener_exits(int status) const {
    write_file(programs.record("open.exit"), std::to_string(status));
  }
  // The record stays once written, so false means that xdg-email has not been run at all in this
  // test.
  bool composed() const { return fs::exists(programs.record("xdg-email.argv")); }
  std::vector<std::string> compose_argv() const {
    return split_nul(read_file(programs.record("xdg-email.argv")));
  }
  // What xdg-open was given last of a kind; the reveal and the link are not
  // waited for, so this waits a little for them.
  std::string opened(const std::string& kind) const {
    const fs::path file = programs.record("opened-" + kind);
    // At most 250 waits of 20 ms, about five seconds; then the answer is an empty string and the
    // caller's comparison fails. A record from an earlier export ends the wait at once.
    for (int i = 0; i < 250 && !fs::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(file) ? read_file(file) : "";
  }

  // Waits until the folder has been shown `count` times: the reveal is not
  // waited for, and must not outlive the test's folders.
  void wait_for_reveals(std::size_t count) const {
    const fs::path file = programs.record("reveals");
    // With a count of 0 there is no wait. The comparison afterwards is for equality, so a reveal
    // too many that has been recorded by then fails the test as well.
    for (int i = 0; i < 250 && read_file(file).size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_file(file).size(), count);
  }

  StandInPrograms programs;
  SettingsEnv env;
};

// Counts how often the action occurs in quotes in the whole log. The quotes keep a longer name
// that merely contains it from matching.
std::size_t audit_count(const std::string& action) {
  const std::string log = read_file(settings::app_data_dir() / "audit.jsonl");
  std::size_t n = 0;
  for (std::size_t at = log.find("\"" + action + "\""); at != std::string::npos;
       at = log.find("\"" + action + "\"", at + 1))
    ++n;
  return n;
}

class EmailExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The one line of text is what the redaction test later expects to be gone.
    ASSERT_TRUE(h.open(write_pdf(h.dir, "doc.pdf", text_pdf_bytes({"Secret words"}))).ok);
  }
  // The defaults send null for subject and body, which the command treats differently from an
  // empty string.
  json request(const std::string& save, const json& email, const json& subject = nullptr,
               const json& body = nullptr, bool flatten = false) const {
    return {{"savePath", save}, {"flatten", flatten}, {"email", email}, {"subject", subject}, {"body", body}};
  }
  // Runs before the members are destroyed, while the scripts and their record folder still exist.
  void TearDown() override { mail.wait_for_reveals(reveals); }
  // Every export that wrote its file shows it, through xdg-open here.
  Answer export_with(const json& args) {
    Answer answer = h.call_with("export_for_email", args);
    // A refused or failed export is not counted, so the exact comparison in TearDown also notices
    // a folder shown for one.
    if (answer.ok) ++reveals;
    return answer;
  }
  std::string saved(const std::string& name) const { return (h.dir.path() / "out" / name).string(); }
  // The quotes allow spaces in the path, and the dash makes pdftotext print to its output instead
  // of a file.
  std::string pdftotext(const std::string& pdf) const {
    return quira::testing::run_command("pdftotext '" + pdf + "' -").output;
  }

  // Declared before the harness, so the changed environment is in place before the session is
  // built and outlasts it.
  MailStandIns mail;
  SessionHarness h;
  std::size_t reveals = 0;
  void make_out() { fs::create_directories(h.dir.path() / "out"); }
};

TEST_F(EmailExport, WithoutRecipientTheCopyIsOnlySavedAndShown) {
  make_out();
  // Null and an address of nothing but white space both count as no recipient.
  for (const json& email : {json(nullptr), json(" \t ")}) {
    const std::string path = saved("copy.pdf");
    // The answer is compared as text, so the order of the fields matters here.
    const Fields expected = {
        {"path", path}, {"attachment_added", false}, {"message", "PDF saved to " + path}};
    EXPECT_EQ(export_with(request(path, email)), ok(expected.dump())) << email;
    EXPECT_EQ(read_file(path).substr(0, 5), "%PDF-");
    // The folder that holds the copy is opened, not the PDF itself.
    EXPECT_EQ(mail.opened("folder"), h.dir.path() / "out");
  }
  EXPECT_FALSE(mail.composed());
  EXPECT_EQ(audit_count("sign_and_send"), 0u);
  // Only read: no undo step, not dirty.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  EXPECT_EQ(export_with({{"savePath", saved("x.pdf")}, {"flatten", false}}).ok, true)
      << "email, subject and body may be absent";
}

TEST_F(EmailExport, XdgEmailAttachesTheFile) {
  make_out();
  struct Case {
    json subject, body;
    std::vector<std::string> options;
  };
  // Null and empty are different requests: null takes the default wording, an empty string leaves
  // the option out. The quotes in the last subject must arrive unchanged inside a single argument.
  const Case cases[] = {
      {nullptr,
       nullptr,
       {"--subject", "Signed PDF document", "--body", "Please find the signed PDF attached."}},
      {"", "Hi", {"--body", "Hi"}},  // xdg-email refuses an empty option
      {"Re: \"Q3\"", "", {"--subject", "Re: \"Q3\""}},
  };
  const std::string path = saved("signed.pdf");
  for (const Case& c : cases) {
    const Fields expected = {{"path", path}, {"attachment_added", true}, {"message", kAttachedMessage}};
    // The spaces and the line break around the address are trimmed; the arguments and the audit
    // entry both hold the bare address.
    EXPECT_EQ(export_with(request(path, "  ann@example.com \n", c.subject, c.body)), ok(expected.dump()));
    std::vector<std::string> argv = {"--utf8"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    // The address comes last, after all the options.
    argv.insert(argv.end(), {"--attach", path, "ann@example.com"});
    EXPECT_EQ(mail.compose_argv(), argv);
    EXPECT_EQ(json::parse(last_audit_line())["details"],
              (json{{"recipient", "ann@example.com"}, {"attachment_added", true}, {"path", path}}))
        << last_audit_line();
  }
  EXPECT_EQ(audit_count("sign_and_send"), 3u);
  // A draft is written only after xdg-email has failed.
  EXPECT_FALSE(fs::exists(saved("signed.eml")));
}

// python3's own reading of a draft: the headers, the defects it found, the
// PDF parts and whether the first is the saved file.
json parse_draft(const fs::path& draft, const std::string& pdf) {
  const quira::testing::TempDir dir;
  // Python's parser reads the message independently of the code that wrote it, so an error shared
  // by a writer and its own reader cannot hide.
  write_file(dir.file("read.py"), R"PY(import json, sys
from email import policy
from email.parser import BytesParser
m = BytesParser(policy=policy.default).parsebytes(open(sys.argv[1], 'rb').read())
pdfs = [p for p in m.walk() if p.get_content_type() == 'application/pdf']
print(json.dumps({
  'to': str(m['To']), 'subject': str(m['Subject']), 'unsent': m['X-Unsent'], 'bcc': m['Bcc'],
  'defects': sum(len(p.defects) for p in m.walk()), 'pdfs': len(pdfs),
  'filename': pdfs[0].get_filename() if pdfs else None,
  'same_file': bool(pdfs) and pdfs[0].get_content() == open(sys.argv[2], 'rb').read(),
  'body': m.get_body(('plain',)).get_content()}))
)PY");
  // Error output is joined to the normal output, so a Python traceback shows up in the failure
  // message.
  const auto run = quira::testing::run_command(std::string(quira::testing::kSystemPython) + " " +
                                               dir.file("read.py").string() + " '" + draft.string() + "' '" +
                                               pdf + "' 2>&1");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // A failed run gives null, which makes the caller's comparison fail without trying to parse a
  // traceback as JSON.
  return run.exit_code == 0 ? json::parse(run.output) : json();
}

TEST_F(EmailExport, DraftWhenXdgEmailFails) {
  make_out();
  mail.xdg_email_exits(3);
  const std::string path = saved("signed copy.pdf");
  std::string long_subject;
  // Each round adds 6 bytes, 240 in all, far beyond the 75 characters one encoded word may have.
  // The accents and the spaces must survive where the words are split.
  for (int i = 0; i < 40; ++i) long_subject += "\xC3\xA9t\xC3\xA9 ";
  struct Case {
    json subject;
    std::string read_subject, draft;
  };
  // In the first subject the CR and the LF each become a space, and with the space before them
  // that makes three. The text after them stays part of the subject, and the null "bcc" below
  // shows that no header came of it.
  const Case cases[] = {
      {"Contract \xC3\xA9t\xC3\xA9 \r\nBcc: x@y", "Contract \xC3\xA9t\xC3\xA9   Bcc: x@y", "signed copy.eml"},
      {"", "", "signed copy-2.eml"},                      // the first draft is never replaced
      {long_subject, long_subject, "signed copy-3.eml"},  // several encoded words
  };
  for (const Case& c : cases) {
    const Fields expected = {{"path", path}, {"attachment_added", true}, {"message", kAttachedMessage}};
    // The PDF is saved under the same name each time and replaced, while the drafts get new names.
    EXPECT_EQ(export_with(request(path, " bob@example.org ", c.subject, "Line 1\nLine 2")),
              ok(expected.dump()));
    EXPECT_EQ(mail.opened("draft"), saved(c.draft));
    const json draft = parse_draft(saved(c.draft), path);
    // The draft names the attachment after the saved file, space included, and carries its exact
    // bytes.
    EXPECT_EQ(draft, (json{{"to", "bob@example.org"},
                           {"subject", c.read_subject},
                           {"unsent", "1"},
                           {"bcc", nullptr},
                           {"defects", 0},
                           {"pdfs", 1},
                           {"filename", "signed copy.pdf"},
                           {"same_file", true},
                           {"body", "Line 1\nLine 2"}}));
    EXPECT_EQ(json::parse(last_audit_line())["details"]["attachment_added"], true);
  }
}

TEST_F(EmailExport, MailtoLinkWhenBothWaysFail) {
  make_out();
  mail.xdg_email_exits(3);
  // The draft is still written, but opening it fails, which leaves only the link.
  mail.draft_opener_exits(4);
  const std::string path = saved("signed.pdf");
  // A link cannot carry a file, so the answer says that nothing is attached and names the PDF for
  // the user to add.
  const Fields expected = {
      {"path", path},
      {"attachment_added", false},
      {"message", "Email opened \u2014 attach the PDF from the folder that was revealed:\n" + path}};
  EXPECT_EQ(export_with(request(path, "ann@example.com", "Hi there", "Line 1\nLine 2 +\xC3\xA9")),
            ok(expected.dump()));
  // A space becomes %20, the line break %0A and the accented letter its two UTF-8 bytes. The plus
  // sign has to be %2B, since some mail programs read a bare one as a space.
  EXPECT_EQ(mail.opened("mailto"),
            "mailto:ann%40example.com?subject=Hi%20there&body=Line%201%0ALine%202%20%2B%C3%A9");
  EXPECT_EQ(fs::exists(saved("signed.eml")), false) << "a draft that did not open is removed";
  EXPECT_EQ(json::parse(last_audit_line())["details"],
            (json{{"recipient", "ann@example.com"}, {"attachment_added", false}, {"path", path}}));
}

TEST_F(EmailExport, NoOpenerFailsAfterWritingAndRecordsNothing) {
  make_out();
  mail.xdg_email_exits(3);
  // The program does not exist, so neither showing the folder nor opening the link can work.
  mail.env.set("QUIRA_URL_OPENER", (h.dir.path() / "no-such-opener").string());
  const std::string path = saved("signed.pdf");
  // The reveal failing is only logged.
  EXPECT_TRUE(export_with(request(path, nullptr)).ok);
  reveals = 0;
  EXPECT_EQ(export_with(request(path, "ann@example.com")),
            rejected("Failed to open email client: " + (h.dir.path() / "no-such-opener").string() +
                     ": No such file or directory"));
  // The PDF is written before the mail program is tried, and it stays when that fails.
  EXPECT_EQ(read_file(path).substr(0, 5), "%PDF-");
  // The audit entry is made only once a mail program has been opened.
  EXPECT_EQ(audit_count("sign_and_send"), 0u);
}

TEST_F(EmailExport, RecipientIsOneAddressOrNothingIsWritten) {
  make_out();
  // The cases are a leading dash, which a program could take for an option, a line break that
  // would begin a new header, two addresses joined by a comma or a semicolon, a word without an at
  // sign, and a tab inside the address.
  for (const std::string email :
       {"-oProxyCommand=x@y", "ann@example.com\r\nBcc: eve@example.com", "ann@example.com, eve@example.com",
        "ann@example.com;eve@x.org", "nobody", "tab\t@example.com"}) {
    EXPECT_EQ(export_with(request(saved("a.pdf"), email)), rejected("Invalid email address: " + email))
        << email;
  }
  // The address is checked before anything is saved, so not even the PDF is there.
  EXPECT_TRUE(fs::is_empty(h.dir.path() / "out"));
  EXPECT_FALSE(mail.composed());
}

TEST_F(EmailExport, PendingRedactionIsAppliedAsAnUndoableEdit) {
  make_out();
  ASSERT_TRUE(
      h.call_with("add_redaction", {{"pageIndex", 0}, {"x1", 60}, {"y1", 680}, {"x2", 500}, {"y2", 740}}).ok);
  ASSERT_EQ(h.call("can_undo"), ok("true"));
  // Marking is an edit with its own step. Taking it back and redoing it leaves the mark in place
  // for the export.
  ASSERT_TRUE(h.call("undo").ok);
  ASSERT_TRUE(h.call("redo").ok);
  const std::string path = saved("redacted.pdf");
  ASSERT_TRUE(export_with(request(path, nullptr)).ok);
  // The words must be gone from the saved file's text, not just covered.
  EXPECT_EQ(pdftotext(path).find("Secret"), std::string::npos) << pdftotext(path);
  // The redaction was applied to the open document too, so that is now changed and dirty.
  EXPECT_EQ(h.call("pending_redaction_total"), ok("0"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(h.call("pending_redaction_total"), ok("1")) << "the export was its own undo step";
}

TEST_F(EmailExport, FlattenFailuresWriteNothingAndRollBack) {
  make_out();
  // Clears the one bit that content modification needs; flattening asks for it and is refused
  // before a file is written.
  lock_or_recover(*h.state->doc)->value().permissions = 0xFFFFFFFFu & ~0x08u;
  EXPECT_EQ(export_with(request(saved("a.pdf"), nullptr, nullptr, nullptr, true)),
            rejected("This document does not allow content modification."));
  EXPECT_TRUE(fs::is_empty(h.dir.path() / "out"));
  // Without flattening the permission is not asked for.
  EXPECT_TRUE(export_with(request(saved("a.pdf"), nullptr)).ok);

  lock_or_recover(*h.state->doc)->value().permissions.reset();
  ASSERT_TRUE(
      h.call_with("add_redaction", {{"pageIndex", 0}, {"x1", 60}, {"y1", 680}, {"x2", 500}, {"y2", 740}}).ok);
  // The folder does not exist, so the export fails at writing, when the document has already been
  // flattened and redacted. Both changes must be rolled back.
  const Answer missing =
      export_with(request((h.dir.path() / "missing" / "a.pdf").string(), nullptr, nullptr, nullptr, true));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("No such file or directory"), std::string::npos) << missing.text;
  EXPECT_EQ(h.call("pending_redaction_total"), ok("1")) << "the flattening and the redaction were undone";
  ASSERT_TRUE(h.call("undo").ok);  // the redaction mark's own step is the newest
  // One undo emptied the history, so the failed export left no step behind.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call_with("close_document", json::object()).ok, true);
  EXPECT_EQ(export_with(request(saved("b.pdf"), nullptr)), rejected("No document open"));
}

TEST(EmailExportIpc, ReachableThroughVeloraIpc) {
  MailStandIns mail;
  quira::testing::TempDir dir;
  const std::string pdf = write_pdf(dir, "doc.pdf", text_pdf_bytes({"Hello"}));
  const std::string path = dir.file("sent.pdf").string();
  IpcChild ipc;
  ASSERT_TRUE(ipc.call(1, "open_pdf", {{"path", pdf}}).contains("ok"));
  const json answer =
      ipc.call(2, "export_for_email", {{"savePath", path}, {"flatten", true}, {"email", "ann@example.com"}});
  // An error answer has no "ok" field, so null is compared instead and the whole answer is
  // printed.
  EXPECT_EQ(answer.value("ok", json()),
            (json{{"path", path}, {"attachment_added", true}, {"message", kAttachedMessage}}))
      << answer.dump();
  EXPECT_EQ(mail.compose_argv().back(), "ann@example.com");
  // There is no fixture here to wait, and the folders go at the end of the test.
  mail.wait_for_reveals(1);
}

}  // namespace
}  // namespace quira::app::testing
