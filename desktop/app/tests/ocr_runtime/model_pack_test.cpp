// The model pack's status and download over scripted sources: which source
// wins, what each check refuses, what is left on disk after a failure, the
// events, and the one-download rule.
#include "ocr_runtime/model_pack.h"

#include <map>

#include <gtest/gtest.h>

#include "ocr_runtime/pack_fixtures.h"
#include "pdf/crypto/digest.h"
#include "support/test_support.h"

namespace quira::app::ocr_runtime {
namespace {

namespace fs = std::filesystem;
using testing::dictionary_body;
using testing::onnx_body;
using testing::sha256_hex;

// Sources by address: a reply, or a failure (before or after the body began).
struct ScriptedSources {
  // Keyed by the full address, so the two sources of one file can be given different answers.
  std::map<std::string, FetchedBody> replies;
  // The message, then whether the body had already begun. That flag decides if the next source may
  // still be tried.
  std::map<std::string, std::pair<std::string, bool>> failures;
  // Every address requested, in order and including those that fail, so tests can prove that a
  // source was not contacted.
  std::vector<std::string> asked;

  // The returned function keeps a pointer to this object, which therefore has to outlive the
  // download that uses it.
  PackFetch fetch() {
    return [this](const std::string& url) {
      asked.push_back(url);
      // Looked up before the replies, so a failure wins when an address has both.
      if (const auto failure = failures.find(url); failure != failures.end())
        throw FetchError(failure->second.first, failure->second.second);
      if (const auto reply = replies.find(url); reply != replies.end()) return reply->second;
      // An address nobody scripted answers 404, so a test makes a source fail simply by not
      // serving it.
      return FetchedBody{404, "404 Not Found", "gone"};
    };
  }
  // Serving an address again replaces its earlier body.
  void serve(const std::string& url, std::string body) { replies[url] = {200, "200 OK", std::move(body)}; }
};

// Builds the list with the same function the settings go through, so the tests use the real file
// order and source paths under another base.
std::vector<PackFile> pack_at(const std::string& base) {
  settings::AppSettings s;
  s.paddle_model_base_url = base + "/models/";
  s.paddle_dict_base_url = base + "/dicts/";
  return paddle_pack_files(s);
}

const std::string kBase = "https://pack.example";
// Has to stay below kBase: globals in one file are initialised from top to bottom, and this one
// reads it.
const auto kFiles = pack_at(kBase);
// Files are numbered in pack order: 0 is det.onnx, 1 is rec.onnx and 2 is dict.txt. The reference
// stays valid because kFiles is constant and lives as long as the program.
const std::string& first_source(std::size_t file) { return kFiles[file].sources[0].url; }
const std::string& second_source(std::size_t file) { return kFiles[file].sources[1].url; }

// Each test gets its own temporary folder, scripted sources and event list. Tests script the
// sources, call download() and then compare the events, the requests and what lies on disk.
class ModelPack : public ::testing::Test {
 protected:
  // Serves all three files from their first sources.
  void serve_whole_pack() {
    // The sizes and fill letters differ, so a test can tell which body ended up in which file.
    sources.serve(first_source(0), onnx_body(2000, 'd'));
    sources.serve(first_source(1), onnx_body(3000, 'r'));
    sources.serve(first_source(2), dictionary_body());
  }
  PackDownloadResult download() {
    return download_paddle_pack(folder(), kFiles, sources.fetch(),
                                [this](unsigned current, unsigned total, const std::string& name) {
                                  events.push_back(download_event_json(current, total, name));
                                });
  }
  // Catches only PackDownloadError, so any other exception escaping the download fails the test by
  // itself.
  std::string download_error() {
    try {
      download();
    } catch (const PackDownloadError& e) {
      return e.what();
    }
    return "no error";
  }
  fs::path folder() const { return dir.path() / "paddle-ocr"; }
  PaddleOcrPackStatus status() const { return paddle_pack_status(folder(), kFiles); }
  // Creates the folder first, because pins are written before a download has had the chance to
  // create it.
  void write_pins(const std::string& text) const {
    fs::create_directories(folder());
    quira::testing::write_file(folder() / "sources.sha256", text);
  }

  quira::testing::TempDir dir;
  ScriptedSources sources;
  std::vector<std::string> events;
};

TEST_F(ModelPack, SourcesAreTheTablesUnderTheSettingsBases) {
  const auto defaults = paddle_pack_files(settings::AppSettings{});
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_EQ(defaults[0].sources[0].url,
            "https://huggingface.co/SWHL/RapidOCR/resolve/main/PP-OCRv4/ch_PP-OCRv4_det_infer.onnx");
  EXPECT_EQ(defaults[1].sources[1].url,
            "https://huggingface.co/SWHL/RapidOCR/resolve/main/PP-OCRv4/ch_PP-OCRv4_rec_infer.onnx");
  EXPECT_EQ(defaults[2].sources[0].url,
            "https://raw.githubusercontent.com/PaddlePaddle/PaddleOCR/release/2.7/ppocr/utils/en_dict.txt");
  // Without a pin file the default pack has nothing to compare digests with, which is why such an
  // install is reported as not pinned.
  for (const auto& file : defaults) {
    for (const auto& source : file.sources) EXPECT_FALSE(source.pin) << source.url;
  }
  // A base without its final "/" still joins as one.
  EXPECT_EQ(pack_at("https://h")[2].sources[1].url, "https://h/dicts/release/2.7/ppocr/utils/ppocr_keys_v1.txt");
}

// Installed means that the three names exist; what they are and what they contain is not looked
// at.
TEST_F(ModelPack, StatusCountsEntriesOfAnyKind) {
  fs::create_directories(folder());
  EXPECT_EQ(to_json_text(status()), R"j({"installed":false,"models_dir":")j" + folder().string() +
                                        R"j(","missing":["det.onnx","rec.onnx","dict.txt"],)j"
                                        R"j("message":"Missing Paddle OCR files: det.onnx, rec.onnx, dict.txt",)j"
                                        R"j("pinned":false})j");
  fs::create_directory(folder() / "rec.onnx");
  // A link to a target that does not exist still counts as an entry, which a check that follows
  // links would miss.
  fs::create_symlink("nowhere", folder() / "dict.txt");
  quira::testing::write_file(folder() / "det.onnx", "");
  EXPECT_TRUE(status().installed);
  EXPECT_EQ(status().message, "Paddle OCR engine pack is installed.");
  EXPECT_FALSE(status().pinned);
}

TEST_F(ModelPack, AnUnpinnedPackInstallsWithFourEventsAndSaysItIsNotPinned) {
  serve_whole_pack();
  sources.replies.erase(first_source(1));  // rec.onnx: 404, then the second source
  sources.serve(second_source(1), onnx_body(2'000'000, 'R'));
  const PackDownloadResult result = download();
  // Listed in pack order, and the same list is what the message below is made from.
  EXPECT_EQ(result.unpinned, (std::vector<std::string>{"det.onnx", "rec.onnx", "dict.txt"}));
  EXPECT_EQ(to_json_text(result),
            R"("Paddle OCR pack installed, not pinned: det.onnx, rec.onnx, dict.txt checked for structure only.")");
  // One event per file and not per source: rec.onnx appears once although two sources were asked.
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"current":1,"total":3,"file":"det.onnx","status":"downloading"})",
                        R"({"current":2,"total":3,"file":"rec.onnx","status":"downloading"})",
                        R"({"current":3,"total":3,"file":"dict.txt","status":"downloading"})",
                    }));
  // The closing form is checked by calling the formatter directly, since the callback list above
  // holds only the three downloads.
  EXPECT_EQ(download_event_json(0, 0, ""), R"({"current":0,"total":0,"file":"","status":"done"})");
  EXPECT_EQ(quira::testing::read_file(folder() / "rec.onnx"), onnx_body(2'000'000, 'R'));
  EXPECT_TRUE(status().installed);
  EXPECT_FALSE(status().pinned);
  // Nothing but the three files: no temporary file stays.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 3);
}

TEST_F(ModelPack, PinsDecideBetweenSourcesAndMakeThePackPinned) {
  serve_whole_pack();
  // The body is 2500 bytes of another letter, so the file on disk shows which source was used. The
  // pins written below go by the file name in the source address, not by the local name, and they
  // also cover both digest marks, a CRLF ending and an empty line.
  sources.serve(second_source(0), onnx_body(2500, 'e'));
  // det.onnx's first source is pinned to other bytes: its second one wins.
  write_pins(sha256_hex(onnx_body(2001, 'd')) + "  ch_PP-OCRv4_det_infer.onnx\n" +
             sha256_hex(onnx_body(2500, 'e')) + " *ch_PP-OCRv3_det_infer.onnx\r\n\n" +
             sha256_hex(onnx_body(3000, 'r')) + "  en_PP-OCRv3_rec_infer.onnx\n" +
             sha256_hex(dictionary_body()) + "  en_dict.txt\n");
  // The first source serves 2000 bytes while its pin is the digest of 2001, so it is rejected and
  // the second one is asked.
  const PackDownloadResult result = download();
  EXPECT_TRUE(result.unpinned.empty());
  // A fully pinned pack has nothing to warn about, so the result is a JSON null and not a message.
  EXPECT_EQ(to_json_text(result), "null");
  EXPECT_EQ(quira::testing::read_file(folder() / "det.onnx"), onnx_body(2500, 'e'));
  // The status reads the pin file and the installed files again, which is why the edit below is
  // noticed without another download.
  EXPECT_TRUE(status().pinned);
  // Changed on disk, the file no longer matches its pin.
  quira::testing::write_file(folder() / "dict.txt", dictionary_body() + "z\n");
  EXPECT_FALSE(status().pinned);
}

TEST_F(ModelPack, FailuresNameTheFileAndTheLastReason) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSources&, std::vector<PackFile>&)> arrange;
    std::string error;
    // Requests over all files up to the failure, which shows whether the second source was tried.
    std::size_t asked;
  };
  // Leaves one source per file, so the reported reason must come from the first one.
  const auto only_first_source = [](std::vector<PackFile>& files) {
    for (auto& file : files) file.sources.pop_back();
  };
  const std::vector<Case> cases = {
      {"too small, then refused: the last error wins",
       [](ScriptedSources& s, std::vector<PackFile>&) {
         s.serve(first_source(0), onnx_body(500, 'x'));
         // With false the request failed before any body arrived, so the text is wrapped in
         // "Request failed for" and the address. The cut body further down has true: its text is
         // shown bare and the second source is not asked.
         s.failures[second_source(0)] = {"Connection refused", false};
       },
       "Failed to download det.onnx: Request failed for " + second_source(0) + ": Connection refused", 2},
      {"one byte below the minimum",
       [&](ScriptedSources& s, std::vector<PackFile>& files) {
         only_first_source(files);
         // The minimum is 1024 bytes, so this body of 1023 is the largest one refused for its
         // size.
         s.serve(first_source(0), onnx_body(kMinPackFileBytes - 1, 'x'));
       },
       "Failed to download det.onnx: Download from " + first_source(0) + " was too small (1023 bytes)", 1},
      {"the minimum is enough (the next file fails)",
       [&](ScriptedSources& s, std::vector<PackFile>& files) {
         only_first_source(files);
         // Exactly the minimum passes, and the error moves on to rec.onnx, which nobody serves.
         s.serve(first_source(0), onnx_body(kMinPackFileBytes, 'x'));
       },
       "Failed to download rec.onnx: HTTP 404 Not Found from " + first_source(1), 2},
      {"a corrupt unpinned model fails its structure check",
       [](ScriptedSources& s, std::vector<PackFile>&) {
         // Both bodies are well above the minimum size, so only the structure check can refuse
         // them.
         s.serve(first_source(0), std::string(4096, 'x'));
         s.serve(second_source(0), "<html>" + std::string(4096, ' ') + "</html>");
       },
       "Failed to download det.onnx: Download from " + second_source(0) + " is not an ONNX model", 2},
      {"a body cut short ends the file at once",
       [](ScriptedSources& s, std::vector<PackFile>&) { s.failures[first_source(0)] = {"connection cut", true}; },
       "Failed to download det.onnx: connection cut", 1},
      {"a pinned size that differs",
       [&](ScriptedSources& s, std::vector<PackFile>& files) {
         only_first_source(files);
         s.serve(first_source(0), onnx_body(2000, 'd'));
         // The digest is right and only the size is off by one, yet the error is the same SHA-256
         // mismatch.
         files[0].sources[0].pin = PackPin{1999, sha256_hex(onnx_body(2000, 'd'))};
       },
       "Failed to download det.onnx: SHA-256 mismatch for " + first_source(0), 1},
      {"a dictionary that is a web page, or holds a NUL",
       [](ScriptedSources& s, std::vector<PackFile>&) {
         s.serve(first_source(0), onnx_body(2000, 'd'));
         s.serve(first_source(1), onnx_body(2000, 'r'));
         // The web page is valid text of sufficient size and is still refused. The second source
         // then fails for its NUL, which brings the requests to 1 + 1 + 2 = 4.
         s.serve(first_source(2), "<html><body>" + std::string(2000, 'a') + "</body></html>\n");
         s.serve(second_source(2), dictionary_body() + std::string(1, '\0') + "\n");
       },
       "Failed to download dict.txt: Download from " + second_source(2) + " is not a dictionary of UTF-8 lines", 4},
      {"a dictionary that is not UTF-8",
       [&](ScriptedSources& s, std::vector<PackFile>& files) {
         only_first_source(files);
         s.serve(first_source(0), onnx_body(2000, 'd'));
         s.serve(first_source(1), onnx_body(2000, 'r'));
         // The byte C3 opens a two-byte sequence, and the line feed after it cannot complete one.
         s.serve(first_source(2), dictionary_body() + "\xC3\n");
       },
       "Failed to download dict.txt: Download from " + first_source(2) + " is not a dictionary of UTF-8 lines", 3},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ScriptedSources scripted;
    // A copy, because a case may remove sources or set pins, and that must not reach the shared
    // list or later cases.
    std::vector<PackFile> files = kFiles;
    c.arrange(scripted, files);
    // A folder for each case keeps a file installed by one from hiding a failure in the next.
    const fs::path target = dir.path() / std::to_string(i);
    try {
      download_paddle_pack(target, files, scripted.fetch(), [](unsigned, unsigned, const std::string&) {});
      // Reached only if nothing was thrown; without it a download that wrongly succeeds could slip
      // past the message check.
      ADD_FAILURE() << "no error";
    } catch (const PackDownloadError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(scripted.asked.size(), c.asked);
    // The failed file is not there, whole or cut.
    const std::string failed = c.error.substr(std::string("Failed to download ").size(), 8);
    EXPECT_FALSE(fs::exists(target / failed)) << failed;
  }
}

TEST_F(ModelPack, AFailureOnTheSecondFileKeepsTheFirstAndTheStatusSaysWhatIsMissing) {
  sources.serve(first_source(0), onnx_body(2000, 'd'));
  EXPECT_EQ(download_error(), "Failed to download rec.onnx: HTTP 404 Not Found from " + second_source(1));
  // The event for rec.onnx is sent before its download is tried, so there are two events for one
  // installed file.
  EXPECT_EQ(events.size(), 2u);  // no event after the failure
  EXPECT_EQ(status().missing, (std::vector<std::string>{"rec.onnx", "dict.txt"}));
  // The one entry is det.onnx, so the failed file left no temporary file behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(ModelPack, AnUnwritableTargetFailsWithoutTheSecondSource) {
  serve_whole_pack();
  // A folder that is not empty stands where the file belongs, so the finished download cannot be
  // moved into place.
  fs::create_directories(folder() / "det.onnx" / "inside");
  const std::string error = download_error();
  // Only the start is compared, because the end is the operating system's own reason.
  EXPECT_EQ(error.rfind("Failed to download det.onnx: Failed to write " + (folder() / "det.onnx").string() + ": ", 0),
            0u)
      << error;
  // A second source could not cure a local write error, so it is not asked.
  EXPECT_EQ(sources.asked, std::vector<std::string>{first_source(0)});
}

TEST_F(ModelPack, APinFileNotInSha256sumFormIsRefusedBeforeAnyRequest) {
  serve_whole_pack();
  // In turn: a digest that is too short, one space where two characters must separate the fields,
  // upper-case hex digits, and a file one byte over the size limit. The last consists only of
  // empty lines, which are accepted elsewhere, so its size is what gets it refused.
  for (const std::string& text : {std::string("abc  en_dict.txt\n"), sha256_hex("x") + " en_dict.txt\n",
                                  std::string(64, 'A') + "  en_dict.txt\n", std::string(kMaxPinFileBytes + 1, '\n')}) {
    write_pins(text);
    EXPECT_EQ(download_error().rfind((folder() / "sources.sha256").string(), 0), 0u) << text.substr(0, 80);
    // The list is never cleared between the texts, so it also proves that none of the earlier ones
    // led to a request.
    EXPECT_TRUE(sources.asked.empty());
    EXPECT_FALSE(status().pinned);
  }
}

TEST_F(ModelPack, ASecondDownloadWhileOneRunsIsRefused) {
  serve_whole_pack();
  std::string second;
  const PackFetch outer = sources.fetch();
  download_paddle_pack(folder(), kFiles,
                       [&](const std::string& url) {
                         // The second download starts from inside the first one's fetch, so the
                         // first is certain to be running. It is tried only once, because second
                         // is no longer empty afterwards. Both are on the same thread, so the rule
                         // has to refuse at once: waiting for the first to end would hang.
                         if (second.empty()) {
                           try {
                             download_paddle_pack(folder(), kFiles, outer, [](unsigned, unsigned, const std::string&) {});
                             // Reached only if the nested download was let through, which the
                             // comparison below then reports.
                             second = "started";
                           } catch (const PackDownloadError& e) {
                             second = e.what();
                           }
                         }
                         return outer(url);
                       },
                       [](unsigned, unsigned, const std::string&) {});
  EXPECT_EQ(second, kPackDownloadRunning);
  EXPECT_EQ(sources.asked.size(), 3u);  // the refused one asked nothing
  // Once it ended, the next one runs.
  EXPECT_NO_THROW(download());
}

}  // namespace
}  // namespace quira::app::ocr_runtime
