// Printing: lp's arguments for each job setting, the queue list read from
// lpstat, and the print job through the dispatcher with stand-ins of lp and
// lpstat on PATH that record what they were given; the job's file lives in
// the private folder only while lp runs.
#include "print/printing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/private_dir.h"
#include "session/session_harness.h"
#include "support/scoped_env.h"
#include "support/stand_in_programs.h"

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quira::testing::read_file;
using quira::testing::write_file;

// lp keeps its arguments, a copy of the file and whether the file was
// private; it exits with the status and error text the test sets. lpstat
// answers -a and -d from files, failing -d when its file is missing.
class PrintStandIns {
 public:
  // The bin folder comes first on PATH so that its lp and lpstat are found before real ones; the
  // system folders stay because the scripts themselves need cat, cp and stat.
  PrintStandIns() : path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "runtime");
    // Arguments are stored with a NUL after each, so spaces in them survive. The second loop
    // leaves f holding the last argument, the file to print, which is copied here because it is
    // gone once lp returns. In the cat line >&2 must come before 2>/dev/null: the text then
    // reaches lp's error output while cat's own complaint about a missing lp.err is dropped.
    // Without lp.exit the status is 0.
    program("lp", R"SH(for a in "$@"; do printf '%s\0' "$a"; done > "$D/lp.argv"
for a in "$@"; do f="$a"; done
cp "$f" "$D/job.pdf"; stat -c %a "$f" > "$D/job.mode"
cat "$D/lp.err" >&2 2>/dev/null
exit $(cat "$D/lp.exit" 2>/dev/null || echo 0)
)SH");
    program("lpstat", R"SH(echo "$LC_ALL" > "$D/lpstat.locale"
case "$1" in -a) cat "$D/lpstat-a";; -d) cat "$D/lpstat-d" || exit 1;; esac
)SH");
  }
  // Passing no d leaves an lpstat-d from an earlier call in place, so a test that wants -d to fail
  // after setting a default has to delete that file itself.
  void queues(const std::string& a, const std::optional<std::string>& d) {
    write_file(dir_.file("lpstat-a"), a);
    if (d) write_file(dir_.file("lpstat-d"), *d);
  }
  // The status and text stay on disk, so later lp runs in the same test fail the same way.
  void lp_fails(int status, const std::string& err) {
    write_file(dir_.file("lp.exit"), std::to_string(status));
    write_file(dir_.file("lp.err"), err);
  }
  // The script writes lp.argv before anything else and nothing here deletes it, so this answers
  // for the whole test so far, not just for the latest print.
  bool lp_ran() const { return fs::exists(dir_.file("lp.argv")); }
  std::vector<std::string> lp_argv() const { return split_nul(read_file(dir_.file("lp.argv"))); }
  Bytes job() const { return read_bytes(dir_.file("job.pdf").string()); }
  std::string job_mode() const { return read_file(dir_.file("job.mode")); }
  std::string lpstat_locale() const { return read_file(dir_.file("lpstat.locale")); }
  // Must match the folder the program derives from XDG_RUNTIME_DIR, which runtime_ points at the
  // runtime folder made by the constructor.
  fs::path private_folder() const { return dir_.path() / "runtime" / "quira"; }

 private:
  // The folder is written into the script as D in single quotes, since the script is not told
  // where to keep its records; owner_all sets the execute bit that a PATH lookup needs.
  void program(const std::string& name, const std::string& body) {
    write_file(dir_.path() / "bin" / name, "#!/bin/sh\nD='" + dir_.path().string() + "'\n" + body);
    fs::permissions(dir_.path() / "bin" / name, fs::perms::owner_all);
  }
  // Has to stay the first member: path_ and runtime_ are built from its path, and in reverse order
  // they are destroyed before the folder is.
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()};
};

print::PrintJobOptions plain_job() {
  print::PrintJobOptions o;
  o.copies = 1;
  o.scale_mode = "actual";
  o.orientation = "auto";
  return o;
}

TEST(LpArguments, EachSettingBecomesItsOption) {
  // Starts from plain_job, applies one change and drops the last argument, the file, so that
  // back() in the checks below is the last option.
  const auto with = [](auto change) {
    print::PrintJobOptions o = plain_job();
    change(o);
    std::vector<std::string> args = print::lp_arguments(o, "/f.pdf");
    args.pop_back();
    return args;
  };
  using Args = std::vector<std::string>;
  // What a job without special settings yields: the count and sides are given even at their plain
  // values, while colour, scaling and orientation add nothing.
  const Args base = {"-n", "1", "-o", "sides=one-sided"};
  EXPECT_EQ(with([](auto&) {}), base);
  // Zero copies is raised to 1, so the result equals base.
  EXPECT_EQ(with([](auto& o) { o.copies = 0; }), base);
  // A blank printer name means no -d at all, which leaves the choice of queue to lp; a name with
  // other characters is passed on untrimmed, as "Desk " shows.
  EXPECT_EQ(with([](auto& o) { o.printer = " "; }), base);
  EXPECT_EQ(with([](auto& o) { o.printer = "Desk "; }),
            (Args{"-d", "Desk ", "-n", "1", "-o", "sides=one-sided"}));
  const struct {
    bool duplex, flip;
    const char* sides;
  } sides[] = {{false, false, "sides=one-sided"},
               {false, true, "sides=one-sided"},
               {true, false, "sides=two-sided-long-edge"},
               {true, true, "sides=two-sided-short-edge"}};
  // Index 3 is the sides value because no printer is set: -n, 1, -o, then sides. The flip setting
  // matters only together with duplex.
  for (const auto& s : sides)
    EXPECT_EQ(with([&](auto& o) { o.duplex = s.duplex, o.flip_short_edge = s.flip; })[3], s.sides) << s.sides;
  EXPECT_EQ(with([](auto& o) { o.grayscale = true; }).back(), "ColorModel=Gray");
  // The custom scale is rounded and kept at 1 or more: 85.5 gives 86, 0.3 would round to 0 and
  // becomes 1, and NAN also gives 1. Fit and shrink ignore the 50 beside them. Modes are case
  // sensitive, so "Fit" adds no option, just like "actual".
  const struct {
    const char* mode;
    double scale;
    std::optional<std::string> option;
  } scales[] = {{"fit", 50, "fit-to-page"},   {"shrink", 50, "fit-to-page"},  {"custom", 85.5, "scaling=86"},
                {"custom", 0.3, "scaling=1"}, {"custom", 100, "scaling=100"}, {"custom", NAN, "scaling=1"},
                {"actual", 50, std::nullopt}, {"Fit", 50, std::nullopt}};
  for (const auto& s : scales) {
    const Args args = with([&](auto& o) { o.scale_mode = s.mode, o.custom_scale = s.scale; });
    if (s.option) {
      EXPECT_EQ(args.back(), *s.option) << s.mode << " " << s.scale;
    } else {
      EXPECT_EQ(args, base) << s.mode;
    }
  }
  EXPECT_EQ(with([](auto& o) { o.orientation = "portrait"; }).back(), "portrait");
  EXPECT_EQ(with([](auto& o) { o.orientation = "landscape"; }).back(), "landscape");
  EXPECT_EQ(with([](auto& o) { o.orientation = "auto"; }), base);

  // Sets everything at once to pin the order of the options, with the file last.
  print::PrintJobOptions example = plain_job();
  example.printer = "Office_Laser";
  example.copies = 2;
  example.duplex = true;
  example.grayscale = true;
  example.scale_mode = "custom";
  example.custom_scale = 85.5;
  example.orientation = "landscape";
  EXPECT_EQ(print::lp_arguments(example, "/tmp/f.pdf"),
            (Args{"-d", "Office_Laser", "-n", "2", "-o", "sides=two-sided-long-edge", "-o", "ColorModel=Gray",
                  "-o", "scaling=86", "-o", "landscape", "/tmp/f.pdf"}));
}

TEST(LpstatOutput, TheDefaultQueueComesFirstThenTheOthersByName) {
  // The name is the first word of a line. The input also holds a carriage return, an empty line
  // and a line of blanks, none of which may show up as a queue or in a name.
  const std::string queues = "B_Printer accepting requests since Mon\nA_Printer accepting\r\n\n   \n";
  using P = print::PrinterInfo;
  // B_Printer precedes A_Printer only because it is the default; without one, below, plain name
  // order returns.
  EXPECT_EQ(print::read_printers(queues, "system default destination: B_Printer\n"),
            (std::vector<P>{{"B_Printer", true}, {"A_Printer", false}}));
  EXPECT_EQ(print::read_printers(queues, std::nullopt),
            (std::vector<P>{{"A_Printer", false}, {"B_Printer", false}}));
  EXPECT_EQ(print::read_printers(queues, "no system default destination"),
            (std::vector<P>{{"A_Printer", false}, {"B_Printer", false}}));
  // A default that is not among the accepting queues is not added to the list.
  EXPECT_EQ(print::read_printers("", "system default destination: X"), std::vector<P>{});
}

class PrintCommands : public ::testing::Test {
 protected:
  // Goes through the harness by command name, so reading the JSON options is tested along with the
  // printing itself.
  Answer print(const json& options) { return h.call_with("print_pdf", {{"options", options}}); }
  // Page indices count from zero. Each field is present, which lets a test remove one and see the
  // job refused.
  static json job(const json& pages, int copies = 1) {
    return {{"printer", "VeloraTest"}, {"copies", copies},       {"grayscale", false},
            {"pageIndices", pages},    {"scaleMode", "fit"},     {"customScale", 100},
            {"duplex", false},         {"flipShortEdge", false}, {"orientation", "portrait"}};
  }
  // The folder may not exist yet if no job got as far as needing it, and that counts as empty.
  bool private_folder_empty() const {
    return !fs::exists(lp.private_folder()) || fs::is_empty(lp.private_folder());
  }

  // Declared before the harness so that PATH and the runtime folder are already switched when the
  // session is built, and still are when it is torn down.
  PrintStandIns lp;
  SessionHarness h;
};

TEST_F(PrintCommands, QueuesAreListedFromLpstatInTheCLocale) {
  lp.queues("B_Printer accepting requests\nA_Printer accepting requests\n",
            "system default destination: B_Printer\n");
  EXPECT_EQ(h.call("list_printers"),
            ok(R"([{"name":"B_Printer","is_default":true},{"name":"A_Printer","is_default":false}])"));
  // The wording of lpstat's answers depends on the locale, and the default queue is read from an
  // English phrase, so the command has to force C.
  EXPECT_EQ(lp.lpstat_locale(), "C\n");
  lp.queues("Solo accepting\n", std::nullopt);
  // Two steps up from runtime/quira is the temporary folder with the answer files. Removing this
  // one makes lpstat -d exit with 1, which must not spoil the list from -a.
  fs::remove(lp.private_folder().parent_path().parent_path() / "lpstat-d");
  EXPECT_EQ(h.call("list_printers"), ok(R"([{"name":"Solo","is_default":false}])"));

  // With this PATH lpstat cannot be started at all, which is an error, unlike the failed -d above.
  const ScopedEnv nowhere("PATH", "/nonexistent");
  const Answer missing = h.call("list_printers");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text.rfind("Failed to list printers (lpstat): ", 0), 0u) << missing.text;
}

TEST_F(PrintCommands, AJobSendsTheChosenPagesAndLeavesNoFile) {
  EXPECT_EQ(print(job({0})), rejected("No document open"));
  ASSERT_TRUE(h.open(h.file("three.pdf", 3)).ok);
  // Page 2 is asked for twice and 250 copies are wanted; the checks below find 2 pages in the file
  // and a count of 99.
  EXPECT_EQ(print(job({2, 0, 2}, 250)), ok(R"("printing")"));
  const auto argv = lp.lp_argv();
  // Ten option words plus the file, which is compared separately because its name differs from job
  // to job.
  ASSERT_EQ(argv.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1),
            (std::vector<std::string>{"-d", "VeloraTest", "-n", "99", "-o", "sides=one-sided", "-o",
                                      "fit-to-page", "-o", "portrait"}));
  // Compares the path alone, as the file itself has been removed by now.
  EXPECT_EQ(fs::path(argv.back()).parent_path(), lp.private_folder());
  EXPECT_EQ(lp.job_mode(), "600\n");
  EXPECT_EQ(Document::from_bytes(lp.job()).page_count(), 2u);
  EXPECT_TRUE(private_folder_empty());

  EXPECT_EQ(print(job({0, 1, 2})), ok(R"("printing")"));
  EXPECT_EQ(Document::from_bytes(lp.job()).page_count(), 3u);

  // The final line break of lp's error text is not part of the answer. The file must be removed
  // after a failure too.
  lp.lp_fails(2, "lp: The printer or class does not exist.\n");
  EXPECT_EQ(print(job(json::array())), rejected("lp failed: lp: The printer or class does not exist."));
  EXPECT_TRUE(private_folder_empty());
}

TEST_F(PrintCommands, RefusedJobsRunNoLp) {
  ASSERT_TRUE(h.open(h.file("five.pdf", 5)).ok);
  // Index 5 is reported as page 6, since messages count from 1; the first bad index is named and 9
  // is not mentioned.
  EXPECT_EQ(print(job({5, 9})), rejected("Page 6 is out of range (1\u20135)"));
  json missing = job({0});
  missing.erase("duplex");
  const Answer refused = print(missing);
  EXPECT_NE(refused.text.find("missing field `duplex`"), std::string::npos) << refused.text;

  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  const std::string plain = h.file("plain.pdf", 2);
  const std::string locked = (h.dir.path() / "locked.pdf").string();
  // Encrypts a copy with printing denied by its permissions; the document still opens, so the
  // refusal comes from the print command.
  const auto made = quira::testing::run_command("qpdf --encrypt '' owner 256 --print=none -- '" + plain +
                                                "' '" + locked + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_TRUE(h.open(locked).ok);
  EXPECT_EQ(print(job({0})), rejected("This document does not allow printing."));
  // Covers the three refusals above together: a bad page, a missing field and a forbidden print.
  EXPECT_FALSE(lp.lp_ran());
  EXPECT_TRUE(private_folder_empty());
}

TEST_F(PrintCommands, AProtectedDocumentThatMayBePrintedGoesOutUnencrypted) {
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  const std::string plain = h.file("plain.pdf", 2);
  const std::string locked = (h.dir.path() / "locked.pdf").string();
  // The same encryption as in the refused case but without --print=none, so printing stays
  // permitted.
  const auto made =
      quira::testing::run_command("qpdf --encrypt '' owner 256 -- '" + plain + "' '" + locked + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_TRUE(h.open(locked).ok);
  // An empty page list means the whole document, hence the 2 pages found in the sent file below.
  EXPECT_EQ(print(job(json::array())), ok(R"("printing")"));
  // An encrypted PDF names its encryption under /Encrypt in the trailer dictionary, which is
  // itself readable, so searching the raw bytes is enough.
  const Bytes sent = lp.job();
  const std::string text(sent.begin(), sent.end());
  EXPECT_EQ(text.find("/Encrypt"), std::string::npos) << "the print system cannot open a protected file";
  EXPECT_EQ(Document::from_bytes(sent).page_count(), 2u);
}

TEST(PrivateDir, IsOursAloneAndHandsOutFreshFiles) {
  TempDir dir;
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  const fs::path folder = private_dir();
  EXPECT_EQ(folder, dir.path() / "quira");
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Claiming creates the file at once, as the stat below relies on; equal prefixes and endings
  // must still give different names.
  const fs::path a = claim_private_file("job_", ".pdf"), b = claim_private_file("job_", ".pdf");
  EXPECT_NE(a, b);
  ASSERT_EQ(::stat(a.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  fs::remove_all(folder);
  fs::create_directories(dir.path() / "elsewhere");
  // A link in place of the folder could lead job files somewhere else, so both calls must refuse
  // it, and the empty target shows that nothing was written through it.
  fs::create_directory_symlink(dir.path() / "elsewhere", folder);
  EXPECT_THROW(private_dir(), PrivateDirError);
  EXPECT_THROW(claim_private_file("job_", ".pdf"), PrivateDirError);
  EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace quira::app::testing
