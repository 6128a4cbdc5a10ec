// The OCR engine choice on a stand-in machine: which setting gives which
// engine or text, and where the tesseract program is looked for.
#include "ocr_runtime/engine_choice.h"

#include <gtest/gtest.h>

#include "ocr_runtime/stand_in_system.h"

namespace quira::app::ocr_runtime {
namespace {

namespace fs = std::filesystem;
using testing::StandInSystem;
using testing::with_engine;

// Flattens a choice into one line, so that a table can hold errors and engines in the same column.
// An error is returned as it is, and an engine is named by its kind followed by its endpoint or
// program.
std::string text_of(const EngineOrError& choice) {
  if (const auto* error = std::get_if<std::string>(&choice)) return *error;
  const auto& resolved = std::get<ResolvedOcrEngine>(choice);
  // A null pointer here means the choice is not the cloud engine, and the code below then relies
  // on tesseract() being set.
  if (const auto* cloud = resolved.azure()) return "azure " + cloud->endpoint();
  const auto& engine = *resolved.tesseract();
  return "tesseract " + engine.program + (engine.tessdata_dir ? " data " + *engine.tessdata_dir : "");
}

TEST(EngineChoice, SettingValues) {
  StandInSystem system;
  // With tesseract on the search path, a setting that falls back to it resolves to a program and
  // not to a "missing" text.
  system.programs["tesseract"] = "tesseract 5.3.0\n";
  struct Case {
    settings::AppSettings settings;
    std::string interactive, headless;
  };
  const std::string not_configured =
      "Azure OCR is not configured. Open Settings and enter your Document Intelligence endpoint and API key.";
  // Only the exact text "azure" selects the cloud: "Azure" and " azure" give tesseract even with
  // an endpoint and a key filled in. Blank fields are caught as "not configured", with different
  // words for interactive and headless use. An endpoint of "//" is not blank, so it passes that
  // check and is refused by the endpoint rules, whose message is the same in both modes.
  const Case cases[] = {
      {with_engine("tesseract"), "tesseract tesseract", "tesseract tesseract"},
      {with_engine("Azure", "https://x", "k"), "tesseract tesseract", "tesseract tesseract"},
      {with_engine(" azure", "https://x", "k"), "tesseract tesseract", "tesseract tesseract"},
      {with_engine(""), "tesseract tesseract", "tesseract tesseract"},
      {with_engine("paddle"), kPaddleUnavailable, kPaddleUnavailable},
      {with_engine("azure", "   ", "key"), not_configured, "Azure OCR is not configured. Set endpoint and API key in Settings."},
      {with_engine("azure", "https://x", " \t"), not_configured, "Azure OCR is not configured. Set endpoint and API key in Settings."},
      {with_engine("azure", " https://ocr.example// ", "k"), "azure https://ocr.example", "azure https://ocr.example"},
      {with_engine("azure", "http://ocr.example", "k"), "Azure OCR endpoint must use https.",
       "Azure OCR endpoint must use https."},
      {with_engine("azure", "//", "k"), "Azure OCR endpoint and API key are required.",
       "Azure OCR endpoint and API key are required."},
  };
  for (const auto& c : cases) {
    // Both modes see the same settings and the same machine, so a difference between the two
    // columns comes from the mode alone.
    EXPECT_EQ(text_of(resolve_ocr_engine(c.settings, system)), c.interactive) << c.settings.ocr_engine;
    EXPECT_EQ(text_of(resolve_ocr_engine_headless(c.settings, system)), c.headless) << c.settings.ocr_engine;
  }
}

TEST(EngineChoice, WhereTheProgramIsFound) {
  const fs::path r = "/app/resources";
  const std::string vendor = (r / "vendor/tesseract-mac/tesseract").string();
  struct Case {
    const char* name;
    std::set<fs::path> files, folders;
    std::map<std::string, std::string> programs;
    std::string interactive, headless;
  };
  // The vendor program counts only for the interactive choice: headless reports tesseract as
  // missing even when the vendor copy would start. An installed program and the search path serve
  // both. The tessdata folder is passed on only if it exists.
  const Case cases[] = {
      {"vendor program with its data", {vendor}, {r / "vendor/tesseract-mac/share/tessdata"}, {{vendor, ""}},
       "tesseract " + vendor + " data " + (r / "vendor/tesseract-mac/share/tessdata").string(), kTesseractMissingBatch},
      {"vendor program without data", {vendor}, {}, {{vendor, ""}}, "tesseract " + vendor, kTesseractMissingBatch},
      {"vendor program that does not start, then the search path", {vendor}, {}, {{"tesseract", "x"}},
       "tesseract tesseract", "tesseract tesseract"},
      {"an installed program", {"/usr/local/bin/tesseract"}, {}, {{"/usr/local/bin/tesseract", ""}},
       "tesseract /usr/local/bin/tesseract", "tesseract /usr/local/bin/tesseract"},
      {"nothing", {}, {}, {}, kTesseractMissingInteractive, kTesseractMissingBatch},
  };
  for (const auto& c : cases) {
    StandInSystem system;
    system.resources = r;
    system.files = c.files;
    system.folders = c.folders;
    system.programs = c.programs;
    EXPECT_EQ(text_of(resolve_ocr_engine(with_engine("tesseract"), system)), c.interactive) << c.name;
    EXPECT_EQ(text_of(resolve_ocr_engine_headless(with_engine("tesseract"), system)), c.headless) << c.name;
  }
  // A candidate is run in its own folder; the search path without one.
  StandInSystem system;
  system.resources = r;
  system.files = {vendor};
  // The vendor file exists but cannot start, which forces a second attempt through the search path
  // and so gives two runs to compare.
  system.programs = {{"tesseract", ""}};
  (void)resolve_tesseract_engine(system);
  ASSERT_EQ(system.runs.size(), 2u);
  EXPECT_EQ(system.runs[0], std::make_pair(vendor, std::optional(fs::path(vendor).parent_path())));
  EXPECT_EQ(system.runs[1], std::make_pair(std::string("tesseract"), std::optional<fs::path>()));
  // Spelled out in full because the table above compares this constant only with itself and would
  // not notice a changed text.
  EXPECT_EQ(std::string(kTesseractMissingInteractive),
            "Tesseract OCR is not installed. Install it with:\n\n    sudo apt install tesseract-ocr tesseract-ocr-eng\n\n"
            "Then restart Velora and try again.");
}

TEST(EngineChoice, WorkersRunTheChosenProgramWithOneThread) {
  ocr::TesseractEngine engine;
  engine.program = "/opt/t/tesseract";
  const ResolvedOcrEngine resolved(engine);
  // The first call returns the factory and the second one makes a worker with it.
  const auto worker = resolved.worker_factory()();
  // The worker is held through a more general type; the cast gives null for another kind of
  // engine, and the fatal check below then stops the test before it is read.
  const auto* tesseract = dynamic_cast<const ocr::TesseractEngine*>(worker.get());
  ASSERT_TRUE(tesseract);
  EXPECT_EQ(tesseract->program, "/opt/t/tesseract");
  // The engine passed in had no added variables, so the factory supplies this one. It caps OpenMP
  // at one thread per process; with a worker on each core, more threads would only compete for the
  // same cores.
  EXPECT_EQ(tesseract->added_env, (std::vector<std::pair<std::string, std::string>>{{"OMP_THREAD_LIMIT", "1"}}));
  // One worker per core the machine offers, and never none.
  testing::StandInSystem system;
  system.processors = 6;
  EXPECT_EQ(resolved.worker_count(system), 6u);
  // Zero is what the standard library reports when the number of cores is unknown.
  system.processors = 0;
  EXPECT_EQ(resolved.worker_count(system), 1u);
}

}  // namespace
}  // namespace quira::app::ocr_runtime
