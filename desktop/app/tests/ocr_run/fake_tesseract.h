// A tesseract stand-in that the real engine runs: it answers each page with
// one word made from its input image ("w" and the image's first md5 digits,
// so every page's word tells which image it came from), keeps every input
// PNG by call number, and can hold or fail at a chosen call. The machine
// the OCR engine choice sees holds it as the bundled program.
#pragma once

#include <filesystem>
#include <string>

#include "ocr_runtime/stand_in_system.h"
#include "pdf/object.h"
#include "support/test_support.h"

namespace quira::app::testing {

class FakeTesseract {
 public:
  explicit FakeTesseract(unsigned processors = 1);

  // Call `n` (1-based) waits until release(); held() tells it is waiting.
  void hold_at(int n);
  bool held() const;
  void release();
  // Call `n` exits 3 with "page broke" on its error output.
  void fail_at(int n);
  // Every later call answers with no word.
  void answer_nothing();
  int calls() const;
  Bytes input(int n) const;
  // The word that an image gives.
  static std::string word_for(const Bytes& png);

  ocr_runtime::testing::StandInSystem system;

 private:
  quira::testing::TempDir dir_;
};

}  // namespace quira::app::testing
