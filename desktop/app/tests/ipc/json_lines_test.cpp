// The JSON-lines server in process, over commands that stand in for real
// ones: answers by id, events as lines, asynchronous answers waited for, and
// an exit request ending the input.
#include "ipc/json_lines.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ipc/args.h"
#include "ipc/result.h"
#include "session/app_state.h"

namespace quira::app::ipc {
namespace {

// Each body fixes what the tests can count on: undo emits its event before it returns, so the
// event line precedes the answer line, and exit_app asks for the exit before it answers null.
ipc::CommandTable stand_ins() {
  CommandTable t;
  t.bind("undo", [](Args& a) {
    a.app().emit("document-changed", "null");
    return ok_text("undone");
  });
  t.bind("render_thumbnail", [](Args& a) {
    a.state();
    // Decoded before the event is emitted, so a bad pageIndex yields an error and no event.
    const auto page = a.get<std::uint64_t>("pageIndex");
    a.window().emit("first-page-ready", to_text(Json{{"page", page}}));
    return ok(page);
  });
  t.bind("open_pdf_bytes", [](Args& a) { return ok(a.get<std::vector<std::uint8_t>>("data").size()); });
  t.bind("exit_app", [](Args& a) {
    a.app().exit(0);
    return ok();
  });
  return t;
}

// Runs the server over the whole input and returns its output parsed line by line, events and
// answers mixed in the order written. A line that is not one complete JSON value throws here, so
// output torn between threads would fail the test.
std::vector<nlohmann::json> serve(const std::string& input, int* status = nullptr) {
  std::istringstream in(input);
  std::ostringstream out;
  const CommandTable table = stand_ins();
  const int s = serve_json_lines(in, out, AppHandle(), std::make_shared<AppState>(), table);
  if (status != nullptr) *status = s;
  std::vector<nlohmann::json> lines;
  std::istringstream written(out.str());
  for (std::string line; std::getline(written, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(JsonLines, AnswersEventsAndAsynchronousCalls) {
  const auto lines = serve(R"({"id":1,"cmd":"undo"})"
                           "\n"
                           R"({"id":2,"cmd":"render_thumbnail","args":{"pageIndex":3}})"
                           "\n"
                           R"({"id":3,"cmd":"render_thumbnail","args":{"pageIndex":-3}})"
                           "\n"
                           R"({"id":4,"cmd":"open_pdf_bytes","body":[1,2]})"
                           "\n"
                           R"({"id":5,"cmd":"open_pdf_bytes","args":{"data":[1,2]}})"
                           "\n");
  // Five answers plus two events: one from undo and one from the valid thumbnail call. The call
  // with -3 adds only its answer.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"event":"document-changed","payload":null})"));
  EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"id":1,"ok":"undone"})"));
  // Only the first two lines have a fixed place. The others are matched by id, so the test does
  // not depend on the order in which the thumbnail calls finish.
  std::map<int, nlohmann::json> answers;
  int events = 0;
  for (const auto& line : lines) {
    if (line.contains("id")) answers[line["id"].get<int>()] = line;
    if (line.contains("event")) ++events;
  }
  EXPECT_EQ(events, 2);
  EXPECT_EQ(answers[2], nlohmann::json::parse(R"({"id":2,"ok":3})"));
  EXPECT_EQ(answers[3]["error"],
            "invalid args `pageIndex` for command `render_thumbnail`: invalid value: integer "
            "`-3`, expected u64");
  // The same two bytes as in call 5, but sent as body they have no key data to look up.
  EXPECT_EQ(answers[4]["error"],
            "invalid args `data` for command `open_pdf_bytes`: command open_pdf_bytes expected "
            "a value for key data but the IPC call used a bytes payload");
  EXPECT_EQ(answers[5], nlohmann::json::parse(R"({"id":5,"ok":2})"));
}

TEST(JsonLines, ExitRequestEndsTheInput) {
  int status = -1;
  const auto lines = serve(R"({"id":1,"cmd":"exit_app"})"
                           "\n"
                           R"({"id":2,"cmd":"undo"})"
                           "\n",
                           &status);
  // The undo after the exit request gets neither an answer nor an event.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"id":1,"ok":null})"));
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quira::app::ipc
