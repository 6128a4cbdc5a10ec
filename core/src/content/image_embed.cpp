/*
 * Stores a raster or JPEG image as an image XObject and paints it on a page, in two separate
 * steps. The first checks the sample sizes, compresses the data where needed and adds the objects,
 * soft mask before image. The second takes the resulting id, so embedding has to come first, and
 * one embedded image can be placed many times. Placement turns position, size and rotation into a
 * matrix, registers the id in the page's resources and then appends content that uses the name the
 * registration returned.
 */
#include "content/image_embed.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "content/page_content.h"
#include "content/stamp_common.h"
#include "pdf/filters/filters.h"

namespace quira::images {

namespace {

constexpr content::ResourceErrorTexts kXObjectErrorTexts = {
    "Page not a dict",
    "Resources indirect obj not a dict",
    "Resources not a dict",
    "XObject not a dict",
    "XObject not a dict",
};

// Rows are padded to whole bytes: 10 gray pixels at 1 bit are 10 bits, and (10 + 7) / 8 gives 2
// bytes. The cast comes first so that the product is formed in 64 bits.
std::uint64_t row_bytes(std::uint32_t width, std::uint32_t channels, std::uint32_t bits) {
  return (static_cast<std::uint64_t>(width) * channels * bits + 7) / 8;
}

// Samples short of their dimensions would make an XObject that readers
// refuse or pad with garbage.
void check_samples(const Image& image) {
  if (image.width == 0 || image.height == 0) throw PdfError::other("Image to embed has no pixels");
  // JPEG data is still compressed, so its length cannot be compared with the dimensions.
  if (image.kind == ImageKind::Jpeg) {
    if (image.data.empty()) throw PdfError::other("Image to embed has no JPEG data");
  } else {
    const std::uint32_t bits = image.bits_per_component;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
      throw PdfError::other(fmt::format("Image to embed has {} bits per component", bits));
    const std::uint32_t channels = image.kind == ImageKind::Rgb ? 3 : 1;
    // The match is exact, so surplus bytes are refused as well: 3 x 2 RGB pixels at 8 bits must be
    // 9 * 2 = 18 bytes.
    if (image.data.size() != row_bytes(image.width, channels, bits) * image.height)
      throw PdfError::other("Image samples do not match the image's dimensions");
  }
  // Alpha is one channel at the image's own size and depth, because the mask dictionary in
  // embed_image reuses those values. This holds for JPEG images too.
  if (image.alpha && image.alpha->size() != row_bytes(image.width, 1, image.bits_per_component) * image.height)
    throw PdfError::other("Alpha samples do not match the image's dimensions");
}

PdfObject color_space(const Image& image) {
  if (image.kind == ImageKind::Gray) return PdfObject::name("DeviceGray");
  if (image.kind == ImageKind::Rgb) return PdfObject::name("DeviceRGB");
  switch (image.jpeg_components) {
    case 1: return PdfObject::name("DeviceGray");
    case 4: return PdfObject::name("DeviceCMYK");
    default: return PdfObject::name("DeviceRGB");
  }
}

// An image XObject fills the unit square, so the matrix alone decides its place and size. The q
// and Q pair keeps that matrix from affecting content appended later.
std::string paint_content(const std::array<double, 6>& m, std::string_view name) {
  return fmt::format("q\n{} {} {} {} {} {} cm\n/{} Do\nQ\n", content::format_number(m[0]),
                     content::format_number(m[1]), content::format_number(m[2]), content::format_number(m[3]),
                     content::format_number(m[4]), content::format_number(m[5]), name);
}

ObjectId placement_page(const Document& doc, std::size_t page_index) {
  const auto& pages = doc.collect_page_refs();
  if (page_index >= pages.size()) throw PdfError::invalid_page_index(page_index, pages.size());
  return pages[page_index];
}

void place_with_matrix(Document& doc, ObjectId page, ObjectId image, const std::array<double, 6>& matrix) {
  paint_content(matrix, "Im");  // non-finite numbers fail before the page changes
  // The name comes from the object id, so placing the same image again on a page finds its
  // existing entry instead of adding another.
  const std::string name = add_xobject_to_page(doc, page, fmt::format("Im{}", image.id), image);
  content::append_to_page_contents(doc, page, as_bytes(paint_content(matrix, name)));
}

}  // namespace

ObjectId embed_image(Document& doc, const Image& image) {
  check_samples(image);
  // JPEG bytes pass through unchanged and other samples are deflated, which is what the Filter
  // entry below relies on.
  Bytes data = image.compressed_data();

  Dictionary dict{
      {"BitsPerComponent", PdfObject::integer(image.bits_per_component)},
      {"ColorSpace", color_space(image)},
      {"Filter", PdfObject::name(image.kind == ImageKind::Jpeg ? "DCTDecode" : "FlateDecode")},
      {"Height", PdfObject::integer(image.height)},
      {"Subtype", PdfObject::name("Image")},
      {"Type", PdfObject::name("XObject")},
      {"Width", PdfObject::integer(image.width)},
  };
  // Adobe applications store CMYK JPEG samples inverted and mark the file
  // with their APP14 segment; the decode array turns them back.
  if (image.kind == ImageKind::Jpeg && image.jpeg_components == 4 && image.jpeg_adobe_marker) {
    // Builds [1 0 1 0 1 0 1 0], one pair per component: a stored 0 reads as 1 and a stored 255 as
    // 0.
    PdfObject::Array decode;
    for (int i = 0; i < 4; ++i) {
      decode.push_back(PdfObject::integer(1));
      decode.push_back(PdfObject::integer(0));
    }
    dict.set("Decode", PdfObject::array(std::move(decode)));
  }

  if (image.alpha) {
    Bytes packed;
    try {
      packed = filters::encode_flate(*image.alpha);
    } catch (const std::exception& failure) {
      throw PdfError::other(failure.what());
    }
    Dictionary mask{
        {"BitsPerComponent", PdfObject::integer(image.bits_per_component)},
        {"ColorSpace", PdfObject::name("DeviceGray")},
        {"Filter", PdfObject::name("FlateDecode")},
        {"Height", PdfObject::integer(image.height)},
        {"Subtype", PdfObject::name("Image")},
        {"Type", PdfObject::name("XObject")},
        {"Width", PdfObject::integer(image.width)},
    };
    // The mask is added first because the image dictionary needs its id for SMask.
    ObjectId mask_id = doc.add_object(PdfObject::stream(std::move(mask), std::move(packed)));
    dict.set("SMask", PdfObject::reference(mask_id));
  }
  return doc.add_object(PdfObject::stream(std::move(dict), std::move(data)));
}

void place_image(Document& doc, std::size_t page_index, ObjectId image, const ImagePlacement& placement,
                 std::uint32_t pixel_width, std::uint32_t pixel_height) {
  place_image_rotated(doc, page_index, image, placement, pixel_width, pixel_height, 0);
}

void place_image_rotated(Document& doc, std::size_t page_index, ObjectId image, const ImagePlacement& placement,
                         std::uint32_t pixel_width, std::uint32_t pixel_height, std::int64_t rotation) {
  const ObjectId page = placement_page(doc, page_index);
  // Each direction falls back on its own, without keeping proportions: width 100 and height 0 for
  // 400 x 300 pixels gives 100 x 300.
  const double w = placement.width > 0 ? placement.width : pixel_width;
  const double h = placement.height > 0 ? placement.height : pixel_height;
  const double x = placement.x;
  const double y = placement.y;
  // Negative turns count clockwise: -90 is the same as 270.
  const std::int64_t quarter = ((rotation % 360) + 360) % 360;
  std::array<double, 6> m{w, 0, 0, h, x, y};
  // The offsets bring the turned image back to the corner. With w = 100, h = 50 and x = y = 0, the
  // image's origin lands at (50, 0) and its bottom edge runs up to (50, 100), so the box is 50
  // wide and 100 tall.
  if (quarter == 90) m = {0, w, -h, 0, x + h, y};
  if (quarter == 180) m = {-w, 0, 0, -h, x + w, y + h};
  if (quarter == 270) m = {0, -w, h, 0, x, y + w};
  place_with_matrix(doc, page, image, m);
}

std::string add_xobject_to_page(Document& doc, ObjectId page, std::string_view name, ObjectId xobject) {
  const PdfObject* page_object = doc.get_object(page);
  if (!page_object) throw PdfError::object_not_found(page);
  if (!page_object->dict_if()) throw PdfError::invalid_structure("Page is not a dictionary");
  // Checked before the next call, which may already change the page.
  if (!doc.get_object(xobject)) throw PdfError::object_not_found(xobject);
  content::ensure_own_resources(doc, page);
  const content::ResourceSlot slot = content::locate_resource_slot(doc, page, "XObject", kXObjectErrorTexts);
  const Dictionary* xobjects = content::slot_dictionary(doc, slot, "XObject");

  // An entry naming this object is kept; one naming anything else is never
  // replaced, since the page's existing content may paint it.
  auto usable = [&](const std::string& candidate) -> std::optional<bool> {
    // Without an XObject dictionary every name counts as free.
    const PdfObject* entry = xobjects ? xobjects->get(candidate) : nullptr;
    if (!entry) return false;  // free: insert
    if (entry->reference_if() == std::optional<ObjectId>(xobject)) return true;  // already there
    return std::nullopt;  // taken
  };
  std::string chosen(name);
  std::optional<bool> state = usable(chosen);
  // Runs only when the plain name is taken. Suffixes are added to the original name, so Im12_1 is
  // followed by Im12_2.
  for (int k = 1; !state && k <= kMaxImageNameSuffixes; ++k) {
    chosen = fmt::format("{}_{}", name, k);
    state = usable(chosen);
  }
  if (!state) throw PdfError::invalid_structure("Could not find unused image resource name");
  if (!*state) content::insert_resource(doc, slot, "XObject", chosen, PdfObject::reference(xobject));
  return chosen;
}

}  // namespace quira::images
