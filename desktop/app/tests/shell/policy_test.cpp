// What the page may reach: the app's own URIs, the content-security policy,
// the window's permission table, facility names, the page messages and
// replies, and the paths picked in dialogs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/app_context.h"
#include "shell/bridge_protocol.h"
#include "shell/permissions.h"
#include "shell/picked_paths.h"
#include "shell/web_policy.h"

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

TEST(WebPolicy, OnlyTheAppsOwnUrisAreAppUris) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"velora://app/index.html", true},  {"velora://app/", true},
      {"velora://app", true},             {"velora://app/assets/x.js?v=1", true},
      {"velora://app.evil/", false},      {"velora://apple/", false},
      {"velora://app@evil/", false},      {"velora://other/index.html", false},
      {"https://app/index.html", false},  {"file:///etc/passwd", false},
      {"about:blank", false},             {"data:text/html,x", false},
      {"", false},                        {"VELORA://app/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.ours) << c.uri;
}

TEST(WebPolicy, NothingLoadsOverTheInterfaceOnceItShows) {
  using enum NavigationKind;
  using enum NavigationVerdict;
  constexpr const char* shown = "velora://app/index.html";
  struct Case {
    const char* uri;
    NavigationKind kind;
    bool gesture;
    // What shows when the navigation is asked for; an empty string means nothing is shown yet,
    // which is why the same index.html loads in the first rows and is refused over `shown`.
    const char* current;
    NavigationVerdict verdict;
  } cases[] = {
      // The first load, and loading it again after the interface was lost.
      {"velora://app/index.html", Other, false, "", Load},
      {"velora://app/index.html", Reload, false, "", Load},
      // Over the interface: no reload, no step back, no other page of ours.
      {"velora://app/index.html", Reload, false, shown, Refuse},
      {"velora://app/index.html", BackForward, false, shown, Refuse},
      {"velora://app/index.html", Other, false, shown, Refuse},
      {"velora://app/other.html", Link, true, shown, Refuse},
      {"velora://app/index.html#page", Reload, false, shown, Refuse},
      // Moving within the page stays allowed.
      {"velora://app/index.html#page", Link, true, shown, Load},
      {"velora://app/index.html", BackForward, false, "velora://app/index.html#page", Refuse},
      // Never anything else; a clicked data: link is a download.
      {"https://example.com/", Link, true, shown, Refuse},
      {"https://example.com/", Other, false, "", Refuse},
      {"file:///etc/passwd", Other, false, "", Refuse},
      {"data:image/png;base64,AA", Link, true, shown, Download},
      {"data:image/png;base64,AA", Link, false, shown, Refuse},
      {"data:text/html,x", Other, true, shown, Refuse},
  };
  // The verdict depends on all four inputs together: "#page" loads as a clicked link but is
  // refused as a reload, and the data: image is a download only with a gesture.
  for (const auto& c : cases)
    EXPECT_EQ(navigation_verdict({c.uri, c.kind, c.gesture, c.current}), c.verdict)
        << c.uri << " over " << c.current << " (kind " << static_cast<int>(c.kind) << ")";
}

TEST(WebPolicy, ThePolicyAllowsNoRemoteCodeNoEvalAndTheHashedScripts) {
  // The single quotes belong to the stored hash, since a policy needs them around a hash source.
  // The asset paths do not appear in the expected script-src.
  const ScriptHash hashes[] = {{"/assets/a.js", "'sha256-AAAA'"}, {"/assets/b.js", "'sha256-BBBB'"}};
  AssetStore store{{}, hashes};
  std::string csp = content_security_policy(store);
  // The closing semicolon matters: one more source after the second hash would make this search
  // fail.
  EXPECT_NE(csp.find("script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Catches an http: or https: source in whichever directive it turns up.
  EXPECT_EQ(csp.find("http"), std::string::npos);
  EXPECT_EQ(csp.find("*"), std::string::npos);
  // Only styles may be inline (the interface sets style attributes).
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
  // First and last occurrence being the same place means there is only one. Two misses would also
  // compare equal, so this needs the check above, which finds that one in style-src; together they
  // keep inline code out of script-src.
  EXPECT_EQ(csp.find("'unsafe-inline'"), csp.rfind("'unsafe-inline'"));
}

// The split is at the first dot after "shell:", so "shell:fs.read.file" gives the service fs and
// the operation read.file.
TEST(WebPolicy, FacilityNamesSplitIntoServiceAndOperation) {
  auto name = parse_facility_name("shell:dialog.open");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->service, "dialog");
  EXPECT_EQ(name->operation, "open");
  auto dotted = parse_facility_name("shell:fs.read.file");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->service, "fs");
  EXPECT_EQ(dotted->operation, "read.file");
  // In turn: no prefix, nothing after it, no dot, an empty service, an empty operation, and a
  // prefix in the wrong case.
  for (const char* bad : {"open_pdf", "shell:", "shell:dialog", "shell:.open", "shell:dialog.", "Shell:a.b"})
    EXPECT_FALSE(parse_facility_name(bad)) << bad;
}

TEST(Permissions, TheMainWindowHoldsTheGrantedTableOnly) {
  PermissionSet set = main_window_permissions();
  // The lists below only sample the table; the exact size is what makes an added or dropped grant
  // fail, so a deliberate change to the table has to change this number too.
  EXPECT_EQ(set.granted.size(), 107u);
  for (const auto& [service, operation] : std::initializer_list<std::pair<const char*, const char*>>{
           {"dialog", "open"}, {"dialog", "save"}, {"fs", "read_file"}, {"event", "listen"},
           {"event", "unlisten"}, {"app", "version"}, {"process", "restart"}, {"opener", "open"},
           {"updater", "check"}, {"updater", "download_and_install"}, {"updater", "cancel"},
           {"window", "close"}, {"window", "destroy"}, {"window", "internal_toggle_maximize"}})
    EXPECT_TRUE(set.allows(service, operation, "main", CallOrigin::Local)) << service << "." << operation;
  // Window changes, writing files and message boxes are not granted.
  for (const auto& [service, operation] : std::initializer_list<std::pair<const char*, const char*>>{
           {"window", "set_title"}, {"window", "set_size"}, {"window", "create"}, {"fs", "write_file"},
           {"fs", "remove"}, {"fs", "rename"}, {"dialog", "message"}, {"shell", "execute"}, {"", ""}})
    EXPECT_FALSE(set.allows(service, operation, "main", CallOrigin::Local)) << service << "." << operation;
  // A granted operation is still refused when the call comes from a remote origin or from another
  // window's label.
  EXPECT_FALSE(set.allows("dialog", "open", "main", CallOrigin::Remote));
  EXPECT_FALSE(set.allows("dialog", "open", "other", CallOrigin::Local));
  for (const auto& p : set.granted) {
    EXPECT_EQ(p.windows, std::vector<std::string_view>{"main"});
    EXPECT_TRUE(p.webviews.empty());
  }
}

TEST(BridgeProtocol, PageMessagesAreParsedOrRefusedWithAText) {
  auto ok = parse_page_message(R"({"cmd":"render_page","args":{"pageIndex":1,"dpi":150}})");
  ASSERT_TRUE(std::holds_alternative<PageMessage>(ok));
  EXPECT_EQ(std::get<PageMessage>(ok).name, "render_page");
  // The arguments come back as rewritten JSON with the keys sorted: pageIndex was sent before dpi
  // and follows it here.
  EXPECT_EQ(std::get<PageMessage>(ok).args_json, R"({"dpi":150,"pageIndex":1})");
  auto no_args = parse_page_message(R"({"cmd":"undo"})");
  ASSERT_TRUE(std::holds_alternative<PageMessage>(no_args));
  // Missing arguments become an empty object, not an empty string, so the text is still JSON.
  EXPECT_EQ(std::get<PageMessage>(no_args).args_json, "{}");
  struct Case {
    // A std::string because the last case is put together at run time: 257 letters, one more than
    // the 256 bytes allowed.
    std::string text;
    const char* error;
  } cases[] = {
      {"not json", "IPC message is not a JSON object"},
      {"[1,2]", "IPC message is not a JSON object"},
      {R"({"args":{}})", "IPC message has no command name"},
      {R"({"cmd":5})", "IPC message has no command name"},
      {R"({"cmd":")" + std::string(257, 'a') + "\"}", "IPC command name longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_page_message(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
    EXPECT_EQ(std::get<std::string>(parsed), c.error);
  }
}

TEST(BridgeProtocol, RepliesAndEventScriptsAreExact) {
  // resolve_reply takes JSON and embeds it unquoted, while reject_reply takes plain text and
  // escapes it. Whole strings are compared, so key order counts too.
  EXPECT_EQ(resolve_reply("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(resolve_reply(R"({"page_count":3})"), R"({"ok":true,"value":{"page_count":3}})");
  EXPECT_EQ(reject_reply("No document open"), R"({"error":"No document open","ok":false})");
  EXPECT_EQ(reject_reply("quote \" and \\ and \n"), R"({"error":"quote \" and \\ and \n","ok":false})");
  // The byte 0xff cannot occur in UTF-8; it is replaced by U+FFFD (EF BF BD), which keeps the
  // reply valid JSON.
  EXPECT_EQ(reject_reply("bad \xff byte"), "{\"error\":\"bad \xEF\xBF\xBD byte\",\"ok\":false}");
  // The `&&` guard makes the script do nothing when the page has not defined the receiving
  // function.
  EXPECT_EQ(event_script("file-open-request", R"({"action":"open","paths":["a.pdf"]})"),
            R"(window.__QUIRA_SHELL_DELIVER__ && window.__QUIRA_SHELL_DELIVER__("file-open-request",{"action":"open","paths":["a.pdf"]});)");
  // The event name goes in as an escaped JSON string, so its quote does not end the argument and
  // alert(1) stays text.
  EXPECT_EQ(event_script("a\");alert(1);//", "null"),
            R"(window.__QUIRA_SHELL_DELIVER__ && window.__QUIRA_SHELL_DELIVER__("a\");alert(1);//",null);)");
}

// Builds a real tree for each test, with two traps: "pickedness" shares its first letters with
// "picked", and picked/link.pdf leads to a file outside the folder.
class PickedPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("quira-picked-" + std::to_string(getpid()));
    // Leftovers under the same process id must go first, as create_symlink throws when the link
    // already exists.
    fs::remove_all(root);
    fs::create_directories(root / "picked" / "inner");
    fs::create_directories(root / "pickedness");
    for (auto p : {"picked/a.pdf", "picked/inner/b.pdf", "pickedness/c.pdf", "loose.pdf", "other.pdf"})
      std::ofstream(root / p) << "x";
    fs::create_symlink(root / "other.pdf", root / "picked" / "link.pdf");
  }
  void TearDown() override { fs::remove_all(root); }
  // Joins without normalising, so "//" and ".." reach PickedPaths as written.
  std::string at(const char* p) const { return (root / p).string(); }
  fs::path root;
};

// Paths are judged by where they lead: "picked/inner/../a.pdf" stays inside the folder, while
// "picked/../other.pdf" and the link end at other.pdf, which was not picked. A missing file is
// refused even inside a picked folder.
TEST_F(PickedPathsTest, OnlyPickedFilesAndFilesInPickedFoldersMayBeRead) {
  PickedPaths picked;
  EXPECT_FALSE(picked.may_read(at("loose.pdf")));
  picked.add_file(at("loose.pdf"));
  picked.add_folder(at("picked"));
  struct Case {
    const char* path;
    bool readable;
  } cases[] = {
      {"loose.pdf", true},          {"picked/a.pdf", true},           {"picked/inner/b.pdf", true},
      {"picked//a.pdf", true},      {"picked/inner/../a.pdf", true},  {"other.pdf", false},
      {"picked/../other.pdf", false}, {"pickedness/c.pdf", false},    {"picked/link.pdf", false},
      {"picked/missing.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(picked.may_read(at(c.path)), c.readable) << c.path;
  EXPECT_FALSE(picked.may_read(""));
}

// The path is added with a ".." and before the file exists, then asked for in its plain spelling,
// so both must come down to the same path.
TEST_F(PickedPathsTest, ASavedPathThatDidNotExistYetBecomesReadable) {
  PickedPaths picked;
  picked.add_file(at("picked/../new.pdf"));
  // The temporary stream closes at the end of this statement, so the file is on disk before
  // may_read looks.
  std::ofstream(root / "new.pdf") << "saved";
  EXPECT_TRUE(picked.may_read(at("new.pdf")));
}

}  // namespace
}  // namespace quira::app::shell
