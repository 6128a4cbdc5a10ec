#include "pages/downsample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <set>
#include <tuple>
#include <vector>

#include "images/image_decode.h"
#include "pages/content_scan.h"
#include "pdf/file_bytes.h"
#include "pdf/filters/filters.h"
#include "render/jpeg_encode.h"
#include "render/page_render.h"

namespace quira::compress {

namespace {

struct Tap {
  std::uint32_t i0, i1;
  double f;
};

std::vector<Tap> bilinear_taps(std::uint32_t source, std::uint32_t target) {
  std::vector<Tap> out(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    // Clamped first: where the target is larger, the first samples would
    // otherwise weigh the second source sample by the unclamped fraction.
    const double s = std::clamp((i + 0.5) * source / target - 0.5, 0.0, static_cast<double>(source - 1));
    const double floor_s = std::floor(s);
    const auto i0 = static_cast<std::uint32_t>(floor_s);
    out[i] = {i0, std::min(i0 + 1, source - 1), s - floor_s};
  }
  return out;
}

// One target row from the two source rows of its vertical tap.
void bilinear_row(const std::uint8_t* row0, const std::uint8_t* row1, double fy, const std::vector<Tap>& xs,
                  std::uint32_t components, std::uint8_t* out) {
  for (const Tap& x : xs) {
    const double w00 = (1 - x.f) * (1 - fy), w01 = x.f * (1 - fy), w10 = (1 - x.f) * fy, w11 = x.f * fy;
    const std::uint8_t* p00 = row0 + std::size_t{x.i0} * components;
    const std::uint8_t* p01 = row0 + std::size_t{x.i1} * components;
    const std::uint8_t* p10 = row1 + std::size_t{x.i0} * components;
    const std::uint8_t* p11 = row1 + std::size_t{x.i1} * components;
    for (std::uint32_t k = 0; k < components; ++k) {
      const double v = p00[k] * w00 + p01[k] * w01 + p10[k] * w10 + p11[k] * w11;
      // v is never negative: adding a half and truncating rounds halves up.
      *out++ = static_cast<std::uint8_t>(std::min(v + 0.5, 255.0));
    }
  }
}

bool valid_resample(ByteView pixels, std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                    std::uint32_t target_height, std::uint32_t components) {
  if (target_width == 0 || target_height == 0 || components == 0 || width == 0 || height == 0) return false;
  return pixels.size() >= std::uint64_t{width} * height * components;
}

// bilinear_downsample's result written over the source itself, one row at
// a time, so that a scan is never held twice; false (the pixels untouched)
// when a row would land on source rows that later rows still read.
bool bilinear_downsample_in_place(Bytes& pixels, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t target_width, std::uint32_t target_height, std::uint32_t components) {
  if (!valid_resample(pixels, width, height, target_width, target_height, components)) return false;
  const std::vector<Tap> xs = bilinear_taps(width, target_width);
  const std::vector<Tap> ys = bilinear_taps(height, target_height);
  const std::size_t source_row = std::size_t{width} * components;
  const std::size_t target_row = std::size_t{target_width} * components;
  for (std::size_t j = 0; j + 1 < ys.size(); ++j)
    if ((j + 1) * target_row > ys[j + 1].i0 * source_row) return false;
  Bytes row(target_row);
  for (std::size_t j = 0; j < ys.size(); ++j) {
    bilinear_row(pixels.data() + ys[j].i0 * source_row, pixels.data() + ys[j].i1 * source_row, ys[j].f, xs,
                 components, row.data());
    std::copy(row.begin(), row.end(), pixels.begin() + static_cast<std::ptrdiff_t>(j * target_row));
  }
  pixels.resize(target_row * target_height);
  return true;
}


constexpr int kJpegQuality = 80;
// Saved graphics states remembered while walking one content stream; a
// deeper nesting leaves the matrix of the outer levels unrestored.
constexpr std::size_t kMaxMatrixStack = 1 << 16;

struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m x t, m applied first.
Matrix multiply(const Matrix& m, const Matrix& t) {
  return {m.a * t.a + m.b * t.c, m.a * t.b + m.b * t.d,       m.c * t.a + m.d * t.c,
          m.c * t.b + m.d * t.d, m.e * t.a + m.f * t.c + t.e, m.e * t.b + m.f * t.d + t.f};
}

std::optional<Matrix> matrix_of(const Document& doc, const PdfObject* value) {
  const PdfObject::Array* items = value ? doc.resolve(*value).array_if() : nullptr;
  if (!items || items->size() != 6) return std::nullopt;
  std::array<double, 6> v{};
  for (std::size_t i = 0; i < 6; ++i) {
    auto n = doc.resolve((*items)[i]).number_if();
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// One content stream to walk: a page's /Contents or a form XObject, with
// the resources its names refer to and the matrix it starts from.
struct ContentJob {
  const PdfObject* page_contents = nullptr;  // else `form`
  const PdfObject* form = nullptr;
  PdfObject resources;
  Matrix ctm;
  int depth = 0;
};

class PlacementWalk {
 public:
  explicit PlacementWalk(const Document& doc) : doc_(doc) {}

  std::map<ObjectId, ImagePlacement> run() {
    for (ObjectId page_id : doc_.collect_page_refs()) {
      const PdfObject* page = doc_.get_object(page_id);
      const PdfObject* contents = page && page->dict_if() ? page->get("Contents") : nullptr;
      if (!contents) continue;
      ContentJob job;
      job.page_contents = contents;
      job.resources = renderer::page_resources(doc_, *page).value_or(PdfObject::null());
      jobs_.push_back(std::move(job));
      // Each page's forms are walked before the next page is decoded, so one
      // content stream is in memory at a time.
      while (!jobs_.empty()) {
        ContentJob next = std::move(jobs_.back());
        jobs_.pop_back();
        walk(next);
      }
    }
    return std::move(placements_);
  }

 private:
  void walk(const ContentJob& job) {
    // Checked before each form is read, so at most one form goes past it.
    if (job.form && form_bytes_ >= kMaxFormContentBytes) return;
    const Bytes content =
        job.page_contents ? doc_.collect_stream_data(*job.page_contents) : doc_.decompress_stream(*job.form);
    if (job.form) form_bytes_ += content.size();
    const PdfObject& res = doc_.resolve(job.resources);
    const PdfObject* table = res.dict_if() ? res.get("XObject") : nullptr;
    const Dictionary* xobjects = table ? doc_.resolve(*table).dict_if() : nullptr;

    std::vector<Matrix> stack{job.ctm};
    std::size_t unsaved = 0;  // pushes beyond kMaxMatrixStack
    // Of the operands since the last operator, only what cm and Do read:
    // the last six as numbers (none for any other kind), and the last one
    // when it is a name.
    std::vector<std::optional<double>> numbers;
    std::optional<std::string> last_name;
    scan_content_stream(content, [&](CsToken&& token) {
      const auto* op = std::get_if<CsOperator>(&token);
      if (!op) {
        if (numbers.size() == 6) numbers.erase(numbers.begin());
        const auto* number = std::get_if<CsNumber>(&token);
        numbers.push_back(number ? std::optional(number->value) : std::nullopt);
        const auto* name = std::get_if<CsName>(&token);
        last_name = name ? std::optional(name->text) : std::nullopt;
        return;
      }
      if (op->text == "q") {
        if (stack.size() < kMaxMatrixStack)
          stack.push_back(stack.back());
        else
          ++unsaved;
      } else if (op->text == "Q") {
        if (unsaved > 0)
          --unsaved;
        else if (stack.size() > 1)
          stack.pop_back();
      } else if (op->text == "cm") {
        if (auto m = matrix_operands(numbers)) stack.back() = multiply(*m, stack.back());
      } else if (op->text == "Do" && last_name && xobjects) {
        draw(job, *xobjects, *last_name, stack.back());
      }
      numbers.clear();
      last_name.reset();
    });
  }

  static std::optional<Matrix> matrix_operands(const std::vector<std::optional<double>>& numbers) {
    if (numbers.size() < 6) return std::nullopt;
    std::array<double, 6> v{};
    for (std::size_t i = 0; i < 6; ++i) {
      if (!numbers[i]) return std::nullopt;
      v[i] = *numbers[i];
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  }

  void draw(const ContentJob& job, const Dictionary& xobjects, const std::string& name, const Matrix& ctm) {
    const PdfObject* entry = xobjects.get(name);
    const auto id = entry ? entry->reference_if() : std::nullopt;
    const PdfObject* target = id ? doc_.get_object(*id) : nullptr;
    const Stream* stream = target ? target->stream_if() : nullptr;
    if (!stream) return;
    const PdfObject* subtype = stream->dict.get("Subtype");
    if (subtype && subtype->is_name("Image")) {
      record(*id, ctm);
    } else if (subtype && subtype->is_name("Form")) {
      enter_form(job, *id, *target, ctm);
    }
  }

  void record(ObjectId image, const Matrix& m) {
    const double wx = m.a * m.a + m.b * m.b;
    const double hy = m.c * m.c + m.d * m.d;
    if (!(wx > 0) || !(hy > 0)) return;
    ImagePlacement& p = placements_[image];
    p.width = std::max(p.width, std::sqrt(wx));
    p.height = std::max(p.height, std::sqrt(hy));
  }

  // A form is entered once per scale (translation moves nothing in size),
  // within the depth and the document's entry budget.
  void enter_form(const ContentJob& job, ObjectId id, const PdfObject& form, const Matrix& ctm) {
    if (job.depth >= kMaxFormDepth || entries_ >= kMaxFormEntries) return;
    const Matrix inner = multiply(matrix_of(doc_, form.get("Matrix")).value_or(Matrix{}), ctm);
    if (!entered_.emplace(id, inner.a, inner.b, inner.c, inner.d).second) return;
    ++entries_;
    ContentJob next;
    next.form = &form;
    const PdfObject* own = form.get("Resources");
    next.resources = own ? *own : job.resources;
    next.ctm = inner;
    next.depth = job.depth + 1;
    jobs_.push_back(std::move(next));
  }

  const Document& doc_;
  std::map<ObjectId, ImagePlacement> placements_;
  std::vector<ContentJob> jobs_;
  std::set<std::tuple<ObjectId, double, double, double, double>> entered_;
  std::size_t entries_ = 0;
  std::uint64_t form_bytes_ = 0;  // decoded form content read so far
};

std::optional<std::int64_t> positive_integer(const Document& doc, const Dictionary& dict,
                                             std::string_view key) {
  const PdfObject* v = dict.get(key);
  if (!v) return std::nullopt;
  const PdfObject& r = doc.resolve(*v);
  if (!r.is_integer() || r.as_i64() <= 0) return std::nullopt;
  return r.as_i64();
}

bool is_resamplable_filter(const std::string& name) {
  const std::string full = image_decode::normalize_filter(name);
  return full == "FlateDecode" || full == "DCTDecode" || full == "ASCIIHexDecode" ||
         full == "ASCII85Decode" || full == "RunLengthDecode";
}

// Filters the pass can undo and whose output it can judge; LZW, JPEG 2000,
// JBIG2, CCITT and anything unknown keep the image as it is.
bool filters_resamplable(const Document& doc, const Dictionary& dict) {
  const PdfObject* f = dict.get("Filter");
  if (!f) return !dict.contains("F");  // /F: the data lives in another file
  const PdfObject& value = doc.resolve(*f);
  if (const std::string* name = value.name_if()) return is_resamplable_filter(*name);
  const PdfObject::Array* names = value.array_if();
  if (!names) return false;
  return std::all_of(names->begin(), names->end(), [&](const PdfObject& e) {
    const std::string* n = doc.resolve(e).name_if();
    return n && is_resamplable_filter(*n);
  });
}

// 1 or 3 when resampled 8-bit samples can be stored back under the
// image's own dictionary: DeviceGray, DeviceRGB or a 1- or 3-component
// ICC space, no /Decode mapping, no colour-key /Mask, not a stencil.
std::optional<std::uint32_t> sample_components(const Document& doc, const Dictionary& dict) {
  const PdfObject* mask_flag = dict.get("ImageMask");
  if (mask_flag && doc.resolve(*mask_flag).is_bool() && doc.resolve(*mask_flag).as_bool())
    return std::nullopt;
  const PdfObject* bits = dict.get("BitsPerComponent");
  if (!bits || !doc.resolve(*bits).is_integer() || doc.resolve(*bits).as_i64() != 8) return std::nullopt;
  if (dict.contains("Decode")) return std::nullopt;
  if (const PdfObject* mask = dict.get("Mask"); mask && doc.resolve(*mask).is_array()) return std::nullopt;
  if (!filters_resamplable(doc, dict)) return std::nullopt;
  const PdfObject* cs = dict.get("ColorSpace");
  if (!cs) return std::nullopt;
  const PdfObject& space = doc.resolve(*cs);
  if (space.is_name("DeviceGray")) return 1;
  if (space.is_name("DeviceRGB")) return 3;
  const PdfObject::Array* family = space.array_if();
  if (!family || family->size() != 2 || !doc.resolve((*family)[0]).is_name("ICCBased")) return std::nullopt;
  const PdfObject& profile = doc.resolve((*family)[1]);
  const PdfObject* n = profile.is_stream() ? profile.get("N") : nullptr;
  const PdfObject& count = n ? doc.resolve(*n) : Document::shared_null();
  if (!count.is_integer() || (count.as_i64() != 1 && count.as_i64() != 3)) return std::nullopt;
  return static_cast<std::uint32_t>(count.as_i64());
}

// New data under the same dictionary: size, one filter, no parameters.
void rewrite_image(Document& doc, ObjectId id, Bytes data, std::uint32_t width, std::uint32_t height,
                   std::string_view filter, FileBytes* scratch) {
  PdfObject* object = doc.get_object_mut(id);
  Stream& stream = object->as_stream();
  stream.dict.set("Width", PdfObject::integer(width));
  stream.dict.set("Height", PdfObject::integer(height));
  stream.dict.set("Filter", PdfObject::name(std::string(filter)));
  stream.dict.set("Length", PdfObject::integer(static_cast<std::int64_t>(data.size())));
  stream.dict.remove("DecodeParms");
  stream.data = scratch ? scratch->keep(data) : StreamData(std::move(data));
}

// Halves away from zero, never below one pixel; `side` is at most the old side.
std::uint32_t rounded_side(double side) {
  return static_cast<std::uint32_t>(std::max(1.0, std::round(side)));
}

// Images that are some image's soft mask: resized through that image only,
// so a mask always keeps its image's new size.
std::set<ObjectId> soft_masks(const Document& doc) {
  std::set<ObjectId> masks;
  for (const auto& [id, object] : doc.objects()) {
    const Stream* s = object.stream_if();
    const PdfObject* smask = s ? s->dict.get("SMask") : nullptr;
    if (smask && smask->reference_if()) masks.insert(*smask->reference_if());
  }
  return masks;
}

// Whether the image was rewritten.
bool downsample_one(Document& doc, ObjectId id, const ImagePlacement* placement, double target,
                    FileBytes* scratch) {
  const Stream* stream = doc.get_object(id)->stream_if();
  const Dictionary& dict = stream->dict;
  const auto w = positive_integer(doc, dict, "Width");
  const auto h = positive_integer(doc, dict, "Height");
  if (!w || !h) return false;
  const auto c = sample_components(doc, dict);
  if (!c) return false;
  const double pw = placement ? placement->width : kUnplacedWidth;
  const double ph =
      placement ? placement->height : static_cast<double>(*h) / static_cast<double>(*w) * kUnplacedWidth;
  const double e = std::max(static_cast<double>(*w) / (pw / 72), static_cast<double>(*h) / (ph / 72));
  if (!(e > 1.1 * target)) return false;
  const double s = target / e;
  const std::uint32_t nw = rounded_side(static_cast<double>(*w) * s);
  const std::uint32_t nh = rounded_side(static_cast<double>(*h) * s);
  if (nw > 0.8 * static_cast<double>(*w)) return false;

  std::optional<Bytes> pixels = decode_image_to_pixels(doc, doc.resolve_id(id), *c);
  if (!pixels) return false;
  Bytes resized = std::move(*pixels);
  pixels.reset();
  const auto sw = static_cast<std::uint32_t>(*w), sh = static_cast<std::uint32_t>(*h);
  if (!bilinear_downsample_in_place(resized, sw, sh, nw, nh, *c))
    resized = bilinear_downsample(resized, sw, sh, nw, nh, *c);
  std::optional<Bytes> jpeg = *c == 3 ? encode_jpeg(resized, nw, nh) : std::nullopt;
  const std::optional<PdfObject> smask = dict.get("SMask") ? std::optional(*dict.get("SMask")) : std::nullopt;
  if (jpeg) {
    rewrite_image(doc, id, std::move(*jpeg), nw, nh, "DCTDecode", scratch);
  } else {
    rewrite_image(doc, id, filters::encode_flate(resized, filters::kBestFlateLevel), nw, nh, "FlateDecode", scratch);
  }
  if (smask && smask->reference_if()) downsample_smask(doc, *smask->reference_if(), nw, nh, scratch);
  return true;
}

}  // namespace

std::map<ObjectId, ImagePlacement> collect_image_placements(const Document& doc) {
  return PlacementWalk(doc).run();
}

std::optional<Bytes> decode_image_to_pixels(const Document& doc, const PdfObject& image,
                                            std::uint32_t components) {
  const Stream* stream = doc.resolve(image).stream_if();
  if (!stream || (components != 1 && components != 3)) return std::nullopt;
  // The masks are not wanted here: decoding them too would only cost.
  Stream samples_only = *stream;
  samples_only.dict.remove("SMask");
  samples_only.dict.remove("Mask");
  const PdfObject bare(PdfObject::Value(std::move(samples_only)));
  std::optional<DecodedImage> decoded = image_decode::decode_image_inner(doc, bare, nullptr, 0);
  const auto w = positive_integer(doc, stream->dict, "Width");
  const auto h = positive_integer(doc, stream->dict, "Height");
  if (!decoded || decoded->stencil || !w || !h || decoded->width != *w || decoded->height != *h)
    return std::nullopt;
  const std::size_t count = std::size_t{decoded->width} * decoded->height;
  if (decoded->pixels.size() < count * 3) return std::nullopt;
  if (components == 3) {
    decoded->pixels.resize(count * 3);
    return std::move(decoded->pixels);
  }
  Bytes grey(count);
  for (std::size_t i = 0; i < count; ++i) grey[i] = decoded->pixels[i * 3];
  return grey;
}


Bytes bilinear_downsample(ByteView pixels, std::uint32_t width, std::uint32_t height,
                          std::uint32_t target_width, std::uint32_t target_height, std::uint32_t components) {
  if (!valid_resample(pixels, width, height, target_width, target_height, components)) return {};
  const std::vector<Tap> xs = bilinear_taps(width, target_width);
  const std::vector<Tap> ys = bilinear_taps(height, target_height);
  const std::size_t source_row = std::size_t{width} * components;
  const std::size_t target_row = std::size_t{target_width} * components;
  Bytes out(target_row * target_height);
  for (std::size_t j = 0; j < ys.size(); ++j)
    bilinear_row(pixels.data() + ys[j].i0 * source_row, pixels.data() + ys[j].i1 * source_row, ys[j].f, xs,
                 components, out.data() + j * target_row);
  return out;
}

std::optional<Bytes> encode_jpeg(ByteView rgb, std::uint32_t width, std::uint32_t height) {
  return image_decode::encode_jpeg(rgb, width, height, image_decode::JpegColour::Rgb, kJpegQuality);
}

void downsample_smask(Document& doc, ObjectId mask, std::uint32_t width, std::uint32_t height, FileBytes* scratch) {
  try {
    const PdfObject* object = doc.get_object(mask);
    const Stream* stream = object ? object->stream_if() : nullptr;
    if (!stream) return;
    const auto mw = positive_integer(doc, stream->dict, "Width");
    const auto mh = positive_integer(doc, stream->dict, "Height");
    if (!mw || !mh || (*mw == width && *mh == height)) return;
    if (sample_components(doc, stream->dict) != 1u) return;
    std::optional<Bytes> pixels = decode_image_to_pixels(doc, *object, 1);
    if (!pixels) return;
    const Bytes resized = bilinear_downsample(*pixels, static_cast<std::uint32_t>(*mw),
                                              static_cast<std::uint32_t>(*mh), width, height, 1);
    pixels.reset();
    rewrite_image(doc, mask, filters::encode_flate(resized, filters::kBestFlateLevel), width, height, "FlateDecode",
                  scratch);
  } catch (const PdfError&) {
  } catch (const std::bad_alloc&) {
  }
}

std::uint64_t downsample_images(Document& doc, double target_dpi) {
  if (!(target_dpi > 0)) return 0;
  const std::map<ObjectId, ImagePlacement> placements = collect_image_placements(doc);
  const std::set<ObjectId> masks = soft_masks(doc);
  std::vector<ObjectId> ids;
  for (const auto& [id, object] : doc.objects()) {
    const Stream* s = object.stream_if();
    const PdfObject* subtype = s ? s->dict.get("Subtype") : nullptr;
    if (subtype && subtype->is_name("Image") && !masks.contains(id)) ids.push_back(id);
  }
  // The new images wait for the save in a temporary file, not in memory:
  // a document of many scans would otherwise hold every one of them.
  const std::shared_ptr<FileBytes> scratch = FileBytes::scratch();
  std::uint64_t rewritten = 0;
  for (ObjectId id : ids) {
    const auto placed = placements.find(id);
    try {
      if (downsample_one(doc, id, placed == placements.end() ? nullptr : &placed->second, target_dpi,
                         scratch.get()))
        ++rewritten;
    } catch (const PdfError&) {
    } catch (const std::bad_alloc&) {
    }
  }
  return rewritten;
}

}  // namespace quira::compress
