/*
 * Checks how tesseract is started, how its result table is read and how its failures are reported,
 * without needing the real program. Parser tests feed table text straight in. Engine tests write a
 * shell script that logs its arguments, environment and working folder and then plays out a
 * success or a failure. The logs are read back after the call, when the folder the engine made
 * must be gone.
 */
#include "ocr/tesseract_engine.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ocr/tesseract_tsv.h"
#include "pdf/error.h"
#include "support/test_support.h"

namespace quira {
namespace {

// Twelve columns split by tabs. A row with fewer fields is dropped, and fields past the twelfth
// are ignored.
constexpr const char* kHeader =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

// A stand-in for the tesseract program: records its arguments (NUL
// separated), environment and input folder, then runs `body`, in which
// $FAKE is its own folder (kCopyResult writes result.tsv at the output base).
constexpr const char* kCopyResult = "cp \"$FAKE/result.tsv\" \"$2.tsv\"\n";

// The temporary folder belongs to this object, so it must outlive the engines it hands out, which
// hold only the path of the script.
struct FakeProgram {
  testing::TempDir dir;
  std::filesystem::path program;

  explicit FakeProgram(const std::string& body, const std::string& name = "tesseract") {
    // The blank and the accented letter in the path show that it reaches the system as one
    // argument.
    std::filesystem::create_directories(dir.path() / "bin dir \xC3\xA9");
    program = dir.path() / "bin dir \xC3\xA9" / name;
    const std::string log = dir.path().string();
    // Logging comes before body, so the logs exist even when body fails or gets itself killed. The
    // folder's mode must be taken here too, since the folder is removed after the call.
    testing::write_file(program, "#!/bin/sh\nFAKE='" + log + "'\n"
                                 "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > '" + log + "/argv'\n"
                                 "env > '" + log + "/env'\n"
                                 "dirname \"$1\" > '" + log + "/folder'\n"
                                 "stat -c %a \"$(dirname \"$1\")\" > '" + log + "/mode'\n" + body);
    // Without the execute bit the script could not be started as a program.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // Must be called before the engine runs when the body is kCopyResult, which copies this file.
  void result(const std::string& tsv) const { testing::write_file(dir.file("result.tsv"), tsv); }
  std::vector<std::string> argv() const {
    const std::string raw = testing::read_file(dir.file("argv"));
    std::vector<std::string> out;
    // Each argument ends with a NUL, so the search finds an end every time, and an empty argument
    // comes back as an empty string instead of vanishing.
    for (std::size_t start = 0; start < raw.size();) {
      const std::size_t end = raw.find('\0', start);
      out.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  std::string env() const { return testing::read_file(dir.file("env")); }
  std::filesystem::path folder() const {
    std::string text = testing::read_file(dir.file("folder"));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  ocr::TesseractEngine engine() const {
    ocr::TesseractEngine e;
    e.program = program.string();
    return e;
  }
};

// The input is not a real image, which is fine because the scripts never open it. A call that
// succeeds returns a text too, so a missing error shows up in the comparison.
std::string error_of(const ocr::TesseractEngine& engine) {
  try {
    engine.recognize(as_bytes("png"), 10, 3300, 300);
  } catch (const PdfError& e) {
    return e.message();
  }
  return "no error";
}

TEST(TesseractTsv, RowsTable) {
  struct Case {
    const char* name;
    std::string rows;
    std::size_t words;
  };
  // A row counts as a word only with at least twelve fields, a finite confidence of 0 or more
  // written without blanks, and text that is not blank. Tesseract itself writes -1 for rows that
  // are not words.
  const Case cases[] = {
      {"header only", "", 0},
      {"11 fields", "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t90\n", 0},
      {"13 fields", "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t90\tword\textra\n", 1},
      {"confidence -1", "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t-1\tword\n", 0},
      {"confidence not a number", "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\tx\tword\n", 0},
      {"confidence with a blank", "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t 90\tword\n", 0},
      {"confidence not finite", "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\tnan\tword\n", 0},
      {"blank text", "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t90\t  \n", 0},
      {"CRLF rows", "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t90\ta\r\n5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t90\tb\r\n", 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ocr::parse_tesseract_tsv(kHeader + c.rows, 3300, 300).size(), c.words) << c.name;

  // At 300 dpi a pixel is 72 / 300 = 0.24 pt, so left 150 gives 36 and width 600 gives 144. The
  // table measures down from the top and the page up from the bottom, so y is (3300 - 300 - 100) *
  // 0.24 = 696.
  const auto words = ocr::parse_tesseract_tsv(
      std::string(kHeader) + "5\t1\t1\t1\t1\t1\t150\t300\t600\t100\t95.5\t  word \n"
                             "5\t1\t1\t1\t1\t2\tx\t1e999\t\t-\t0\tzeros\n",
      3300, 300);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "word");
  EXPECT_DOUBLE_EQ(words[0].x, 36);
  EXPECT_DOUBLE_EQ(words[0].y, 696);
  EXPECT_DOUBLE_EQ(words[0].width, 144);
  EXPECT_DOUBLE_EQ(words[0].height, 24);
  EXPECT_DOUBLE_EQ(words[0].confidence, 0.955);
  // Malformed or non-finite numbers count as 0.
  EXPECT_EQ(words[1].x, 0);
  // With top and height both read as 0, the word sits at the top edge: 3300 * 0.24 = 792.
  EXPECT_DOUBLE_EQ(words[1].y, 792);
  EXPECT_EQ(words[1].width, 0);
}

TEST(TesseractTsv, Limits) {
  std::string many = kHeader;
  // The loop includes its bound, so it writes one row more than the limit. Each row is 25 bytes
  // long, and the cut of 2 * 25 below leaves kMaxRegionsPerPage - 1 rows; a longer row here needs
  // a new number there.
  for (std::size_t i = 0; i <= ocr::kMaxRegionsPerPage; ++i) many += "5\t1\t1\t1\t1\t1\t1\t1\t1\t1\t90\tw\n";
  EXPECT_THROW(ocr::parse_tesseract_tsv(many, 100, 300), PdfError);
  many.resize(many.size() - 2 * 25);  // two rows fewer: at the limit
  EXPECT_EQ(ocr::parse_tesseract_tsv(many, 100, 300).size(), ocr::kMaxRegionsPerPage - 1);
  // Made only of newlines, so no row can reach the region limit and the size alone must cause the
  // error.
  const std::string big(ocr::kMaxTsvBytes + 1, '\n');
  EXPECT_THROW(ocr::parse_tesseract_tsv(big, 100, 300), PdfError);
  // The resolution is a divisor when pixels become points, so 0 is refused.
  EXPECT_THROW(ocr::parse_tesseract_tsv(kHeader, 100, 0), PdfError);
}

TEST(TesseractEngine, LanguagesSplitAtEveryPlus) {
  // Codes are neither trimmed nor dropped when empty: a trailing plus gives an empty last code,
  // and an empty setting gives one empty code.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"eng", {"eng"}}, {"eng+deu", {"eng", "deu"}}, {"eng+deu+", {"eng", "deu", ""}}, {"", {""}}, {" a ", {" a "}}};
  for (const auto& [setting, codes] : cases) {
    ocr::TesseractEngine engine;
    engine.languages_setting = setting;
    EXPECT_EQ(engine.languages(), codes) << setting;
  }
}

TEST(TesseractEngine, ExactArgumentsAndEnvironment) {
  struct Case {
    std::optional<std::string> tessdata;
    std::optional<std::string> passed;
  };
  // A folder gets a slash at its end unless it already ends in a slash or backslash, so an empty
  // setting becomes a single slash. With no setting, neither the option nor the variable is
  // passed.
  const Case cases[] = {{std::nullopt, std::nullopt},
                        {"/usr/share/tess data/-x \xC3\xA9", "/usr/share/tess data/-x \xC3\xA9/"},
                        {"/data/", "/data/"},
                        {"C:\\data\\", "C:\\data\\"},
                        {"", "/"}};
  for (const auto& c : cases) {
    const FakeProgram writer(kCopyResult);
    writer.result(kHeader);
    ocr::TesseractEngine engine = writer.engine();
    engine.languages_setting = "eng+deu";
    engine.tessdata_dir = c.tessdata;
    engine.psm = 6;
    EXPECT_TRUE(engine.recognize(as_bytes("png"), 10, 10, 300).empty());
    const auto argv = writer.argv();
    const std::filesystem::path folder = writer.folder();
    // The 6 skips "input_", and rfind takes the last match in case the folder's path holds the
    // same text. The stem still has its four-character extension, which is cut for the output base
    // because tesseract adds its own.
    const std::string stem = argv.at(1).substr(argv.at(1).rfind("input_") + 6);
    std::vector<std::string> expected = {writer.program.string(), (folder / ("input_" + stem)).string(),
                                         (folder / ("output_" + stem.substr(0, stem.size() - 4))).string(),
                                         "-l", "eng+deu", "--psm", "6", "--dpi", "300"};
    if (c.passed) {
      expected.push_back("--tessdata-dir");
      expected.push_back(*c.passed);
    }
    expected.push_back("-c");
    expected.push_back("tessedit_create_tsv=1");
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(writer.env().find("TESSDATA_PREFIX=") != std::string::npos, c.passed.has_value());
    if (c.passed) EXPECT_NE(writer.env().find("TESSDATA_PREFIX=" + *c.passed + "\n"), std::string::npos);
    // Outside a pool the program may use as many threads as it likes.
    EXPECT_EQ(writer.env().find("OMP_THREAD_LIMIT=1\n"), std::string::npos);
    // A folder of the call alone, private, gone afterwards.
    EXPECT_EQ(testing::read_file(writer.dir.file("mode")), "700\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(folder.filename().string().rfind("quira_ocr_", 0), 0u);
  }
}

TEST(TesseractEngine, PoolWorkersRunOneThreadEach) {
  const FakeProgram writer(kCopyResult);
  writer.result(kHeader + std::string("5\t1\t1\t1\t1\t1\t0\t0\t30\t10\t90\tword\n"));
  // Several workers run side by side, so each program is held to one thread through its
  // environment.
  ocr::TesseractEngine engine = writer.engine().for_pool_worker();
  EXPECT_EQ(engine.recognize(as_bytes("png"), 10, 100, 72).size(), 1u);
  EXPECT_NE(writer.env().find("OMP_THREAD_LIMIT=1\n"), std::string::npos);
}

TEST(TesseractEngine, FailureTexts) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  // Standard error is trimmed before it joins the message, and an empty one leaves just the blank
  // after the full stop. The 70000 bytes pass the output limit of 65536, and a result that is a
  // symbolic link is refused instead of followed.
  const Case cases[] = {
      {"exit 1", "printf '  bad thing\\n\\n' >&2; exit 1\n", "Tesseract exited with status: exit status: 1. bad thing"},
      {"killed", "kill -9 $$\n", "Tesseract exited with status: signal: 9 (SIGKILL). "},
      {"no result", "echo 'no tsv' >&2; exit 0\n", "Failed to read OCR output: No such file or directory (os error 2)"},
      {"too much output", "head -c 70000 /dev/zero; exit 0\n", "Tesseract wrote more than 65536 bytes to its standard output"},
      {"result is a link", "ln -s /etc/passwd \"$2.tsv\"; exit 0\n", "Failed to read OCR output: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    const FakeProgram fake(c.body);
    const std::string message = error_of(fake.engine());
    // Only the start is compared, as some messages go on with details such as a path that changes
    // with each call.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name << ": " << message;
    EXPECT_FALSE(std::filesystem::exists(fake.folder())) << c.name;
  }
  const FakeProgram no_result("echo 'no tsv' >&2; exit 0\n");
  // The script logs its folder while it runs, so folder() has to be read after error_of. C++17
  // guarantees this order, as the object of a member call is evaluated before the arguments.
  EXPECT_NE(error_of(no_result.engine()).find("(expected " + (no_result.folder() / "output_").string()),
            std::string::npos);
  EXPECT_NE(error_of(no_result.engine()).find(". Tesseract stderr: no tsv"), std::string::npos);

  ocr::TesseractEngine missing;
  missing.program = "/nonexistent/tesseract";
  EXPECT_EQ(error_of(missing), "Failed to run tesseract: No such file or directory (os error 2)");
}

TEST(TesseractEngine, TimeOutKillsTheProgramAndWhatItStarted) {
  // The shell waits for a background sleep, so killing the shell alone would leave that sleep
  // running.
  const FakeProgram sleeper("sleep 30 &\necho $! > \"$FAKE/child\"\nwait\n");
  ocr::TesseractEngine engine = sleeper.engine();
  // Long enough for a loaded machine's shell to start its child first.
  engine.timeout = std::chrono::milliseconds(2500);
  EXPECT_EQ(error_of(engine), "Tesseract timed out after 2.5 s");
  EXPECT_FALSE(std::filesystem::exists(sleeper.folder()));
  // The program was reaped: this process has no child left.
  errno = 0;
  // Asked for any child without blocking, waitpid fails with ECHILD only when none is left, not
  // even an unreaped one.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Its own child, in its group, was killed too (gone, or a zombie for init).
  const std::string child = testing::read_file(sleeper.dir.file("child"));
  ASSERT_FALSE(child.empty());
  // A kill lands when the process next runs, so a busy machine is given time.
  const std::string proc = "/proc/" + child.substr(0, child.size() - 1) + "/stat";
  // In this file the state letter follows the program name in brackets, so ") Z " marks a zombie.
  std::string stat = testing::read_file(proc);
  // Looks up to 500 times, 10 ms apart, so about 5 s at most, and stops as soon as the process is
  // gone or a zombie.
  for (int tries = 0; tries < 500 && !stat.empty() && stat.find(") Z ") == std::string::npos; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stat = testing::read_file(proc);
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

}  // namespace
}  // namespace quira
