// The dispatcher through JSON: exact answers and rejections for the name
// lookup, the wrapper steps and the dispatch layer's own texts. The wrappers
// here stand in for the real commands with the same parameters in the same
// order, so the texts are those the real commands produce.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "ipc/command_index.h"
#include "ipc/runtime.h"
#include "support/ipc_harness.h"

namespace quira::app {
namespace {

using testing::Answer;
using testing::IpcHarness;
using testing::ok;
using testing::rejected;

// The second flag is false because this is a rejection. The name goes into the text unquoted and
// untrimmed, so `undo ` gives two spaces before "not found".
Answer not_found(std::string_view name) { return {false, false, fmt::format("Command {} not found", name)}; }

// Builds a fresh table on each call, so a test can bind further commands to its own copy. Each
// body takes its arguments one after another, and the first step that fails decides the text: with
// `{}`, open_pdf_with_password complains about path and never gets to password.
ipc::CommandTable stand_in_table() {
  ipc::CommandTable t;
  t.bind("open_pdf_with_password", [](ipc::Args& a) {
    auto state = a.state();
    auto path = a.get<std::string>("path");
    auto password = a.get<ipc::Secret>("password");
    // Only the length of the secret goes into the answer: password `pw` yields "/a.pdf with 2
    // characters".
    return ipc::ok_text(fmt::format("{} with {} characters", path, password.reveal().size()));
  });
  t.bind("save_pdf", [](ipc::Args& a) {
    a.app();
    // State is asked for before path is decoded. A call with both a missing state and a bad path
    // must report the state, which a later test relies on.
    a.state();
    // A missing key and an explicit null both become an empty optional and answer "(own path)",
    // while a value of another type is still rejected.
    auto path = a.get<std::optional<std::string>>("path");
    return ipc::ok_text(path ? *path : "(own path)");
  });
  t.bind("render_page", [](ipc::Args& a) {
    a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const auto dpi = a.get<ipc::Dpi>("dpi");
    // The answer keeps the keys in the order written here, page before dpi, and the expected texts
    // depend on it.
    return ipc::ok_json(ipc::Json{{"page", page}, {"dpi", dpi.value}});
  });
  t.bind("open_pdf_bytes", [](ipc::Args& a) {
    a.state();
    return ipc::ok(a.get<std::vector<std::uint8_t>>("data").size());
  });
  // The return type is spelled out because the body only throws; without a return statement it
  // would be deduced as void. The text of the exception becomes the rejection.
  t.bind("get_page_count", [](ipc::Args& a) -> ipc::Result {
    a.state();
    throw std::runtime_error("No document open");
  });
  // Reads neither state nor arguments, so it answers whatever the payload is.
  t.bind("undo", [](ipc::Args&) { return ipc::ok_text("undone"); });
  t.bind("exit_app", [](ipc::Args& a) {
    a.app().exit(0);
    return ipc::ok();
  });
  // The byte 0xFF cannot occur in UTF-8, so writing this value as JSON fails and the call is
  // rejected with the writer's text.
  t.bind("get_metadata", [](ipc::Args&) { return ipc::ok_json(ipc::Json{{"Title", "\xff"}}); });
  return t;
}

// The table is built on first use and kept until the program ends; tests share it read-only.
const ipc::CommandTable& stand_ins() {
  static const ipc::CommandTable table = stand_in_table();
  return table;
}

TEST(Dispatcher, NamesMatchExactlyByteForByte) {
  IpcHarness h(stand_ins());
  EXPECT_EQ(h.call("undo"), ok(R"("undone")"));
  // Near misses of bound names: other case, a space at either end, a cut or lengthened name, a
  // dash for the underscore, a prefix, and the empty name.
  for (std::string_view name : {"Undo", "undo ", " undo", "UNDO", "und", "undo_", "render-page", "abc",
                                "abcdefghijklmnopqrstuvwxy", "", "shell:undo"}) {
    EXPECT_EQ(h.call(name), not_found(name)) << name;
  }
  // A name in the index that nothing binds is no command either.
  EXPECT_EQ(h.call("get_tabs"), not_found("get_tabs"));
}

TEST(Dispatcher, IndexLookupCoversEveryNameAndNothingElse) {
  for (std::size_t i = 0; i < ipc::kCommandCount; ++i) {
    const auto name = ipc::command_index()[i].name;
    // The result must be the entry's own position, so two entries with the same name would fail
    // here.
    EXPECT_EQ(ipc::find_command(name), i) << name;
    std::string changed(name);
    // Flipping bit 0x20 changes the case of an ASCII letter, n to N for example, and so alters
    // just the last byte at equal length.
    changed.back() = static_cast<char>(changed.back() ^ 0x20);
    EXPECT_FALSE(ipc::find_command(changed)) << changed;
    // This also means no command may be named like another one plus a final s; adding such a pair
    // breaks the check.
    EXPECT_FALSE(ipc::find_command(std::string(name) + "s")) << name;
  }
  std::size_t asynchronous = 0;
  // Each comparison adds 1 or 0. The total is pinned, so adding an asynchronous command or moving
  // one to the other arm means changing the number below.
  for (const auto& c : ipc::command_index()) asynchronous += c.arm == ipc::Arm::kAsync;
  EXPECT_EQ(asynchronous, 21u);
  EXPECT_EQ(ipc::command_index()[*ipc::find_command("ocr_document")].arm, ipc::Arm::kAsync);
  EXPECT_EQ(ipc::command_index()[*ipc::find_command("batch_ocr")].arm, ipc::Arm::kAsync);
  EXPECT_EQ(ipc::command_index()[*ipc::find_command("cancel_batch")].arm, ipc::Arm::kSync);
}

// Each row is one call with its exact answer. Unknown keys are ignored, and an array is not taken
// as positional arguments but reported as a missing key. Malformed JSON surfaces when the first
// argument is read, so it is blamed on path; its column 9 is the position just after the eight
// characters of `{"path":`.
TEST(Dispatcher, WrapperStepsAndTheirTexts) {
  IpcHarness h(stand_ins());
  const struct {
    std::string_view command;
    std::string args;
    Answer answer;
  } cases[] = {
      {"open_pdf_with_password", "{}",
       rejected("invalid args `path` for command `open_pdf_with_password`: command open_pdf_with_password "
                "missing required key path")},
      {"open_pdf_with_password", R"({"path":"/a.pdf"})",
       rejected(
           "invalid args `password` for command `open_pdf_with_password`: command open_pdf_with_password "
           "missing required key password")},
      {"open_pdf_with_password", R"({"path":"/a.pdf","password":"pw","extra":[1]})",
       ok(R"("/a.pdf with 2 characters")")},
      {"open_pdf_with_password", R"({"path":null,"password":"pw"})",
       rejected("invalid args `path` for command `open_pdf_with_password`: invalid type: null, expected a "
                "string")},
      {"open_pdf_with_password", R"({"path":"/a.pdf","path":"/b.pdf","password":"pw"})",
       rejected("invalid args `path` for command `open_pdf_with_password`: duplicate field `path`")},
      {"open_pdf_with_password", "[\"/a.pdf\",\"pw\"]",
       rejected("invalid args `path` for command `open_pdf_with_password`: command open_pdf_with_password "
                "missing required key path")},
      {"save_pdf", "{}", ok(R"x("(own path)")x")},
      {"save_pdf", R"({"path":null})", ok(R"x("(own path)")x")},
      {"save_pdf", R"({"path":"/x.pdf"})", ok(R"("/x.pdf")")},
      {"save_pdf", R"({"path":7})",
       rejected("invalid args `path` for command `save_pdf`: invalid type: integer `7`, expected a string")},
      {"save_pdf", "{\"path\":",
       rejected("invalid args `path` for command `save_pdf`: invalid JSON: parse error at "
                "line 1, column 9: syntax error while parsing value - unexpected end of "
                "input; expected '[', '{', or a literal")},
      {"open_pdf_bytes", R"({"data":[37,80,68,70]})", ok("4")},
      {"open_pdf_bytes", R"({"data":"JVBERg=="})",
       rejected(
           "invalid args `data` for command `open_pdf_bytes`: invalid type: string, expected a sequence")},
      {"get_page_count", R"({"unused":1})", rejected("No document open")},
      {"get_metadata", "{}", rejected("[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF")},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.command, c.args), c.answer) << c.command << " " << c.args;
}

TEST(Dispatcher, AsynchronousCommandsDecodeInTheirTask) {
  IpcHarness h(stand_ins());
  // The integer 150 is accepted as a resolution and comes back as 150.0, since it is held as a
  // floating-point value.
  EXPECT_EQ(h.call("render_page", R"({"pageIndex":0,"dpi":150})"), ok(R"({"page":0,"dpi":150.0})"));
  // A negative integer is an invalid value, while 1.5 below is an invalid type; the two texts
  // differ accordingly.
  EXPECT_EQ(
      h.call("render_page", R"({"pageIndex":-1,"dpi":150})"),
      rejected(
          "invalid args `pageIndex` for command `render_page`: invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(
      h.call("render_page", R"({"pageIndex":1.5,"dpi":150})"),
      rejected("invalid args `pageIndex` for command `render_page`: invalid type: floating point `1.5`, "
               "expected u64"));
  EXPECT_EQ(
      h.call("render_page", R"({"pageIndex":0})"),
      rejected("invalid args `dpi` for command `render_page`: command render_page missing required key dpi"));
  // Here the type is right and the range check refuses: 100000 lies above the limit of 4800.
  EXPECT_EQ(h.call("render_page", R"({"pageIndex":0,"dpi":100000})"),
            rejected("invalid args `dpi` for command `render_page`: invalid value: 100000 dpi, expected a "
                     "resolution from 1 to 4800 dpi"));
}

TEST(Dispatcher, ByteBodyAndMissingStateAreRefusedByTheirSteps) {
  IpcHarness with_state(stand_ins());
  // A byte body has no keys, so it is refused only once a command asks for one. That is why undo,
  // which asks for none, still answers below.
  EXPECT_EQ(
      with_state.call_bytes("open_pdf_with_password", {1, 2, 3}),
      rejected("invalid args `path` for command `open_pdf_with_password`: command open_pdf_with_password "
               "expected a value for key path but the IPC call used a bytes payload"));
  EXPECT_EQ(with_state.call_bytes("undo", {1}), ok(R"("undone")"));

  IpcHarness without_state(stand_ins(), false);
  // The path 7 is wrong as well, but the state step comes first and its text wins.
  EXPECT_EQ(
      without_state.call("save_pdf", R"({"path":7})"),
      rejected("application state is not registered for field `state` on command `save_pdf`; register it "
               "before using this command"));
  // Starts at a value exit_app does not pass, so a 0 afterwards proves that the handler ran.
  int exit_status = -1;
  without_state.app.set_exit_handler([&](int status) { exit_status = status; });
  EXPECT_EQ(without_state.call("exit_app"), ok("null"));
  EXPECT_EQ(exit_status, 0);
}

TEST(Dispatcher, SecretsNeverReachTheTextsAndTheirPayloadIsWiped) {
  IpcHarness h(stand_ins());
  // The rejection names only the type. For an ordinary string such as path the offending number is
  // quoted, as in integer `7`; for a secret the digits must stay out.
  const Answer a = h.call("open_pdf_with_password", R"({"path":"/a.pdf","password":918273})");
  EXPECT_EQ(a,
            rejected("invalid args `password` for command `open_pdf_with_password`: invalid type: integer, "
                     "expected a string"));

  // The call is put together by hand so that its payload can still be inspected after the
  // arguments object is gone.
  ipc::Call call;
  call.command = "open_pdf_with_password";
  call.payload = ipc::Payload::json(R"({"path":"/a.pdf","password":"correct horse"})");
  {
    ipc::Args args(call, h.app, h.state);
    EXPECT_EQ(args.get<ipc::Secret>("password").reveal(), "correct horse");
  }
  // Finding nothing means no byte other than NUL is left: the whole text is overwritten, path
  // included, not just the password.
  EXPECT_EQ(call.payload.text().find_first_not_of('\0'), std::string::npos);

  call.payload = ipc::Payload::json(R"({"path":"/a.pdf"})");
  {
    ipc::Args args(call, h.app, h.state);
    EXPECT_EQ(args.get<std::string>("path"), "/a.pdf");
  }
  EXPECT_EQ(call.payload.text(), R"({"path":"/a.pdf"})") << "only a payload that held a secret is wiped";
}

TEST(Dispatcher, ReplyDroppedUnansweredAnswersInternalError) {
  testing::PendingCall pending;
  { ipc::Reply reply = pending.reply(); }
  EXPECT_EQ(pending.wait(), (Answer{false, false, "internal error"}));

  testing::PendingCall answered;
  {
    // The first answer wins: the later reject changes nothing, and neither does the destruction of
    // the moved-from and the moved-to reply at the end of the block.
    ipc::Reply reply = answered.reply();
    reply.resolve("1");
    reply.reject("again");
    ipc::Reply moved = std::move(reply);
  }
  EXPECT_EQ(answered.wait(), (Answer{false, true, "1"}));
}

// A command that blocks until the test releases it.
struct Gate {
  std::mutex mutex;
  // Serves both directions, entering and releasing, so each waiter checks its own flag under the
  // mutex.
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  // Written under the mutex before the waiter can see entered, so it may be read once wait_entered
  // has returned true.
  std::thread::id thread;

  // One gate for the whole process. Its flags are never reset, so a second test using it would
  // find it already open.
  static Gate& instance() {
    static Gate gate;
    return gate;
  }
  void pass() {
    std::unique_lock lock(mutex);
    entered = true;
    thread = std::this_thread::get_id();
    changed.notify_all();
    // Waiting gives up the mutex, which lets wait_entered and release take it while the command is
    // blocked.
    changed.wait(lock, [&] { return open; });
  }
  bool wait_entered() {
    std::unique_lock lock(mutex);
    // The limit turns a command that never starts into a failed test instead of a hang; the result
    // is then false.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(Dispatcher, AsynchronousCommandAnswersFromThePoolWhileTheMainThreadServes) {
  // A private table, because this test adds a binding the shared one must not have.
  ipc::CommandTable table = stand_in_table();
  table.bind("ocr_document", [](ipc::Args& a) {
    a.state();
    return ipc::ok(ipc::run_blocking([] {
      Gate::instance().pass();
      return std::uint64_t{42};
    }));
  });
  IpcHarness h(table);
  auto ocr = h.start("ocr_document");
  EXPECT_TRUE(ocr.handled);
  ASSERT_TRUE(Gate::instance().wait_entered());
  // The main thread goes on serving ordinary commands meanwhile.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.call("undo"), ok(R"("undone")"));
  // A wait of zero only polls: an empty result shows that the call is still pending.
  EXPECT_FALSE(ocr.wait(std::chrono::milliseconds(0)));
  EXPECT_NE(Gate::instance().thread, std::this_thread::get_id());
  // Has to come before the wait below, since the command cannot finish while the gate is shut.
  Gate::instance().release();
  EXPECT_EQ(ocr.wait(), ok("42"));
}

}  // namespace
}  // namespace quira::app
