// Small forms in the shapes that lost typed values on real files, shared by
// the fill, flatten and sweep checks, and the outside readers' view of a
// saved form: the text pdftotext finds on a page and the ink pdftoppm draws
// inside a field's box.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/document.h"

namespace quira::testing {

struct FieldSpot {
  std::string name;
  std::size_t page = 0;
  std::array<double, 4> rect{};  // x1 y1 x2 y2 in page space
  std::string value;             // what filling writes, and what must show
};

enum class FormShape {
  StaleAppearance,      // a text field whose /AP still draws an older value
  WidgetWithoutPage,    // a widget listed in /Annots but without /P
  FilledElsewhere,      // /V set by another program, NeedAppearances, old /AP
  ValuesOnTwoPages,     // valued fields on two pages
  KidWidgets,           // a named parent whose widget kid has no name
  UnpaintedOnTwoPages,  // /V set elsewhere on two pages, no appearance at all
};

struct FormFixture {
  std::string label;
  Document doc;
  std::vector<FieldSpot> fields;
  std::string stale;  // the older value, which must no longer show
  bool filled_elsewhere = false;
};

std::vector<FormShape> all_form_shapes();
FormFixture make_form_fixture(FormShape shape);
// Writes every field's value through one FormFiller, unless another program
// already did.
void fill_fixture(FormFixture& f);

// pdftotext of one page (0-based), layout off.
std::string page_text(const std::filesystem::path& pdf, std::size_t page);
// Pixels darker than mid-grey inside the box, as pdftoppm draws the page at 72 dpi.
std::size_t ink_in(const std::filesystem::path& pdf, std::size_t page, const std::array<double, 4>& rect);

}  // namespace quira::testing
