/*
 * Turns an image XObject into RGB pixels, or one byte per pixel for a stencil, with an optional
 * alpha plane. `decode_samples` reads the dictionary, runs the filter chain over a single buffer,
 * converts the result and then calls itself on the image's mask. The order matters: codecs
 * overwrite the width, height, bit depth, component count and colour space, and the steps after
 * the chain rely on those values. `reducible_image` tells beforehand how far a decode may be
 * reduced; the decode checks the reduced size itself and falls back to full size when it does not
 * fit.
 */
#include "images/image_decode.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "images/codec_ccitt.h"
#include "images/codec_jbig2.h"
#include "images/codec_jpeg.h"
#include "images/codec_jpx.h"
#include "images/image_colour.h"
#include "images/image_resample.h"
#include "images/image_samples.h"
#include "pdf/file_bytes.h"
#include "pdf/filters/filters.h"

namespace quira::image_decode {
namespace {

using Family = SampleSpace::Family;

// The full key, else the abbreviation (only when the full key is absent),
// resolved.
const PdfObject* entry(const Document& doc, const Dictionary& dict, std::string_view key,
                       std::string_view abbreviation = {}) {
  const PdfObject* v = dict.get(key);
  if (!v && !abbreviation.empty()) v = dict.get(abbreviation);
  return v ? &doc.resolve(*v) : nullptr;
}

// Reals are cut towards zero, so 12.9 gives 12. NaN becomes 0, which `image_size` rejects, and
// values near the ends of the 64-bit range saturate, because casting an out-of-range double is
// undefined.
std::optional<std::int64_t> dimension(const PdfObject* v) {
  if (!v) return std::nullopt;
  if (auto i = v->integer_if(); i && v->is_integer()) return *i;
  if (v->is_real()) {
    double d = v->as_number();
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Width and Height: positive, their product within the pixel limit.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(const Document& doc, const Dictionary& dict) {
  const auto w = dimension(entry(doc, dict, "Width", "W"));
  const auto h = dimension(entry(doc, dict, "Height", "H"));
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  // Each side is bounded before the product is formed, so two huge sides cannot wrap round to a
  // small product that passes.
  if (*w > static_cast<std::int64_t>(kMaxImagePixels) || *h > static_cast<std::int64_t>(kMaxImagePixels) ||
      static_cast<std::uint64_t>(*w) * static_cast<std::uint64_t>(*h) > kMaxImagePixels)
    return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h)};
}

// ImageMask true: the samples are a stencil painted in the fill colour.
bool is_image_mask(const Document& doc, const Dictionary& dict) {
  const PdfObject* flag = entry(doc, dict, "ImageMask", "IM");
  return flag && flag->is_bool() && flag->as_bool();
}

std::uint32_t component_count(const std::optional<SampleSpace>& space) {
  return space ? space->components : 1;
}

// The codec colour check: keep the space when its count matches the codec's.
void codec_colour_check(std::optional<SampleSpace>& space, std::uint32_t codec_components) {
  // A matching count keeps the dictionary's space, so one-component samples can stay Indexed.
  // Otherwise the codec's count picks a device space: 1 gives grey, 4 gives CMYK, anything else
  // RGB.
  if (space && space->components == codec_components) return;
  if (!space && codec_components == 0) return;
  space = SampleSpace::device(codec_components == 1   ? Family::DeviceGray
                              : codec_components == 4 ? Family::DeviceCMYK
                                                      : Family::DeviceRGB);
}

// `decode_flate` goes first; when it throws or yields nothing, `inflate_prefix` gets the same
// data. `cap` bounds only that second attempt.
Bytes flate_with_fallback(ByteView data, std::size_t cap) {
  try {
    Bytes out = filters::decode_flate(data);
    if (!out.empty()) return out;
  } catch (const PdfError&) {
  }
  return filters::inflate_prefix(data, cap);
}

// An absent or mistyped K or flag keeps its default. Columns and Rows count only when positive,
// and larger values are held at 4,294,967,295 so that the narrowing cast cannot wrap.
CcittParams ccitt_params(const Document& doc, const PdfObject* slot) {
  CcittParams p;
  const Dictionary* d = slot ? slot->dict_if() : nullptr;
  if (!d) return p;
  auto positive = [](const PdfObject* v) -> std::optional<std::uint32_t> {
    if (!v || !v->is_integer() || v->as_i64() <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(v->as_i64(), std::numeric_limits<std::uint32_t>::max()));
  };
  if (const PdfObject* k = entry(doc, *d, "K"); k && k->is_integer()) p.k = k->as_i64();
  p.columns = positive(entry(doc, *d, "Columns"));
  p.rows = positive(entry(doc, *d, "Rows"));
  if (const PdfObject* b = entry(doc, *d, "BlackIs1"); b && b->is_bool()) p.black_is_1 = b->as_bool();
  if (const PdfObject* b = entry(doc, *d, "EncodedByteAlign"); b && b->is_bool()) p.encoded_byte_align = b->as_bool();
  return p;
}

// A mask finer than the image it masks (a small picture under a detailed
// soft mask) keeps its detail: the image is sampled at the mask's size,
// up to this many pixels; past them the mask comes down to the image's.
constexpr std::uint64_t kMaxMaskDetailPixels = 16'000'000;

// The mask plane of a decoded mask image, at the image's size.
Bytes mask_plane(const DecodedImage& m, bool red_channel, std::uint32_t width, std::uint32_t height) {
  Bytes plane;
  // A decoded soft mask is RGB, so every third byte is its level. A stencil has one byte per
  // pixel, which becomes either 0 or 255.
  if (red_channel && !m.stencil) {
    plane.resize(std::uint64_t{m.width} * m.height);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = m.pixels[i * 3];
  } else {
    plane.reserve(m.pixels.size());
    for (std::uint8_t v : m.pixels) plane.push_back(v ? 255 : 0);
  }
  return resample_nearest(plane, m.width, m.height, width, height);
}

// Sets the image's alpha from its mask; `declared` is the image's own
// /Width and /Height (before any reduction by the decoder).
void attach_mask(DecodedImage& image, const DecodedImage& mask, bool red_channel,
                 std::pair<std::uint32_t, std::uint32_t> declared) {
  // Compared with the declared size, since a reduced image would otherwise be blown up again by a
  // mask of its original size: declared 1000 x 800, decoded at 500 x 400, a 1000 x 800 mask is not
  // finer and shrinks to 500 x 400. A 400 x 50 mask on a 100 x 100 image is finer, and both planes
  // become 400 x 100, the larger of each side.
  const bool finer = mask.width > declared.first || mask.height > declared.second;
  const std::uint32_t w = std::max(mask.width, image.width), h = std::max(mask.height, image.height);
  if (finer && std::uint64_t{w} * h <= kMaxMaskDetailPixels) {
    image.pixels = resample_nearest(image.pixels, image.width, image.height, w, h, 3);
    image.width = w;
    image.height = h;
  }
  image.alpha = mask_plane(mask, red_channel, image.width, image.height);
}

}  // namespace

std::string normalize_filter(std::string_view name) {
  if (name == "AHx") return "ASCIIHexDecode";
  if (name == "A85") return "ASCII85Decode";
  if (name == "LZW") return "LZWDecode";
  if (name == "Fl") return "FlateDecode";
  if (name == "RL") return "RunLengthDecode";
  if (name == "CCF") return "CCITTFaxDecode";
  if (name == "DCT") return "DCTDecode";
  return std::string(name);
}

std::vector<std::string> filter_names(const Document& doc, const Dictionary& dict) {
  std::vector<std::string> names;
  const PdfObject* f = entry(doc, dict, "Filter", "F");
  if (!f) return names;
  if (const std::string* n = f->name_if()) {
    names.push_back(normalize_filter(*n));
  } else if (const PdfObject::Array* a = f->array_if()) {
    for (const PdfObject& e : *a)
      if (const std::string* n = doc.resolve(e).name_if()) names.push_back(normalize_filter(*n));
  }
  return names;
}

// Absent or non-integer Colors, BitsPerComponent and Columns fall back to the image's own values:
// an 8-bit RGB image 200 pixels wide that gives only Predictor 15 is undone with 3 colours, 8 bits
// and 200 columns. Values below 1 count as 1. Without a parameter dictionary, or with Predictor 1
// or less, the data is copied unchanged.
Bytes apply_predictor(const Document& doc, ByteView data, const PdfObject* params, std::uint32_t columns,
                      std::uint64_t colours, std::uint8_t bits) {
  const Dictionary* d = params ? params->dict_if() : nullptr;
  if (!d) return Bytes(data.begin(), data.end());
  auto integer = [&](std::string_view key) -> std::optional<std::int64_t> {
    const PdfObject* v = entry(doc, *d, key);
    return v && v->is_integer() ? std::optional(v->as_i64()) : std::nullopt;
  };
  auto at_least_one = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 1)); };
  filters::PredictorParams p;
  const std::int64_t predictor = integer("Predictor").value_or(1);
  p.predictor = at_least_one(predictor);
  auto c = integer("Colors");
  p.colors = c ? at_least_one(*c) : std::max<std::uint64_t>(colours, 1);
  auto b = integer("BitsPerComponent");
  p.bits_per_component = b ? at_least_one(*b) : bits;
  auto k = integer("Columns");
  p.columns = k ? at_least_one(*k) : std::max<std::uint64_t>(columns, 1);
  if (predictor <= 1) return Bytes(data.begin(), data.end());
  return filters::undo_predictor(data, p);
}

// Decodes no pixels. A result needs a valid size, no ImageMask, and DCTDecode or JPXDecode as the
// final filter, as `decode_samples` reduces only in a codec that ends the chain. A largest factor
// below 2 gives none, since there is nothing to gain.
std::optional<ReducibleImage> reducible_image(const Document& doc, const PdfObject& image_in) {
  const PdfObject& image = doc.resolve(image_in);
  const Stream* stream = image.stream_if();
  if (!stream) return std::nullopt;
  const Dictionary& dict = stream->dict;
  const auto size = image_size(doc, dict);
  if (!size) return std::nullopt;
  if (is_image_mask(doc, dict)) return std::nullopt;
  const std::vector<std::string> filters = filter_names(doc, dict);
  if (filters.empty() || (filters.back() != "DCTDecode" && filters.back() != "JPXDecode")) return std::nullopt;
  ReducibleImage r{size->first, size->second, 1};
  const bool jpeg = filters.back() == "DCTDecode";
  Bytes read;
  // With filters before the codec its header cannot be read yet, so the codec's general maximum is
  // reported; `decode_samples` still checks the size it gets.
  if (filters.size() > 1) {
    r.max_reduction = jpeg ? kMaxJpegReduction : 1u << kMaxJpxReductionLevels;
  } else if (jpeg) {
    const auto frame = read_dct_frame(view_for_use(stream->data, read));
    if (!frame || frame->width != r.width || frame->height != r.height) return std::nullopt;
    r.max_reduction = kMaxJpegReduction;
  } else {
    const auto header = read_jpx_header(view_for_use(stream->data, read));
    if (!header || header->width != r.width || header->height != r.height) return std::nullopt;
    r.max_reduction = header->max_reduction;
  }
  if (r.max_reduction < 2) return std::nullopt;
  return r;
}

namespace {

// `as_stencil`: one-bit samples whatever the dictionary says (a /Mask
// stream); without /ImageMask true they read as grey, 1 (white) showing
// the image, as other readers draw such masks.
std::optional<DecodedImage> decode_samples(const Document& doc, const PdfObject& image_in,
                                           const PdfObject* resources, std::uint32_t depth, std::uint32_t reduction,
                                           bool as_stencil) {
  // Each mask is decoded one level deeper, so a mask that refers back to its own image ends here
  // instead of recursing for ever.
  if (depth >= kMaxMaskDepth) return std::nullopt;
  const PdfObject& image = doc.resolve(image_in);
  const Stream* stream = image.stream_if();
  if (!stream) return std::nullopt;
  const Dictionary& dict = stream->dict;

  const auto size = image_size(doc, dict);
  if (!size) return std::nullopt;
  std::uint32_t W = size->first, H = size->second;

  const bool image_mask = is_image_mask(doc, dict);
  const bool stencil = as_stencil || image_mask;
  std::uint8_t bits = 1;
  if (!stencil) {
    const PdfObject* b = entry(doc, dict, "BitsPerComponent", "BPC");
    // Clamped before the narrowing cast: 264 becomes 16, where a bare cast would keep the low byte
    // and give 8.
    bits = b && b->is_integer() ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(b->as_i64(), 1, 16)) : 8;
  }

  std::optional<std::vector<double>> decode;
  if (const PdfObject* d = entry(doc, dict, "Decode", "D"); d && d->is_array()) {
    decode.emplace();
    for (const PdfObject& e : d->as_array())
      if (auto v = doc.resolve(e).number_if()) decode->push_back(*v);
  }

  std::vector<std::string> filters = filter_names(doc, dict);
  // At least one slot exists even without filters, because a lone DecodeParms dictionary is stored
  // in slot 0 unconditionally. Array items beyond the last slot are ignored.
  std::vector<const PdfObject*> slots(std::max<std::size_t>(filters.size(), 1), nullptr);
  if (const PdfObject* dp = entry(doc, dict, "DecodeParms", "DP")) {
    if (dp->dict_if()) {
      slots[0] = dp;
    } else if (const PdfObject::Array* a = dp->array_if()) {
      for (std::size_t i = 0; i < a->size() && i < slots.size(); ++i) {
        const PdfObject& e = doc.resolve((*a)[i]);
        if (e.dict_if()) slots[i] = &e;
      }
    }
  }

  std::optional<SampleSpace> space;
  if (!stencil) {
    if (const PdfObject* cs = entry(doc, dict, "ColorSpace", "CS")) {
      if (const std::string* name = cs->name_if()) {
        std::string_view expanded = *name;
        if (*name == "G") expanded = "DeviceGray";
        else if (*name == "I") expanded = "Indexed";
        else if (*name == "RGB") expanded = "DeviceRGB";
        else if (*name == "CMYK") expanded = "DeviceCMYK";
        space = sample_space_from_name(expanded);
        // A name that is no built-in space is looked up in the resources as it was written, not in
        // its expanded form: "I" is searched as "I".
        if (!space && resources) {
          const PdfObject& res = doc.resolve(*resources);
          const PdfObject* table = res.dict_if() ? res.get("ColorSpace") : nullptr;
          const Dictionary* spaces = table ? doc.resolve(*table).dict_if() : nullptr;
          if (const PdfObject* named = spaces ? spaces->get(*name) : nullptr)
            space = sample_space_from_object(doc, *named);
        }
      } else {
        space = sample_space_from_object(doc, *cs);
      }
    }
  }
  if (component_count(space) > kMaxImageComponents) return std::nullopt;
  std::uint32_t components = std::max<std::uint32_t>(component_count(space), 1);

  // Read from where the bytes lie, so that decoding leaves no copy of a
  // file's image behind in the document.
  Bytes data;
  stream->data.append_to(data);
  bool use_decode = true;
  std::optional<Bytes> codec_alpha;

  // What the samples can use at most: the Flate fallback stops there when
  // no codec or other filter follows that could need more.
  const std::uint64_t row_bytes = (std::uint64_t{W} * components * bits + 7) / 8;
  // A 100 x 50 RGB image at 8 bits has rows of 300 bytes and a need of 2 x 301 x 50 + 64 = 30,164
  // bytes. The added byte per row leaves room for the tag that PNG predictors put before each row.
  const std::uint64_t image_need = std::min<std::uint64_t>(2 * (row_bytes + 1) * H + 64, filters::kMaxDecodedBytes);

  // `data` is both the input and the output of each step. Filter names that match no branch are
  // skipped and leave it as it is.
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const std::string& f = filters[i];
    const PdfObject* slot = slots[i];
    if (f == "FlateDecode") {
      // True when no filter handled by this loop follows; an unknown name after this one does not
      // count, since it changes nothing.
      const bool last = std::all_of(filters.begin() + static_cast<std::ptrdiff_t>(i) + 1, filters.end(), [](const std::string& n) {
        return n != "LZWDecode" && n != "ASCIIHexDecode" && n != "ASCII85Decode" && n != "RunLengthDecode" &&
               n != "DCTDecode" && n != "JPXDecode" && n != "JBIG2Decode" && n != "CCITTFaxDecode" && n != "FlateDecode";
      });
      data = flate_with_fallback(data, last ? image_need : filters::kMaxDecodedBytes);
      data = apply_predictor(doc, data, slot, W, components, bits);
    } else if (f == "LZWDecode") {
      int early = 1;
      if (const Dictionary* d = slot ? slot->dict_if() : nullptr)
        if (const PdfObject* e = entry(doc, *d, "EarlyChange"); e && e->is_integer())
          early = static_cast<int>(std::clamp<std::int64_t>(e->as_i64(), -1, 2));
      // When decoding throws, the assignment does not happen, so the chain goes on with the bytes
      // it had.
      try {
        data = filters::lzw_decode_with_early_change(data, early);
      } catch (const PdfError&) {
      }
      data = apply_predictor(doc, data, slot, W, components, bits);
    } else if (f == "ASCIIHexDecode" || f == "ASCII85Decode" || f == "RunLengthDecode") {
      try {
        data = filters::decode(f, data);
      } catch (const PdfError&) {
      }
    } else if (f == "DCTDecode") {
      std::optional<JpegResult> jpeg;
      if (reduction > 1 && !stencil && i + 1 == filters.size()) {
        // Reduced only when the frame is the image's size, so that the
        // samples still cover the whole image in the same proportions.
        const std::uint32_t d = std::min(reduction, kMaxJpegReduction);
        // Rounds the request down to a factor of 2, 4 or 8, so 3 becomes 2 and 7 becomes 4.
        const std::uint32_t dd = d >= 8 ? 8 : d >= 4 ? 4 : 2;
        jpeg = decode_dct(data, dd);
        // The reduced frame must be the declared size divided and rounded up: 1001 pixels at
        // factor 4 must give 251. Any other size drops the result, and the full decode below takes
        // over with `W` and `H` untouched.
        if (jpeg && (jpeg->width != (W + dd - 1) / dd || jpeg->height != (H + dd - 1) / dd)) jpeg.reset();
        if (jpeg) W = jpeg->width, H = jpeg->height;
      }
      if (!jpeg) jpeg = decode_dct(data);
      if (!jpeg) return std::nullopt;
      data = std::move(jpeg->samples);
      bits = 8;
      components = jpeg->components;
      codec_colour_check(space, components);
    } else if (f == "JPXDecode") {
      std::optional<JpxResult> jpx;
      if (reduction > 1 && !stencil && i + 1 == filters.size()) {
        jpx = decode_jpx(data, reduction);
        const std::uint32_t dd = jpx ? jpx->reduction : 1;
        // Checked against the factor the decoder applied, which may be smaller than the one asked
        // for: a request for 8 on a code stream with only two reductions gives 4. On success `W`
        // and `H` shrink for all later steps, while `size` keeps the declared values for
        // `attach_mask`.
        if (jpx && (jpx->width != (std::uint64_t{W} + dd - 1) / dd || jpx->height != (std::uint64_t{H} + dd - 1) / dd))
          jpx.reset();
        if (jpx) W = jpx->width, H = jpx->height;
      }
      if (!jpx) jpx = decode_jpx(data);
      if (!jpx) return std::nullopt;
      data = std::move(jpx->samples);
      codec_alpha = std::move(jpx->alpha);
      bits = 8;
      components = jpx->components;
      codec_colour_check(space, components);
      // After this codec the Decode array is ignored unless the samples are still palette indices,
      // that is, the Indexed space survived the check above.
      use_decode = space && space->family == Family::Indexed;
    } else if (f == "JBIG2Decode") {
      std::optional<Bytes> globals;
      if (const Dictionary* d = slot ? slot->dict_if() : nullptr)
        if (const PdfObject* g = entry(doc, *d, "JBIG2Globals"); g && g->is_stream())
          globals = doc.decompress_stream(*g);
      // The view refers to the bytes held by `globals`, which therefore has to outlive the decoder
      // call.
      std::optional<ByteView> globals_view;
      if (globals) globals_view = ByteView(*globals);
      std::optional<Bytes> rows = decode_jbig2_data(data, globals_view, W, H);
      if (!rows) return std::nullopt;
      data = std::move(*rows);
      bits = 1;
      components = 1;
      if (!stencil) space = SampleSpace::device(Family::DeviceGray);
    } else if (f == "CCITTFaxDecode") {
      data = decode_ccitt(data, ccitt_params(doc, slot), W, H);
      bits = 1;
      components = 1;
      if (!stencil) space = SampleSpace::device(Family::DeviceGray);
    }
  }
  // Also ends the decode when a filter above produced nothing.
  if (data.empty()) return std::nullopt;

  DecodedImage out;
  out.width = W;
  out.height = H;
  if (stencil) {
    const bool decode_inverts = decode && !decode->empty() && (*decode)[0] >= 0.5;
    // With ImageMask, a Decode array starting at 0.5 or more, such as [1 0], inverts. A /Mask
    // stream without ImageMask has the opposite sense, so it is inverted by default and [1 0]
    // turns the inversion off. Stencils return here, before any mask of their own is considered.
    const bool invert = image_mask ? decode_inverts : !decode_inverts;
    out.pixels = stencil_paint_bytes(data, W, H, invert);
    out.stencil = true;
    return out;
  }

  const SampleSpace conversion = space ? *space
                                       : SampleSpace::device(components == 1   ? Family::DeviceGray
                                                             : components == 4 ? Family::DeviceCMYK
                                                                               : Family::DeviceRGB);
  const std::uint32_t n = std::max<std::uint32_t>(conversion.components, 1);
  std::optional<std::vector<double>> conversion_decode;
  // Decode needs a minimum and a maximum for each component, so six numbers for RGB; a shorter
  // array is ignored as a whole.
  if (use_decode && decode && decode->size() >= 2 * std::size_t{n}) conversion_decode = decode;
  const std::uint64_t rgb_size = std::uint64_t{W} * H * 3;
  const bool rgb_like = conversion.family == Family::DeviceRGB || conversion.family == Family::CalRGB ||
                        (conversion.family == Family::ICCBased && conversion.components == 3);
  ByteView samples = data;
  // All conditions are needed: another bit depth or a Decode array changes the values, and short
  // data cannot fill the picture, so those cases go through `samples_to_rgb`. Surplus bytes are
  // cut off.
  if (rgb_like && bits == 8 && !conversion_decode && data.size() >= rgb_size) {
    // The samples are the pixels already: hand the buffer over (scans and
    // photographs are the bulk of image bytes).
    data.resize(rgb_size);
    out.pixels = std::move(data);
    // The move empties `data`, so the view has to follow the buffer; the colour-key test below
    // still reads it.
    samples = out.pixels;
  } else {
    out.pixels = samples_to_rgb(data, W, H, bits, n, conversion, conversion_decode);
  }

  // The alpha plane found by the JPEG 2000 codec is used only when the dictionary asks for it;
  // otherwise it is dropped.
  if (const PdfObject* smask_in_data = entry(doc, dict, "SMaskInData");
      smask_in_data && smask_in_data->is_integer() && smask_in_data->as_i64() >= 1)
    out.alpha = std::move(codec_alpha);

  // SMask takes precedence: once the key is present, Mask is not looked at, even if the soft mask
  // fails to decode. A soft mask that does decode replaces the codec's alpha, while a failed one
  // leaves it in place.
  if (const PdfObject* smask = dict.get("SMask")) {
    const PdfObject& s = doc.resolve(*smask);
    if (s.is_stream())
      if (auto m = decode_samples(doc, s, resources, depth + 1, 1, false)) attach_mask(out, *m, true, *size);
    return out;
  }
  if (const PdfObject* mask = entry(doc, dict, "Mask")) {
    if (mask->is_stream()) {
      if (auto m = decode_samples(doc, *mask, resources, depth + 1, 1, true)) attach_mask(out, *m, false, *size);
    } else if (const PdfObject::Array* a = mask->array_if()) {
      std::vector<std::int64_t> ranges;
      for (const PdfObject& e : *a)
        if (const PdfObject& v = doc.resolve(e); v.is_integer()) ranges.push_back(v.as_i64());
      // Colour keys are matched against the samples as they were before colour conversion, hence
      // `samples` and not `out.pixels`. Two integers per component are required, so an Indexed
      // image needs 2 and a CMYK image 8; with fewer, no alpha is set.
      if (ranges.size() >= 2 * std::size_t{n}) out.alpha = color_key_alpha(samples, W, H, bits, n, ranges);
    }
  }
  return out;
}

}  // namespace

// Callers cannot ask for the stencil reading; only the recursion for a /Mask stream passes true
// for it.
std::optional<DecodedImage> decode_image_inner(const Document& doc, const PdfObject& image,
                                               const PdfObject* resources, std::uint32_t depth,
                                               std::uint32_t reduction) {
  return decode_samples(doc, image, resources, depth, reduction, false);
}

}  // namespace quira::image_decode
