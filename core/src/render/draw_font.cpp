#include "render/draw_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <array>
#include <utility>

#include "fonts/embedded_resources.h"
#include "fonts/system_fonts.h"

namespace quira::data {
extern const EmbeddedResource kBundledFonts[];
extern const std::size_t kBundledFonts_count;
}  // namespace quira::data

namespace quira::renderer {

struct FtFace::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

FtFace::~FtFace() {
  if (!impl_) return;
  if (impl_->face) FT_Done_Face(impl_->face);
  if (impl_->library) FT_Done_FreeType(impl_->library);
}

bool FtFace::init(const std::uint8_t* data, std::size_t size) {
  impl_ = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl_->library) != 0) return false;
  if (FT_New_Memory_Face(impl_->library, data, static_cast<FT_Long>(size), 0, &impl_->face) != 0) return false;
  return impl_->face->units_per_EM > 0 && (impl_->face->face_flags & FT_FACE_FLAG_SCALABLE);
}

std::shared_ptr<FtFace> FtFace::open(std::shared_ptr<const Bytes> owned) {
  if (!owned || owned->empty()) return nullptr;
  std::shared_ptr<FtFace> face(new FtFace());
  face->owned_ = std::move(owned);
  if (!face->init(face->owned_->data(), face->owned_->size())) return nullptr;
  return face;
}

std::shared_ptr<FtFace> FtFace::open_static(std::string_view bytes) {
  std::shared_ptr<FtFace> face(new FtFace());
  if (!face->init(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) return nullptr;
  return face;
}

std::uint32_t FtFace::glyph_for_char(char32_t c) const {
  std::lock_guard lock(mutex_);
  FT_Face f = impl_->face;
  FT_UInt gid = FT_Get_Char_Index(f, c);
  // Symbolic faces map their glyphs at U+F000 + code.
  if (gid == 0 && c < 0x100) gid = FT_Get_Char_Index(f, 0xF000 + c);
  return gid;
}

std::uint32_t FtFace::glyph_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint32_t>(impl_->face->num_glyphs);
}

namespace {

struct Decompose {
  Path path;
  double scale;
  bool open = false;
  double lx = 0, ly = 0;
};

int ft_move(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  if (d->open) d->path.close();
  d->lx = to->x * d->scale;
  d->ly = to->y * d->scale;
  d->path.move_to(d->lx, d->ly);
  d->open = true;
  return 0;
}
int ft_line(const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->lx = to->x * d->scale;
  d->ly = to->y * d->scale;
  d->path.line_to(d->lx, d->ly);
  return 0;
}
int ft_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  const double cx = c->x * d->scale, cy = c->y * d->scale;
  const double x = to->x * d->scale, y = to->y * d->scale;
  d->path.curve_to(d->lx + 2.0 / 3 * (cx - d->lx), d->ly + 2.0 / 3 * (cy - d->ly), x + 2.0 / 3 * (cx - x),
                   y + 2.0 / 3 * (cy - y), x, y);
  d->lx = x;
  d->ly = y;
  return 0;
}
int ft_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  d->lx = to->x * d->scale;
  d->ly = to->y * d->scale;
  d->path.curve_to(c1->x * d->scale, c1->y * d->scale, c2->x * d->scale, c2->y * d->scale, d->lx, d->ly);
  return 0;
}

}  // namespace

std::optional<Path> FtFace::outline(std::uint32_t gid) const {
  std::lock_guard lock(mutex_);
  if (auto it = outlines_.find(gid); it != outlines_.end()) return it->second;
  FT_Face f = impl_->face;
  std::optional<Path> result;
  if (gid < static_cast<std::uint32_t>(f->num_glyphs) &&
      FT_Load_Glyph(f, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
      f->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    // Outlines are in font units: the outline route scales by units per em.
    Decompose d{{}, 1.0 / f->units_per_EM};
    FT_Outline_Funcs funcs{ft_move, ft_line, ft_conic, ft_cubic, 0, 0};
    if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &d) == 0) {
      if (d.open) d.path.close();
      result = std::move(d.path);
    }
  }
  if (outlines_.size() < kMaxCachedOutlinesPerFace) outlines_.emplace(gid, result);
  return result;
}

std::string_view strip_subset_prefix(std::string_view name) {
  const auto plus = name.find('+');
  if (plus != 6) return name;
  for (std::size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return name;
  return name.substr(7);
}

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kBundledNames{{
    {"arial.ttf", "LiberationSans-Regular.ttf"},
    {"arialbd.ttf", "LiberationSans-Bold.ttf"},
    {"arialbi.ttf", "LiberationSans-BoldItalic.ttf"},
    {"ariali.ttf", "LiberationSans-Italic.ttf"},
    {"cour.ttf", "LiberationMono-Regular.ttf"},
    {"courbd.ttf", "LiberationMono-Bold.ttf"},
    {"courbi.ttf", "LiberationMono-BoldItalic.ttf"},
    {"couri.ttf", "LiberationMono-Italic.ttf"},
    {"times.ttf", "LiberationSerif-Regular.ttf"},
    {"timesbd.ttf", "LiberationSerif-Bold.ttf"},
    {"timesbi.ttf", "LiberationSerif-BoldItalic.ttf"},
    {"timesi.ttf", "LiberationSerif-Italic.ttf"},
}};

std::string_view bundled_or_empty(std::string_view file) {
  auto f = get_bundled_font(file);
  return f ? *f : std::string_view{};
}

}  // namespace

std::optional<std::string_view> get_bundled_font(std::string_view file_name) {
  for (const auto& [file, stored] : kBundledNames) {
    if (file != file_name) continue;
    const auto* row = data::find_resource({data::kBundledFonts, data::kBundledFonts_count}, stored);
    if (row) return row->bytes;
  }
  return std::nullopt;
}

namespace bundled_fonts {
std::string_view sans_regular() { return bundled_or_empty("arial.ttf"); }
std::string_view serif_regular() { return bundled_or_empty("times.ttf"); }
std::string_view mono_regular() { return bundled_or_empty("cour.ttf"); }
}  // namespace bundled_fonts

std::string_view bundled_file_for(std::string_view name, const fonts::FontStyleHint& style) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kStandard{{
      {"Helvetica", "arial.ttf"},
      {"Helvetica-Bold", "arialbd.ttf"},
      {"Helvetica-Oblique", "ariali.ttf"},
      {"Helvetica-BoldOblique", "arialbi.ttf"},
      {"Times-Roman", "times.ttf"},
      {"Times-Bold", "timesbd.ttf"},
      {"Times-Italic", "timesi.ttf"},
      {"Times-BoldItalic", "timesbi.ttf"},
      {"Courier", "cour.ttf"},
      {"Courier-Bold", "courbd.ttf"},
      {"Courier-Oblique", "couri.ttf"},
      {"Courier-BoldOblique", "courbi.ttf"},
  }};
  for (const auto& [n, file] : kStandard)
    if (n == name) return file;
  static constexpr std::array<std::string_view, 12> kByStyle{
      "arial.ttf", "ariali.ttf", "arialbd.ttf", "arialbi.ttf", "cour.ttf",  "couri.ttf",
      "courbd.ttf", "courbi.ttf", "times.ttf",  "timesi.ttf",  "timesbd.ttf", "timesbi.ttf"};
  const std::size_t family = style.monospace ? 1 : style.serif ? 2 : 0;
  return kByStyle[family * 4 + (style.bold ? 2 : 0) + (style.italic ? 1 : 0)];
}

std::string font_cache_key(std::string_view base_font, const std::optional<fonts::FontStyleHint>& hints) {
  std::string key(strip_subset_prefix(base_font));
  if (hints) {
    key += '\x01';
    for (bool b : {hints->serif, hints->monospace, hints->bold, hints->italic}) key += b ? '1' : '0';
  }
  return key;
}

namespace {

struct FontCacheTable {
  std::mutex mutex;
  std::unordered_map<std::string, SharedFace> faces;
};

FontCacheTable& font_cache_table() {
  static FontCacheTable table;
  return table;
}

bool is_symbolic_standard(std::string_view n) { return n == "Symbol" || n == "ZapfDingbats"; }

SharedFace find_fallback(std::string_view base_font, const std::optional<fonts::FontStyleHint>& hints) {
  const std::string_view n = strip_subset_prefix(strip_subset_prefix(base_font));
  const fonts::FontStyleHint style = hints ? *hints : fonts::FontStyleHint::from_base_font(n);
  // Liberation has no dingbats or Greek symbol glyphs at their codes: a
  // face that has them (URW's, through the system) is tried first.
  if (!is_symbolic_standard(n)) {
    if (fonts::FontMetrics::for_standard_font(n))
      if (auto face = FtFace::open_static(bundled_or_empty(bundled_file_for(n, style)))) return face;
  }
  if (!n.empty()) {
    if (auto bytes = fonts::find_system_font_by_name(n))
      if (auto face = FtFace::open(std::make_shared<const Bytes>(std::move(*bytes)))) return face;
  }
  if (auto face = FtFace::open_static(bundled_or_empty(bundled_file_for(n, style)))) return face;
  return FtFace::open_static(style.monospace ? bundled_fonts::mono_regular()
                             : style.serif   ? bundled_fonts::serif_regular()
                                             : bundled_fonts::sans_regular());
}

}  // namespace

SharedFace resolve_fallback_face(std::string_view base_font, const std::optional<fonts::FontStyleHint>& hints) {
  const std::string key = font_cache_key(base_font, hints);
  FontCacheTable& table = font_cache_table();
  {
    std::lock_guard lock(table.mutex);
    if (auto it = table.faces.find(key); it != table.faces.end()) return it->second;
  }
  // Reading and parsing happen outside the lock; a racing render may build
  // the same face, and the first one stored wins.
  SharedFace face = find_fallback(base_font, hints);
  if (!face) return nullptr;
  std::lock_guard lock(table.mutex);
  return table.faces.emplace(key, face).first->second;
}

EmbeddedFontMap build_embedded_font_cache(const std::map<std::string, graphics::FontRecord, std::less<>>& fonts) {
  EmbeddedFontMap out;
  for (const auto& [name, record] : fonts) {
    if (!record || !record->font_data || record->is_type3) continue;
    std::optional<EmbeddedFont> font;
    if (record->program.cff) {
      font = EmbeddedFont{EmbeddedFont::Cff{record}};
    } else if (record->program.type1) {
      font = EmbeddedFont{EmbeddedFont::Type1{record}};
    } else {
      auto bytes = std::make_shared<Bytes>(*record->font_data);
      // The Macintosh TrueType tag stands for the usual sfnt version.
      if (bytes->size() >= 4 && std::equal(bytes->begin(), bytes->begin() + 4, "true"))
        (*bytes)[0] = 0, (*bytes)[1] = 1, (*bytes)[2] = 0, (*bytes)[3] = 0;
      if (auto face = FtFace::open(std::move(bytes))) font = EmbeddedFont{EmbeddedFont::TrueType{face}};
    }
    if (!font) continue;
    out.insert_or_assign(name, *font);
    if (!record->base_font.empty() && record->base_font != name) out.insert_or_assign(record->base_font, *font);
  }
  return out;
}

}  // namespace quira::renderer
