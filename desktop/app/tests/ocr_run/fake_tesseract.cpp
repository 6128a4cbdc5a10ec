/*
 * Writes a shell script in place of tesseract and steers it through small files in a temporary
 * folder. The script numbers its calls in "count" and saves each input image, then looks at
 * "hold_at", "fail_at" and "nothing" to decide whether to wait, fail or leave out the word. The
 * methods here only write, remove or read those files, so they act on a program running in another
 * process without any shared memory.
 */
#include "ocr_run/fake_tesseract.h"

#include <openssl/evp.h>

#include <cstdio>

#include <fmt/format.h>

namespace quira::app::testing {
namespace {

namespace fs = std::filesystem;
using quira::testing::read_file;
using quira::testing::write_file;

// $D is the stand-in's folder. The counter is taken under flock, so calls
// from several workers get distinct numbers.
constexpr const char* kScript = R"SH(#!/bin/sh
D='{}'
n=$(flock "$D/lock" sh -c 'n=$(( $(cat "$1/count" 2>/dev/null || echo 0) + 1 )); echo $n > "$1/count"; echo $n' sh "$D")
cp "$1" "$D/input-$n.png"
if [ "$n" = "$(cat "$D/hold_at" 2>/dev/null)" ]; then
  touch "$D/held"
  while [ -e "$D/hold" ]; do sleep 0.01; done
fi
if [ "$n" = "$(cat "$D/fail_at" 2>/dev/null)" ]; then echo "page broke" >&2; exit 3; fi
printf 'level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n' > "$2.tsv"
if [ -e "$D/nothing" ]; then exit 0; fi
w=$(md5sum "$1" | cut -c1-8)
printf '5\t1\t1\t1\t1\t1\t30\t30\t200\t60\t95\tw%s\n' "$w" >> "$2.tsv"
)SH";

}  // namespace

FakeTesseract::FakeTesseract(unsigned processors) {
  const fs::path program = dir_.path() / "vendor" / "tesseract" / "tesseract";
  fs::create_directories(program.parent_path());
  // The folder replaces the single {} in the script; any other brace added there would have to be
  // doubled for fmt.
  write_file(program, fmt::format(kScript, dir_.path().string()));
  fs::permissions(program, fs::perms::owner_all);
  system.resources = dir_.path();
  system.files = {program};
  system.programs = {{program.string(), "tesseract 5.3.0\n"}};
  system.processors = processors;
}

// "hold" is written first, so a call that finds its number in "hold_at" also finds the file it has
// to wait on.
void FakeTesseract::hold_at(int n) {
  write_file(dir_.file("hold"), "");
  write_file(dir_.file("hold_at"), std::to_string(n) + "\n");
}

// Nothing removes "held", so this stays true after release().
bool FakeTesseract::held() const { return fs::exists(dir_.file("held")); }
void FakeTesseract::release() { fs::remove(dir_.file("hold")); }
void FakeTesseract::fail_at(int n) { write_file(dir_.file("fail_at"), std::to_string(n) + "\n"); }
void FakeTesseract::answer_nothing() { write_file(dir_.file("nothing"), ""); }

int FakeTesseract::calls() const {
  if (!fs::exists(dir_.file("count"))) return 0;
  return std::stoi(read_file(dir_.file("count")));
}

Bytes FakeTesseract::input(int n) const {
  const std::string bytes = read_file(dir_.file(fmt::format("input-{}.png", n)));
  return Bytes(bytes.begin(), bytes.end());
}

// Must give the same word as the script: four digest bytes at two hex digits each are the eight
// characters that cut keeps.
std::string FakeTesseract::word_for(const Bytes& png) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(png.data(), png.size(), digest, &size, EVP_md5(), nullptr);
  return fmt::format("w{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

}  // namespace quira::app::testing
