// The effective geometry of one page: its boxes with page-tree inheritance,
// rotation and user unit. Computed on demand; never stored in the file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quira {

class Document;
class PdfObject;

namespace page {

using Box = std::array<double, 4>;  // x1, y1, x2, y2 as stored

struct PageInfo {
  Box media_box{0, 0, 612, 792};
  std::optional<Box> crop_box;
  std::optional<Box> bleed_box;
  std::optional<Box> trim_box;
  std::optional<Box> art_box;
  double width = 612;
  double height = 792;
  std::int64_t rotation = 0;  // a multiple of 90, not reduced
  double user_unit = 1.0;

  static PageInfo from_page_object(const PdfObject& page, const Document& doc);
  // MediaBox and CropBox are inherited through /Parent; the others are not.
  static std::optional<Box> get_page_box(const PdfObject& page, const Document& doc, std::string_view key);

  std::int64_t normalized_rotation() const;
  double visual_width() const;
  double visual_height() const;
};

}  // namespace page
}  // namespace quira
