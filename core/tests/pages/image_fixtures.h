// Image XObjects for the optimiser's tests: smooth 8-bit samples under a
// chosen dictionary, listed in a paged document's shared resources and
// drawn at a given matrix; form XObjects drawing them.
#pragma once

#include <cstdint>
#include <string>

#include "pages/pages_fixtures.h"

namespace quira::testing {

// w x h pixels of `components` 8-bit samples, a gradient that depends on
// x, y and the component, row after row.
Bytes gradient_samples(std::uint32_t w, std::uint32_t h, std::uint32_t components);

// LZW data (early change 1) that spells every byte as its own literal code,
// starting the table afresh before the codes would widen past 9 bits.
Bytes lzw_literal_encode(ByteView data);

// An image stream of the samples: Subtype, Width, Height, 8 bits and
// DeviceRGB (DeviceGray for one component) unless `dict` says otherwise;
// the samples Flate-compressed when `flate`.
ObjectId add_image(Document& doc, std::uint32_t w, std::uint32_t h, std::uint32_t components,
                   Dictionary dict = {}, bool flate = true);
// Lists the XObject as /name in the shared resources and draws it on the
// page: "q <matrix> cm /name Do Q" after the page's content.
void draw_xobject(PagedDoc& p, std::size_t page, const std::string& name, ObjectId xobject,
                  const std::string& matrix);
// A form XObject with its own resources holding /Im0 -> image, drawing it
// at `inner`; `matrix` is its /Matrix (none when empty).
ObjectId add_form(Document& doc, ObjectId image, const std::string& inner,
                  const std::string& matrix_entry = "");

}  // namespace quira::testing
