// Marks areas on a file's pages, applies every mark and writes a full
// rewrite, printing the counters and the time taken:
//   redact FILE OUT PAGE:X0,Y0,X1,Y1 ...   (1-based pages, PDF points)
// Exits 1 with the error on standard error.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "markup/redaction_apply.h"
#include "markup/redaction_marks.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace {

// Turns each area argument into a redaction annotation on the opened document, then applies them
// in one pass and serialises the result. The output file is opened only after that, so a bad area
// or a PdfError on the way leaves an existing OUT as it was.
struct Mark {
  // Counted from 0, unlike the argument.
  std::size_t page = 0;
  quira::redaction::Rect rect{};
};

// Wants exactly five conversions. The trailing %c catches leftovers: "1:10,20,30,40" converts
// five, "1:10,20,30,40x" six, "1:10,20,30" four. On failure `out` is left alone.
bool parse_mark(const std::string& arg, Mark& out) {
  unsigned long page = 0;
  double r[4];
  char tail = 0;
  if (std::sscanf(arg.c_str(), "%lu:%lf,%lf,%lf,%lf%c", &page, &r[0], &r[1], &r[2], &r[3], &tail) != 5 ||
      page == 0)
    return false;
  // "3:100,600,300,650" gives page 2. Page 0 was refused above because the subtraction would wrap
  // round.
  out = {page - 1, {r[0], r[1], r[2], r[3]}};
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: redact FILE OUT PAGE:X0,Y0,X1,Y1 ...");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    // Started after the input is read and stopped after the write call, so the printed time covers
    // parsing, redacting, serialising and writing, but not reading.
    const auto start = std::chrono::steady_clock::now();
    quira::Document doc = quira::Document::from_bytes(quira::as_bytes(bytes));
    for (int i = 3; i < argc; ++i) {
      Mark mark;
      if (!parse_mark(argv[i], mark)) return fail(std::string("bad area: ") + argv[i]);
      quira::redaction::Area area;
      area.rect = mark.rect;
      quira::redaction::add_redaction_annotation(doc, mark.page, area);
    }
    const quira::redaction::RedactionResult r = quira::redaction::apply_all_redactions(doc);
    const quira::Bytes out = doc.to_bytes();
    std::ofstream file(argv[2], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) return fail(std::string("cannot write ") + argv[2]);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "redactions %llu tokens %llu glyphs %llu paths %llu images %llu forms %llu annotations %llu ms "
        "%.1f\n",
        static_cast<unsigned long long>(r.redactions_applied),
        static_cast<unsigned long long>(r.tokens_removed), static_cast<unsigned long long>(r.glyphs_removed),
        static_cast<unsigned long long>(r.paths_modified), static_cast<unsigned long long>(r.images_modified),
        static_cast<unsigned long long>(r.forms_modified),
        static_cast<unsigned long long>(r.annotations_removed), ms);
  } catch (const quira::PdfError& e) {
    return fail(e.what());
  }
  return 0;
}
