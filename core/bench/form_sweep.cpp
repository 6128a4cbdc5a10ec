// form_sweep FOLDER: for every PDF of the folder that has form fields,
// types a test value into each visible text field and toggles each check
// box, saves, flattens and saves again, and judges the two files only by
// outside programs: pdftotext of the filled file (written without
// NeedAppearances, so the reader shows the widgets' appearances as they
// are) and of the flattened file must hold every value, and `qpdf --check`
// must pass the flattened file. Each file runs in a child process with a
// time limit, so a crash or a hang is counted, not fatal. Prints one line
// per form file and the rates; exit 1 when a file fails. FORM_SWEEP_KEEP=1
// keeps the folder of the last files written, to look at a failure.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "markup/form_fields.h"
#include "pages/flatten.h"
#include "pdf/document.h"
#include "whole_file.h"
#include "pdf/error.h"

namespace {

namespace fs = std::filesystem;
using quira::bench::quoted;
using quira::bench::read_all;
using quira::bench::write_all;

constexpr unsigned kSecondsPerFile = 900;
constexpr std::int64_t kPassword = std::int64_t{1} << 13;
constexpr std::int64_t kRadio = std::int64_t{1} << 15;
constexpr std::int64_t kPushButton = std::int64_t{1} << 16;
constexpr std::int64_t kHiddenFlags = 2 | 32;

// Exit codes of a child, read by the parent.
enum Outcome : int {
  kPass = 0,
  kNoForm = 10,
  kFillFailed = 11,
  kFlattenFailed = 12,
  kBothFailed = 13,
  kError = 14
};
// Added to the outcome when the file had text fields to type into.
constexpr int kTyped = 64;

struct Run {
  int status = -1;
  std::string output;
};

Run run(const std::string& command) {
  Run r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) r.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const quira::Dictionary* dict_at(const quira::Document& doc, quira::ObjectId id) {
  const quira::PdfObject* object = doc.get_object(id);
  return object ? object->dict_if() : nullptr;
}

bool visible(const quira::Dictionary& widget) {
  const quira::PdfObject* f = widget.get("F");
  return !f || (f->integer_if().value_or(0) & kHiddenFlags) == 0;
}

// The "on" state of a check box: its normal appearance's state other than Off.
std::optional<std::string> on_state(const quira::Document& doc, const quira::Dictionary& widget) {
  const quira::PdfObject* ap = widget.get("AP");
  const quira::Dictionary* ap_dict = ap ? doc.resolve(*ap).dict_if() : nullptr;
  const quira::PdfObject* normal = ap_dict ? ap_dict->get("N") : nullptr;
  const quira::Dictionary* states = normal ? doc.resolve(*normal).dict_if() : nullptr;
  if (!states || doc.resolve(*normal).is_stream()) return std::nullopt;
  for (const auto& entry : *states)
    if (entry.key != "Off") return entry.key;
  return std::nullopt;
}

// Types a value into every visible text field and toggles the check boxes;
// returns the values that must show.
std::vector<std::string> fill(quira::Document& doc) {
  std::map<std::string, std::string> typed;
  std::vector<std::string> expected;
  quira::forms::FormFiller filler(doc);
  for (const quira::forms::FormFieldInfo& field : quira::forms::get_form_fields(doc)) {
    const quira::Dictionary* d = dict_at(doc, field.object_id);
    if (!d || typed.count(field.name)) continue;
    if (field.field_type == "Btn" && !(field.flags & (kRadio | kPushButton))) {
      const auto on = on_state(doc, *d);
      const quira::PdfObject* as = d->get("AS");
      const bool is_on = as && as->name_if() && *as->name_if() != "Off";
      if (on) filler.set_field_value(field.name, is_on ? "Off" : *on);
      typed[field.name] = "";
      continue;
    }
    if (field.field_type != "Tx" || (field.flags & kPassword)) continue;
    std::string value = "Qv" + std::to_string(typed.size() + 1) + "x";
    if (const quira::PdfObject* max_len = d->get("MaxLen");
        max_len && max_len->integer_if() && *max_len->integer_if() > 0 &&
        static_cast<std::size_t>(*max_len->integer_if()) < value.size())
      value.resize(static_cast<std::size_t>(*max_len->integer_if()));
    filler.set_field_value(field.name, value);
    typed[field.name] = value;
    if (visible(*d) && field.page_index) expected.push_back(value);
  }
  return expected;
}

// The values pdftotext does not find in the file, read in content order (a
// field's text is drawn in one piece). White space is dropped first: a comb
// field draws one character a cell, which pdftotext spaces.
std::vector<std::string> missing_values(const fs::path& pdf, const std::vector<std::string>& values) {
  std::string text = run("pdftotext -q -raw " + quoted(pdf) + " -").output;
  std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
  std::vector<std::string> missing;
  for (const std::string& v : values)
    if (text.find(v) == std::string::npos) missing.push_back(v);
  return missing;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 5; ++i) out += (i ? "," : "") + items[i];
  if (items.size() > 5) out += ",...";
  return out;
}

int check_file(const fs::path& file, const fs::path& work) {
  const std::string bytes = read_all(file);
  quira::Document doc;
  try {
    doc = quira::Document::from_bytes(quira::as_bytes(bytes));
  } catch (const quira::PdfError& e) {
    std::printf("skip  cannot open %s: %s\n", file.filename().c_str(), e.what());
    return kNoForm;
  }
  if (quira::forms::get_form_fields(doc).empty()) return kNoForm;
  const std::vector<std::string> values = fill(doc);

  quira::Document trusting = quira::Document::from_bytes(doc.to_bytes());
  if (auto at = quira::forms::locate_acroform(trusting))
    if (quira::Dictionary* form = quira::forms::acroform_mut(trusting, *at)) form->remove("NeedAppearances");
  const fs::path filled = work / "filled.pdf", flat = work / "flat.pdf";
  write_all(filled, trusting.to_bytes());
  const auto fill_missing = missing_values(filled, values);

  quira::flatten::flatten_document(doc);
  write_all(flat, doc.to_bytes());
  const auto flat_missing = missing_values(flat, values);
  const Run check = run("qpdf --check " + quoted(flat));
  const bool qpdf_clean = check.status == 0;

  std::printf("%-5s fill %zu/%zu  flatten %zu/%zu  qpdf %s  %s",
              (fill_missing.empty() && flat_missing.empty() && qpdf_clean) ? "ok" : "FAIL",
              values.size() - fill_missing.size(), values.size(), values.size() - flat_missing.size(),
              values.size(), qpdf_clean ? "clean" : "errors", file.filename().c_str());
  if (!fill_missing.empty()) std::printf("  [fill lost %s]", joined(fill_missing).c_str());
  if (!flat_missing.empty()) std::printf("  [flatten lost %s]", joined(flat_missing).c_str());
  std::printf("\n");
  std::fflush(stdout);
  if (!qpdf_clean) std::printf("      qpdf: %s\n", check.output.substr(0, 300).c_str());
  const bool fill_ok = fill_missing.empty();
  const bool flat_ok = flat_missing.empty() && qpdf_clean;
  const Outcome outcome = fill_ok && flat_ok     ? kPass
                          : !fill_ok && !flat_ok ? kBothFailed
                          : fill_ok              ? kFlattenFailed
                                                 : kFillFailed;
  return outcome + (values.empty() ? 0 : kTyped);
}

int child(const fs::path& file, const fs::path& work) {
  alarm(kSecondsPerFile);
  try {
    return check_file(file, work);
  } catch (const std::exception& e) {
    std::printf("FAIL  error %s: %s\n", file.filename().c_str(), e.what());
    std::fflush(stdout);
    return kError;
  }
}

std::vector<fs::path> pdfs_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && ext == ".pdf") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

double percent(std::size_t part, std::size_t whole) { return whole ? 100.0 * part / whole : 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: form_sweep FOLDER\n");
    return 2;
  }
  char pattern[] = "/tmp/form_sweep.XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const fs::path work = pattern;
  std::size_t forms = 0, typed = 0, fill_ok = 0, flat_ok = 0, typed_fill_ok = 0, typed_flat_ok = 0,
              crashes = 0;
  for (const fs::path& file : pdfs_in(argv[1])) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) _exit(child(file, work));
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
      std::printf("FAIL  %s %s\n", WTERMSIG(status) == SIGALRM ? "timeout" : "crash",
                  file.filename().c_str());
      ++forms;
      ++crashes;
      continue;
    }
    const int code = WEXITSTATUS(status) & ~kTyped;
    const bool had_values = (WEXITSTATUS(status) & kTyped) != 0;
    if (code == kNoForm) continue;
    ++forms;
    typed += had_values;
    const bool fill_kept = code == kPass || code == kFlattenFailed;
    const bool flat_kept = code == kPass || code == kFillFailed;
    fill_ok += fill_kept;
    flat_ok += flat_kept;
    typed_fill_ok += had_values && fill_kept;
    typed_flat_ok += had_values && flat_kept;
  }
  if (!std::getenv("FORM_SWEEP_KEEP")) fs::remove_all(work);
  std::printf(
      "form files %zu: fill kept values %zu (%.1f %%), flatten kept values and qpdf clean %zu (%.1f %%)\n",
      forms, fill_ok, percent(fill_ok, forms), flat_ok, percent(flat_ok, forms));
  std::printf("with text fields %zu: fill %zu (%.1f %%), flatten %zu (%.1f %%); crashes and timeouts %zu\n",
              typed, typed_fill_ok, percent(typed_fill_ok, typed), typed_flat_ok,
              percent(typed_flat_ok, typed), crashes);
  return fill_ok == forms && flat_ok == forms ? 0 : 1;
}
