// Images stored as image XObjects and drawn on pages: the XObject (with a
// soft mask for alpha), its registration in a page's /XObject resources
// under a name that replaces nothing, and the content that paints it,
// upright or turned by quarter turns. Reading image files is image_file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "content/image_file.h"
#include "pdf/document.h"

namespace quira::images {

// Suffixed names "Im12_1" ... tried when "Im12" is taken by another object;
// a page holding all of them is refused.
inline constexpr int kMaxImageNameSuffixes = 1000;

// Where an image goes: lower-left corner and size in page user space; a
// size of 0 or less means one point per pixel in that direction.
struct ImagePlacement {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Stores the image (and before it, its soft mask when it has alpha) as new
// objects and returns the image's id. Samples that do not fill the stated
// dimensions are refused with PdfError::Other.
ObjectId embed_image(Document& doc, const Image& image);

// Registers the image on the page and appends "q w 0 0 h x y cm /Im Do Q".
// InvalidPageIndex, or the errors of add_xobject_to_page (then the content
// is unchanged).
void place_image(Document& doc, std::size_t page_index, ObjectId image, const ImagePlacement& placement,
                 std::uint32_t pixel_width, std::uint32_t pixel_height);
// As place_image, turned counter-clockwise by the rotation (degrees; quarter
// turns only, any other angle draws upright) inside the box at the corner.
void place_image_rotated(Document& doc, std::size_t page_index, ObjectId image, const ImagePlacement& placement,
                         std::uint32_t pixel_width, std::uint32_t pixel_height, std::int64_t rotation);

// Puts a reference to the XObject in the page's /XObject resources and
// returns the name to paint it with: `name` when free or already naming this
// object, else the first free `name`_1, `name`_2, ... A page without
// /Resources first gets its own copy of the inherited ones.
// ObjectNotFound (page, XObject or a broken reference) or InvalidStructure.
std::string add_xobject_to_page(Document& doc, ObjectId page, std::string_view name, ObjectId xobject);

}  // namespace quira::images
