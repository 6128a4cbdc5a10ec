// Saved files as outside programs read them, for the annotation and form
// tests: qpdf's JSON of the objects and pages, one object's decoded stream
// and a page rendered by pdftoppm (mutool's text is text_fixtures').
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quira::app::testing {

class QpdfJson {
 public:
  // qpdf --json of the file's objects and pages (the form as well when
  // asked: qpdf then refuses a widget outside any form); fails the test when
  // qpdf is missing or refuses.
  explicit QpdfJson(const std::string& path, bool with_form = false);
  // A copy of the dictionary of "N G R" (a stream's dictionary for a
  // stream), null when absent: held in a non-const json, a missing key
  // reads as null rather than tripping the library's assertion.
  nlohmann::json object(const std::string& ref) const;
  // The reference texts of the page's /Annots, in order.
  std::vector<std::string> annots(std::size_t page) const;
  std::size_t page_count() const;
  // The catalog's dictionary.
  nlohmann::json catalog() const;
  nlohmann::json acroform() const;

 private:
  nlohmann::json doc_;
};

// The numbers of a JSON array.
std::vector<double> numbers_of(const nlohmann::json& array);
// "u:text" or a name "/Text" as plain text.
std::string text_of(const nlohmann::json& value);
// The object number of "N G R".
std::uint64_t object_number(const std::string& ref);
// qpdf --show-object=N --filtered-stream-data.
std::string stream_data(const std::string& path, std::uint64_t object);
// qpdf --check passes.
void expect_qpdf_check(const std::string& path);

// The first page at 36 dpi as RGB bytes from pdftoppm, with its size.
struct RgbPage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};
RgbPage render_first_page(const std::string& path, const std::string& stem);

}  // namespace quira::app::testing
