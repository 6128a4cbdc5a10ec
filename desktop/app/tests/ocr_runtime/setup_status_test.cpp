// The OCR set-up report, byte for byte, on a stand-in machine.
#include "ocr_runtime/setup_status.h"

#include <gtest/gtest.h>

#include "ocr_runtime/engine_choice.h"
#include "ocr_runtime/stand_in_system.h"
#include "support/test_support.h"

namespace quira::app::ocr_runtime {
namespace {

using testing::StandInSystem;
using testing::with_engine;

PaddleOcrPackStatus pack(bool installed) {
  PaddleOcrPackStatus status;
  status.installed = installed;
  status.models_dir = "/data/paddle-ocr";
  status.message = installed ? "Paddle OCR engine pack is installed." : "Missing Paddle OCR files: det.onnx";
  return status;
}

TEST(OcrSetupStatus, ReportTable) {
  StandInSystem on_path;
  // The report keeps the first line alone, without its carriage return: "tesseract 5.3.0".
  on_path.programs["tesseract"] = "tesseract 5.3.0\r\n leptonica-1.82.0\n";
  StandInSystem silent;
  // An entry with empty output is a program that starts and prints nothing, so it is available
  // with version "". A program with no entry does not start at all.
  silent.programs["tesseract"] = "";
  StandInSystem not_utf8;
  // The byte FF cannot occur in UTF-8. The version becomes null, yet the program still counts as
  // available.
  not_utf8.programs["tesseract"] = "tesseract \xFF\n";
  StandInSystem vendor;
  vendor.resources = "/r";
  // The program's file, its data folder and its run output are all listed under the resource
  // folder. There is no plain "tesseract" entry, so the report can only come from the vendor path.
  vendor.files = {"/r/vendor/tesseract/tesseract"};
  vendor.folders = {"/r/vendor/tesseract/share/tessdata"};
  vendor.programs["/r/vendor/tesseract/tesseract"] = "tesseract 5.4.1\n";
  const StandInSystem nothing;
  struct Case {
    const char* name;
    settings::AppSettings settings;
    // A pointer, since several rows share one machine; the machines are locals that outlive the
    // table.
    const StandInSystem* system;
    bool installed;
    std::string json;
  };
  // The engine name is matched by case: "Azure" and "" are echoed as given but reported as
  // Tesseract. Blanks around the Azure endpoint do no harm, while a key of one blank counts as
  // none. In the paddle rows the pack's own message is shown only when files are missing; with the
  // pack installed the report has its own wording.
  const Case cases[] = {
      {"program on the search path", with_engine("tesseract"), &on_path, false,
       R"j({"available":true,"engine":"tesseract","binary_path":"tesseract","version":"tesseract 5.3.0",)j"
       R"j("tessdata_dir":null,"paddle_installed":false,"paddle_models_dir":"/data/paddle-ocr",)j"
       R"j("azure_configured":false,"message":"Tesseract OCR is ready."})j"},
      {"empty --version output", with_engine("Azure"), &silent, false,
       R"j({"available":true,"engine":"Azure","binary_path":"tesseract","version":"","tessdata_dir":null,)j"
       R"j("paddle_installed":false,"paddle_models_dir":"/data/paddle-ocr","azure_configured":false,)j"
       R"j("message":"Tesseract OCR is ready."})j"},
      {"output not UTF-8", with_engine(""), &not_utf8, true,
       R"j({"available":true,"engine":"","binary_path":"tesseract","version":null,"tessdata_dir":null,)j"
       R"j("paddle_installed":true,"paddle_models_dir":"/data/paddle-ocr","azure_configured":false,)j"
       R"j("message":"Tesseract OCR is ready."})j"},
      {"vendor program with data", with_engine("tesseract"), &vendor, false,
       R"j({"available":true,"engine":"tesseract","binary_path":"/r/vendor/tesseract/tesseract",)j"
       R"j("version":"tesseract 5.4.1","tessdata_dir":"/r/vendor/tesseract/share/tessdata",)j"
       R"j("paddle_installed":false,"paddle_models_dir":"/data/paddle-ocr","azure_configured":false,)j"
       R"j("message":"Tesseract OCR is ready."})j"},
      {"nothing found", with_engine("tesseract"), &nothing, false,
       R"j({"available":false,"engine":"tesseract","binary_path":null,"version":null,"tessdata_dir":null,)j"
       R"j("paddle_installed":false,"paddle_models_dir":"/data/paddle-ocr","azure_configured":false,)j"
       R"j("message":"Tesseract OCR is not installed. Install it with:\n\n    sudo apt install tesseract-ocr )j"
       R"j(tesseract-ocr-eng\n\nThen restart Velora and try again."})j"},
      {"azure configured", with_engine("azure", " https://x ", "k"), &nothing, false,
       R"j({"available":true,"engine":"azure","binary_path":null,"version":"Azure Document Intelligence (cloud)",)j"
       R"j("tessdata_dir":null,"paddle_installed":false,"paddle_models_dir":null,"azure_configured":true,)j"
       R"j("message":"Azure cloud OCR is configured."})j"},
      {"azure without key", with_engine("azure", "https://x", " "), &nothing, true,
       R"j({"available":false,"engine":"azure","binary_path":null,"version":"Azure Document Intelligence (cloud)",)j"
       R"j("tessdata_dir":null,"paddle_installed":true,"paddle_models_dir":null,"azure_configured":false,)j"
       R"j("message":"Enter Azure Document Intelligence endpoint and API key in Settings."})j"},
      {"paddle without the pack", with_engine("paddle"), &nothing, false,
       R"j({"available":false,"engine":"paddle","binary_path":null,"version":"PaddleOCR PP-OCRv4 (ONNX)",)j"
       R"j("tessdata_dir":null,"paddle_installed":false,"paddle_models_dir":"/data/paddle-ocr",)j"
       R"j("azure_configured":false,"message":"Missing Paddle OCR files: det.onnx"})j"},
      {"paddle with the pack", with_engine("paddle"), &nothing, true,
       R"j({"available":true,"engine":"paddle","binary_path":null,"version":"PaddleOCR PP-OCRv4 (ONNX)",)j"
       R"j("tessdata_dir":null,"paddle_installed":true,"paddle_models_dir":"/data/paddle-ocr",)j"
       R"j("azure_configured":false,"message":"Paddle OCR is ready."})j"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(to_json_text(check_ocr_setup_extended(c.settings, *c.system, pack(c.installed))), c.json) << c.name;
}

}  // namespace
}  // namespace quira::app::ocr_runtime
