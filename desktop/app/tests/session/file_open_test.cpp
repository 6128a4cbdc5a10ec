// Files handed over by the operating system: argument lists and URLs become
// requests; each request fills the pending slot and is announced twice.
#include "session/file_open.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "session/app_state.h"
#include "support/event_recorder.h"

namespace quira::app {
namespace {

using Args = std::vector<std::string>;

TEST(FileOpen, CommandLineArgumentsBecomeOneRequest) {
  struct Case {
    Args args;
    std::optional<FileOpenPayload> expected;
  };
  // A flag counts wherever it stands, as in a.pdf --convert, and of two flags the later one wins.
  // Without a path there is no request, even when a flag was given. Matching is exact: --Combine,
  // --combine=1 and -x are dropped, as are a lone dash and an empty string, so the action stays
  // open. Repeated and relative paths pass through unchanged.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--combine"}, std::nullopt},
      {{"a.pdf"}, FileOpenPayload{"open", {"a.pdf"}}},
      {{"--combine", "a.pdf", "b.pdf"}, FileOpenPayload{"combine", {"a.pdf", "b.pdf"}}},
      {{"a.pdf", "--convert"}, FileOpenPayload{"convert", {"a.pdf"}}},
      {{"--combine", "--convert", "a.pdf"}, FileOpenPayload{"convert", {"a.pdf"}}},
      {{"--convert", "--combine", "a.pdf"}, FileOpenPayload{"combine", {"a.pdf"}}},
      {{"--Combine", "-x", "--combine=1", "-", "", "a.pdf"}, FileOpenPayload{"open", {"a.pdf"}}},
      {{"a.pdf", "a.pdf"}, FileOpenPayload{"open", {"a.pdf", "a.pdf"}}},
      {{"docs/a.pdf"}, FileOpenPayload{"open", {"docs/a.pdf"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(parse_cli_args(c.args), c.expected);
  }
}

TEST(FileOpen, FileUrlsGiveLocalPaths) {
  // Eight inputs give five paths. The host must be empty or localhost, in either case, so the
  // server URL is dropped. Query and fragment are cut off and %2F decodes to a slash. The byte FF
  // is not valid UTF-8 and comes out as U+FFFD, bytes EF BF BD, while the malformed %zz stays as
  // written.
  EXPECT_EQ(
      paths_from_opened_urls({"file:///Users/ann/My%20File.pdf", "file://localhost/tmp/x.pdf",
                              "file://server/x.pdf", "mailto:ann@example.com", "file://LOCALHOST/y.pdf",
                              "file:///a/b%2Fc.pdf?query#part", "file:///bad%FF%zz.pdf", "not a url"}),
      (Args{"/Users/ann/My File.pdf", "/tmp/x.pdf", "/y.pdf", "/a/b/c.pdf", "/bad\xEF\xBF\xBD%zz.pdf"}));
  EXPECT_TRUE(paths_from_opened_urls({"file://server/x.pdf", "mailto:x"}).empty());
}

TEST(FileOpen, EachRequestIsStoredAndAnnouncedTwice) {
  EXPECT_EQ(kFileOpenReannounceDelay, std::chrono::milliseconds(500));
  ipc::AppHandle app;
  testing::EventRecorder recorder(app);
  auto state = std::make_shared<AppState>();
  app.register_state(state);
  EXPECT_EQ(get_startup_file(*state), std::nullopt);

  const auto delay = std::chrono::milliseconds(50);
  dispatch_file_open(app, {"combine", {"a.pdf", "b \"q\".pdf"}}, delay);
  dispatch_file_open(app, {"open", {"c.pdf"}}, delay);
  // Only the later request waits in the slot, and it is handed out once.
  EXPECT_EQ(get_startup_file(*state), (StartupPayload{"open", {"c.pdf"}}));
  EXPECT_EQ(get_startup_file(*state), std::nullopt);

  for (int i = 0; i < 4; ++i) ASSERT_TRUE(recorder.wait_for("file-open-request", std::chrono::seconds(5)));
  const auto events = recorder.named("file-open-request");
  ASSERT_EQ(events.size(), 4u);
  const std::string first = R"({"action":"combine","paths":["a.pdf","b \"q\".pdf"]})";
  const std::string second = R"({"action":"open","paths":["c.pdf"]})";
  EXPECT_EQ(events[0].payload, first);
  EXPECT_EQ(events[1].payload, second);
  // The repeats come after the delay, whatever the slot held meanwhile.
  std::vector<std::string> repeats = {events[2].payload, events[3].payload};
  // The delayed repeats may arrive in either order, so they are sorted; combine sorts before open,
  // which gives first, then second.
  std::sort(repeats.begin(), repeats.end());
  EXPECT_EQ(repeats, (Args{first, second}));
  // Whichever repeat came third, its own first announcement was no earlier than events[0], so the
  // gap is at least the delay.
  EXPECT_GE(events[2].time - events[0].time, delay);
}

TEST(FileOpen, WithoutRegisteredStateTheRequestIsStillAnnounced) {
  ipc::AppHandle app;
  testing::EventRecorder recorder(app);
  // The two waits below stand for the immediate announcement and the repeat, which comes even with
  // a zero delay.
  dispatch_file_open(app, {"open", {"a.pdf"}}, std::chrono::milliseconds(0));
  EXPECT_TRUE(recorder.wait_for("file-open-request", std::chrono::seconds(5)));
  EXPECT_TRUE(recorder.wait_for("file-open-request", std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quira::app
