// The audit log in a private data folder: the line format, what survives a
// crash mid-append, reading back past damaged lines, the sync copy, and the
// two commands with their CSV export read back by Python's csv module.
#include "audit/audit_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "session/session_fixtures.h"
#include "settings/settings_env.h"
#include "support/ipc_harness.h"
#include "support/test_support.h"

namespace quira::app::audit {
namespace {

namespace fs = std::filesystem;
using quira::testing::read_file;
using quira::testing::write_file;

// Entries get into the log in two ways: append_audit builds one and reports failure in its
// outcome, while append_line adds ready text from entry_line. The tests then read the file back
// through get_audit_log, parse_entry_line or as raw lines, each in the data folder of its own
// SettingsEnv. The thread and crash tests compare sets of ids, so every entry they write needs its
// own id. AuditCommands repeats the reading over IPC and compares the answers and the CSV with
// lines made here. Splitting drops the newlines and gives no empty last line after a final one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Starts from an object, so an empty list gives {} and not null. A key given twice keeps its last
// value.
ipc::Json details(std::initializer_list<std::pair<const char*, ipc::Json>> members) {
  ipc::Json out = ipc::Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

// An entry line as a writer would leave it, without going through the disk flush.
std::string line_for(const std::string& action, int n) {
  // The number n goes into both the id and the details: different numbers give different ids, and
  // a test can tell from {"n":2999} which entry it got back.
  AuditEntry e{entry_id(1'700'000'000'000'000'000 + n), rfc3339_utc(0), action, "tester", std::nullopt,
               details({{"n", n}}).dump(), "host"};
  return entry_line(e);
}

// Replaces the settings file whole, so a test can call it between two appends to change the sync
// folder for the next one.
void write_settings(const fs::path& data_dir, bool sync, const std::string& folder) {
  fs::create_directories(data_dir);
  nlohmann::json s = {{"ocr_engine", "tesseract"}, {"sync_enabled", sync}, {"sync_folder", folder}};
  write_file(data_dir / "app_settings.json", s.dump());
}

TEST(AuditFormat, FieldsAreWrittenInTheirOrderAndForm) {
  struct Fraction {
    std::int64_t ns;
    const char* timestamp;
  };
  const std::int64_t base = 1'700'000'000LL * 1'000'000'000;
  // The fraction is left out when zero and otherwise takes 3, 6 or 9 digits, the fewest that lose
  // nothing: 123400000 ns needs six and becomes .123400, while 100 ns needs all nine.
  for (const Fraction& f : {Fraction{0, "2023-11-14T22:13:20+00:00"}, {123000000, "2023-11-14T22:13:20.123+00:00"},
                            {123400000, "2023-11-14T22:13:20.123400+00:00"},
                            {123456789, "2023-11-14T22:13:20.123456789+00:00"},
                            {100, "2023-11-14T22:13:20.000000100+00:00"}}) {
    EXPECT_EQ(rfc3339_utc(base + f.ns), f.timestamp) << f.ns;
  }
  // The id is the nanosecond count in lowercase hex, so adding 255 to the base shows up as the
  // final ff. A negative time gives "0".
  EXPECT_EQ(entry_id(base + 255), "17979cfe362a00ff");
  EXPECT_EQ(entry_id(-5), "0");
  // One nanosecond before the epoch belongs to the second before it, so the division must round
  // down and not towards zero.
  EXPECT_EQ(rfc3339_utc(-1), "1969-12-31T23:59:59.999999999+00:00");
}

TEST(AuditFormat, ActorComesFromUserThenUsernameThenADefault) {
  testing::SettingsEnv env;
  env.set("USER", "ann");
  env.set("USERNAME", "bob");
  EXPECT_EQ(current_actor(), "ann");
  env.set("USER", std::nullopt);
  EXPECT_EQ(current_actor(), "bob");
  // These bytes are not valid UTF-8, so USER is passed over as if it were not set.
  env.set("USER", "\xff\xfe");
  EXPECT_EQ(current_actor(), "bob");
  env.set("USERNAME", std::nullopt);
  EXPECT_EQ(current_actor(), "local-user");
}

TEST(AuditLog, TheFirstEntryCreatesAPrivateFileOfOneLine) {
  testing::SettingsEnv env;
  // Members are given out of order on purpose: they are written sorted, at the inner level too.
  // JSON has no NaN, so that value is written as null.
  const AppendOutcome out = append_audit(
      "document_saved", std::nullopt,
      details({{"zeta", 1}, {"alpha", details({{"y", 2}, {"b", 3}})}, {"nan", std::nan("")}}));
  ASSERT_TRUE(out.entry) << out.error;
  const std::string text = read_file(env.data_dir() / "audit.jsonl");
  ASSERT_EQ(lines_of(text).size(), 1u);
  EXPECT_EQ(text.rfind("{\"id\":", 0), 0u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\"document\":null,\"details\":{\"alpha\":{\"b\":3,\"y\":2},\"nan\":null,\"zeta\":1},"
                      "\"device_id\":"),
            std::string::npos)
      << text;
  // ordered_json keeps the order of the file; the plain json type sorts its keys and would hide a
  // wrong order.
  const auto keys = nlohmann::ordered_json::parse(text);
  std::vector<std::string> order;
  for (const auto& item : keys.items()) order.push_back(item.key());
  EXPECT_EQ(order, (std::vector<std::string>{"id", "timestamp", "action", "actor", "document", "details",
                                             "device_id"}));
  struct stat info {};
  ASSERT_EQ(::stat((env.data_dir() / "audit.jsonl").c_str(), &info), 0);
  // The mask drops the file type bits; the rest must be exactly 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AuditLog, APathThatIsNotUtf8IsKeptLossilyAndNothingThrows) {
  testing::SettingsEnv env;
  const AppendOutcome out = append_audit("document_saved", std::string("/docs/a\xff.pdf"), details({}));
  ASSERT_TRUE(out.entry) << out.error;
  // The one bad byte becomes U+FFFD, which is EF BF BD in UTF-8; the rest of the path is kept.
  EXPECT_EQ(*out.entry->document, "/docs/a\xef\xbf\xbd.pdf");
  // The outcome carries the text as written, with the replacement, so it equals what is read back.
  EXPECT_EQ(get_audit_log(10).at(0).document, out.entry->document);
}

TEST(AuditLog, AnUnwritableDataFolderIsReportedNotThrown) {
  testing::SettingsEnv env;
  fs::create_directories(env.data_dir() / "audit.jsonl");  // a folder where the file should be
  const AppendOutcome out = append_audit("document_saved", std::nullopt, details({}));
  EXPECT_FALSE(out.entry);
  // Only the start is fixed, as the reason after it may differ.
  EXPECT_EQ(out.error.rfind("Failed to open audit log: ", 0), 0u) << out.error;
}

TEST(AuditLog, DamagedLinesHideNothingAroundThem) {
  testing::SettingsEnv env;
  const fs::path log = env.data_dir() / "audit.jsonl";
  fs::create_directories(log.parent_path());
  // The member name, quotes and braces come on top of kMaxLineBytes filler bytes, so this line is
  // over the limit whatever the constant is set to.
  const std::string oversized = "{\"id\":\"" + std::string(kMaxLineBytes, 'x') + "\"}\n";
  // Good entries a and b stand around an empty line, plain text, invalid UTF-8 and the oversized
  // line. The last piece has no newline, as an append cut short would leave it.
  write_file(log, line_for("a", 1) + "\n" + "plain text\n" + "{\"id\":\"\xff\xfe\"}\n" + oversized +
                      line_for("b", 2) + "{\"id\":\"torn");
  // The append must first end the torn line; otherwise c would run on from the fragment and be
  // lost with it.
  append_line(log, line_for("c", 3));
  std::vector<std::string> actions;
  for (const AuditEntry& e : get_audit_log(100)) actions.push_back(e.action);
  EXPECT_EQ(actions, (std::vector<std::string>{"c", "b", "a"}));
  // line_for ends in a newline that lines_of has dropped, so the last character is cut before
  // comparing.
  EXPECT_EQ(lines_of(read_file(log)).back(), line_for("c", 3).substr(0, line_for("c", 3).size() - 1));
}

TEST(AuditLog, ReadingBackAnswersTheNewestWithinItsLimit) {
  testing::SettingsEnv env;
  const fs::path log = env.data_dir() / "audit.jsonl";
  fs::create_directories(log.parent_path());
  std::string text;
  for (int i = 0; i < 3000; ++i) text += line_for("x", i);  // several read blocks
  write_file(log, text);
  const std::vector<AuditEntry> newest = get_audit_log(2500);
  ASSERT_EQ(newest.size(), 2500u);
  EXPECT_EQ(newest.front().details, "{\"n\":2999}");
  // The newest come first: 2500 entries from 2999 down end at 2999 - 2499 = 500.
  EXPECT_EQ(newest.back().details, "{\"n\":500}");
  // A limit of 0 means no entries, not "no limit".
  EXPECT_TRUE(get_audit_log(0).empty());
}

TEST(AuditLog, ThreadsAppendingTogetherKeepWholeLines) {
  testing::SettingsEnv env;
  const fs::path log = env.data_dir() / "audit.jsonl";
  fs::create_directories(log.parent_path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Each thread stays within its own range of ids, 0 to 499 for the first and 7000 to 7499
        // for the last, so none repeat. The long run of one letter, quoted to be valid JSON, makes
        // it likely that mixed writes would show.
        AuditEntry e{std::to_string(t * 1000 + i), "ts", "bulk", "a", std::nullopt,
                     "\"" + std::string(8192, static_cast<char>('a' + t)) + "\"", "d"};
        append_line(log, entry_line(e));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 4000u);
  std::set<std::string> ids;
  for (const std::string& line : lines) {
    const auto entry = parse_entry_line(line);
    ASSERT_TRUE(entry) << line.substr(0, 80);
    ids.insert(entry->id);
  }
  // As many different ids as lines: no entry was lost or written twice.
  EXPECT_EQ(ids.size(), 4000u);
}

// A child appends numbered entries and reports each one once it is on disk;
// it is killed at a random moment after its first report, fifty times over
// the same file.
TEST(AuditLog, EveryEntryReportedBeforeACrashReadsBack) {
  testing::SettingsEnv env;
  const fs::path log = env.data_dir() / "audit.jsonl";
  fs::create_directories(log.parent_path());
  // The fixed seed gives the same delays in every run, though where the kill lands still depends
  // on scheduling.
  std::mt19937 random(7);
  std::set<std::string> reported;
  int next = 0;
  for (int round = 0; round < 50; ++round) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int first = next;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      // The child leaves this loop only through _exit or the kill, so it never goes on into the
      // parent's half of the test.
      for (int n = first;; ++n) {
        AuditEntry e{std::to_string(n), "ts", "crash", "a", std::nullopt, std::string(3000, '7'), "d"};
        e.details = "\"" + e.details + "\"";
        append_line(log, entry_line(e));
        // Sent only after append_line has returned, so a number in the pipe stands for an entry
        // that must survive. A write this small to a pipe is not split, so the parent never reads
        // half a number.
        if (::write(report[1], &n, sizeof n) != sizeof n) ::_exit(1);
      }
    }
    ::close(report[1]);
    // The first report starts the clock: on a loaded machine the child may
    // not reach its first write within the random delay at all.
    int n0;
    ASSERT_EQ(::read(report[0], &n0, sizeof n0), static_cast<ssize_t>(sizeof n0));
    reported.insert(std::to_string(n0));
    next = n0 + 1;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Reports sent before the kill are still in the pipe. The loop ends at end of file, which
    // comes only because the child is dead and the parent has closed its own write end.
    for (int n; ::read(report[0], &n, sizeof n) == sizeof n;) {
      reported.insert(std::to_string(n));
      next = n + 1;
    }
    ::close(report[0]);
    // With 41 as the last report, next is 42, but the child may have written 42 without reporting
    // it. Starting the next round at 43 keeps the ids unique.
    next += 1;  // an entry may be on disk unreported
  }
  std::set<std::string> read_back;
  for (const std::string& line : lines_of(read_file(log))) {
    // Searching from position 1 skips the line's own start, so a hit means that an entry was
    // appended to a torn one without a line break.
    EXPECT_EQ(line.find("{\"id\":", 1), std::string::npos) << "two entries in one line";
    if (auto entry = parse_entry_line(line)) read_back.insert(entry->id);
  }
  // Checked in one direction only: an entry that was written but not reported may read back as
  // well.
  for (const std::string& id : reported) EXPECT_TRUE(read_back.count(id)) << id;
  EXPECT_GT(reported.size(), 0u);
}

TEST(AuditSync, TheSyncCopyFollowsTheSettings) {
  testing::SettingsEnv env;
  const fs::path sync = env.root() / "sync";
  fs::create_directories(sync / "Quira");
  // Sync is on but the folder is blank, which counts as no folder: the entry is logged and nothing
  // is copied.
  write_settings(env.data_dir(), true, "   ");
  ASSERT_TRUE(append_audit("a", std::nullopt, details({})).entry);
  EXPECT_FALSE(fs::exists(sync / "Quira" / "audit.jsonl"));

  write_settings(env.data_dir(), true, sync.string());
  ASSERT_TRUE(append_audit("b", std::nullopt, details({})).entry);
  // The synced append is expected to leave no Quira folder behind, with the copy under Velora.
  EXPECT_FALSE(fs::exists(sync / "Quira"));
  const auto copy = lines_of(read_file(sync / "Velora" / "audit.jsonl"));
  // One line only: the copy gets entries from now on, and "a", logged before there was a sync
  // folder, is not added later.
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0], lines_of(read_file(env.data_dir() / "audit.jsonl")).back());

  // A file stands where the sync folder should be, so no copy can be made. The append must still
  // succeed, and the main log then holds all three entries.
  write_settings(env.data_dir(), true, (env.root() / "a-file").string());
  write_file(env.root() / "a-file", "not a folder");
  const AppendOutcome out = append_audit("c", std::nullopt, details({}));
  EXPECT_TRUE(out.entry) << out.error;
  EXPECT_EQ(lines_of(read_file(env.data_dir() / "audit.jsonl")).size(), 3u);
}

TEST(AuditCsv, FieldsAreQuotedWhereCsvReadersWouldSplitThem) {
  struct Case {
    const char* field;
    const char* csv;
  };
  // A comma, a quote, a line feed or a lone carriage return puts the field in quotes, and inner
  // quotes are doubled. Plain and empty fields stay bare.
  for (const Case& c : {Case{"plain", "plain"}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
                        {"line\nfeed", "\"line\nfeed\""}, {"lone\rcr", "\"lone\rcr\""}, {"", ""}}) {
    EXPECT_EQ(csv_escape(c.field), c.csv) << c.field;
  }
}

// The order of the members matters: env is built first, so the harness starts in the prepared
// environment and log can take its path from env.
class AuditCommands : public ::testing::Test {
 protected:
  testing::SettingsEnv env;
  testing::IpcHarness ipc;
  fs::path log = env.data_dir() / "audit.jsonl";

  // Overwrites the log, so a second call replaces the earlier entries and counts do not add up.
  void fill(int count) {
    fs::create_directories(log.parent_path());
    std::string text;
    for (int i = 0; i < count; ++i) text += line_for("x", i);
    write_file(log, text);
  }
  // A refused call records a failure and counts as 0, so the JSON parser is not given an error
  // text.
  std::size_t answered(const std::string& args) {
    const testing::Answer a = ipc.call("get_audit_log", args);
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? nlohmann::json::parse(a.text).size() : 0;
  }
  // The CSV rows as Python's csv module reads them, as JSON.
  nlohmann::json python_rows(const fs::path& csv) {
    // Opening with newline="" stops Python from translating line ends, so a carriage return inside
    // a quoted field reaches the comparison unchanged.
    const auto r = quira::testing::run_command(
        "python3 -c 'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\")))))' " +
        csv.string());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return nlohmann::json::parse(r.output);
  }
};

TEST_F(AuditCommands, TheLimitDefaultsTo200AndIsChecked) {
  EXPECT_EQ(ipc.call("get_audit_log").text, "[]");
  fill(250);
  // Of 250 entries, a missing or null limit gives 200, while 1000 gives all 250. A negative limit
  // is refused, not taken as 0.
  EXPECT_EQ(answered("{}"), 200u);
  EXPECT_EQ(answered("{\"limit\":null}"), 200u);
  EXPECT_EQ(answered("{\"limit\":0}"), 0u);
  EXPECT_EQ(answered("{\"limit\":1000}"), 250u);
  EXPECT_FALSE(ipc.call("get_audit_log", "{\"limit\":-1}").ok);
  const auto first = nlohmann::ordered_json::parse(ipc.call("get_audit_log", "{\"limit\":1}").text).at(0);
  // Entries are numbered from 0, so the newest of 250 is 249. Both sides are ordered_json, so the
  // order of the fields is compared too.
  EXPECT_EQ(first.dump(), nlohmann::ordered_json::parse(line_for("x", 249)).dump());
}

TEST_F(AuditCommands, TheCsvExportReadsBackInPython) {
  ASSERT_TRUE(quira::testing::require_program("python3"));
  const fs::path csv = env.root() / "out.csv";
  // With no log yet the export still succeeds: it answers 0 rows and writes the header alone. In
  // the CSV device_id comes before details, the other way round from a log line.
  EXPECT_EQ(ipc.call("export_audit_log_csv", "{\"path\":\"" + csv.string() + "\"}").text, "0");
  EXPECT_EQ(python_rows(csv),
            nlohmann::json::parse(R"([["id","timestamp","action","actor","document","device_id","details"]])"));

  fs::create_directories(log.parent_path());
  // Puts a quote, a comma and a carriage return in separate fields, and JSON with quotes of its
  // own in the details.
  AuditEntry odd{"1", "t", "say \"x\"", "a,b", "/doc\r.pdf", details({{"k", 1}, {"j", "v"}}).dump(), "d"};
  write_file(log, entry_line(odd));
  ASSERT_EQ(ipc.call("export_audit_log_csv", "{\"path\":\"" + csv.string() + "\"}").text, "1");
  EXPECT_EQ(python_rows(csv)[1], nlohmann::json::parse(R"(["1","t","say \"x\"","a,b","/doc\r.pdf","d",
                                                            "{\"j\":\"v\",\"k\":1}"])"));
  // Looks at the raw file, since Python has already undone the doubling of quotes in the rows
  // above.
  EXPECT_NE(read_file(csv).find(",\"{\"\"j\"\""), std::string::npos);

  fill(12000);
  // The export stops at the newest 10000. Row 0 is the header, so the entries run from 11999 in
  // row 1 to 11999 - 9999 = 2000 in row 10000.
  EXPECT_EQ(ipc.call("export_audit_log_csv", "{\"path\":\"" + csv.string() + "\"}").text, "10000");
  const nlohmann::json rows = python_rows(csv);
  ASSERT_EQ(rows.size(), 10001u);
  EXPECT_EQ(rows[1][6], "{\"n\":11999}");
  EXPECT_EQ(rows[10000][6], "{\"n\":2000}");
}

TEST_F(AuditCommands, ASaveIsRecordedWithItsFacts) {
  const quira::testing::TempDir dir;
  const std::string path = testing::write_pdf(dir, "in.pdf", testing::pdf_bytes(1));
  ASSERT_TRUE(ipc.call("open_pdf", "{\"path\":\"" + path + "\"}").ok);
  const std::string out = (dir.path() / "out.pdf").string();
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", "{\"path\":\"" + out + "\"}").ok);
  const std::vector<AuditEntry> entries = get_audit_log(10);
  // Opening the document must leave no entry of its own; only the save is logged.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "document_saved");
  EXPECT_EQ(entries[0].document, out);
  // Details are compared as text, which works because both sides write their keys sorted.
  EXPECT_EQ(entries[0].details, nlohmann::json({{"async", true}, {"cloud_sync", false}, {"path", out},
                                                 {"redactions_applied", 0}})
                                    .dump());
}

}  // namespace
}  // namespace quira::app::audit
