#include "render/draw_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "fonts/embedded_resources.h"
#include "fonts/system_fonts.h"
#include "fonts/system_fonts_fontconfig.h"

namespace quira::data {
// A const at namespace scope has internal linkage by default, so extern is needed to refer to the
// table defined elsewhere; the array's size is unknown here, hence the separate count.
extern const EmbeddedResource kBundledFonts[];
extern const std::size_t kBundledFonts_count;
}  // namespace quira::data

namespace quira::renderer {

// Each face has a FreeType library of its own. A library must not be used by two threads at once,
// so with one per face the face's mutex is enough and different faces can work in parallel.
struct FtFace::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FT_F26Dot6 char_size = 0;  // the size last set, in 26.6 pixels
};

// Copes with an init that stopped halfway. The face has to go before the library, because
// FT_Done_FreeType also destroys the faces still open in it.
FtFace::~FtFace() {
  if (!impl_) return;
  if (impl_->face) FT_Done_Face(impl_->face);
  if (impl_->library) FT_Done_FreeType(impl_->library);
}

// FreeType reads from `data` for as long as the face lives and makes no copy, so the caller must
// keep the bytes. Index 0 takes the first face of a collection. On failure impl_ may be half
// filled, which the destructor handles.
bool FtFace::init(const std::uint8_t* data, std::size_t size) {
  impl_ = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl_->library) != 0) return false;
  if (FT_New_Memory_Face(impl_->library, data, static_cast<FT_Long>(size), 0, &impl_->face) != 0) return false;
  // outline divides by units_per_EM, so a face with zero is refused here, as is one with bitmaps
  // only.
  return impl_->face->units_per_EM > 0 && (impl_->face->face_flags & FT_FACE_FLAG_SCALABLE);
}

std::shared_ptr<FtFace> FtFace::open(std::shared_ptr<const Bytes> owned) {
  if (!owned || owned->empty()) return nullptr;
  std::shared_ptr<FtFace> face(new FtFace());
  // The face takes ownership before init runs, so the bytes FreeType points into live exactly as
  // long as the face.
  face->owned_ = std::move(owned);
  if (!face->init(face->owned_->data(), face->owned_->size())) return nullptr;
  return face;
}

// Keeps no copy: the bytes must outlive the face, as those of the bundled fonts do. An empty view
// fails to open and gives null, which lets find_fallback go on to its next choice.
std::shared_ptr<FtFace> FtFace::open_static(std::string_view bytes) {
  std::shared_ptr<FtFace> face(new FtFace());
  if (!face->init(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) return nullptr;
  return face;
}

std::uint32_t FtFace::glyph_for_char(char32_t c) const {
  std::lock_guard lock(mutex_);
  FT_Face f = impl_->face;
  // A result of 0 means the face has no glyph for the character. Code 0x41, when missing, is tried
  // again as U+F041; codes from 0x100 up get no second try.
  FT_UInt gid = FT_Get_Char_Index(f, c);
  // Symbolic faces map their glyphs at U+F000 + code.
  if (gid == 0 && c < 0x100) gid = FT_Get_Char_Index(f, 0xF000 + c);
  return gid;
}

// Without the U+F000 retry of glyph_for_char, so a face that lacks the character answers 0 and the
// CJK search moves on to the next face.
std::uint32_t FtFace::glyph_in_char_map(char32_t c) const {
  std::lock_guard lock(mutex_);
  return impl_->face->charmap ? FT_Get_Char_Index(impl_->face, c) : 0;
}

bool FtFace::has_char_map() const {
  std::lock_guard lock(mutex_);
  return impl_->face->charmap != nullptr;
}

std::uint32_t FtFace::glyph_for_name(std::string_view name) const {
  if (name.empty() || name.size() > 127) return 0;
  // FreeType wants a NUL-terminated string, which a string_view does not promise; the copy is made
  // before the lock is taken.
  const std::string z(name);
  std::lock_guard lock(mutex_);
  if (!FT_HAS_GLYPH_NAMES(impl_->face)) return 0;
  return FT_Get_Name_Index(impl_->face, z.c_str());
}

// An empty result means there is nothing to draw or the glyph failed to load; `oversize` marks a
// glyph that is too large for a bitmap, so callers must check it before taking an empty result as
// blank.
CachedGlyph FtFace::render(std::uint32_t gid, float px) const {
  CachedGlyph out;
  // Written as a negation so that NaN is turned away too.
  if (!(px > 0)) return out;
  if (px > kMaxGlyphBitmapEm) {
    out.oversize = true;
    return out;
  }
  std::lock_guard lock(mutex_);
  FT_Face f = impl_->face;
  if (gid >= static_cast<std::uint32_t>(f->num_glyphs)) return out;
  // Sizes are rounded to 1/64 pixel: 12.3 px gives 787. The minimum of 1 keeps a tiny size from
  // becoming 0, the initial char_size, which would skip setting the size at all.
  const FT_F26Dot6 size = std::max<FT_F26Dot6>(1, static_cast<FT_F26Dot6>(std::lround(px * 64.0)));
  if (size != impl_->char_size) {
    // At 72 dpi a point is a pixel, so the size passes through as pixels; width 0 means the same
    // as the height. char_size changes only on success, so a failed size is tried again next time.
    if (FT_Set_Char_Size(f, 0, size, 72, 72) != 0) return out;
    impl_->char_size = size;
  }
  if (FT_Load_Glyph(f, gid, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return out;
  FT_GlyphSlot slot = f->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return out;
  FT_BBox box;
  FT_Outline_Get_CBox(&slot->outline, &box);
  // The control box is in 1/64 pixel and is never smaller than the shape; 2 is added for rounding
  // outwards at both sides, so a width of 640 counts as 12 pixels. The test has to come before
  // FT_Render_Glyph, which allocates the bitmap.
  const double bw = (box.xMax - box.xMin) / 64.0 + 2, bh = (box.yMax - box.yMin) / 64.0 + 2;
  if (bw * bh > static_cast<double>(kMaxGlyphBitmapPixels)) {
    out.oversize = true;
    return out;
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return out;
  out.width = static_cast<std::int32_t>(bm.width);
  out.height = static_cast<std::int32_t>(bm.rows);
  out.xmin = slot->bitmap_left;
  // bitmap_top counts rows from the baseline up to the top edge, so this is the bottom edge: top 9
  // with 12 rows gives -3, three rows below the baseline.
  out.ymin = slot->bitmap_top - out.height;
  out.coverage.resize(static_cast<std::size_t>(bm.width) * bm.rows);
  for (unsigned r = 0; r < bm.rows; ++r) {
    // Output rows run from the top down and are packed to the width, without the padding of the
    // pitch. A negative pitch means the bottom row comes first in memory: with 3 rows and pitch
    // -8, the top row starts at byte 16.
    const unsigned char* row = bm.pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch
                                             : bm.buffer + static_cast<std::ptrdiff_t>(bm.rows - 1 - r) * -bm.pitch;
    std::copy(row, row + bm.width, out.coverage.begin() + static_cast<std::ptrdiff_t>(r) * bm.width);
  }
  return out;
}

std::uint32_t FtFace::glyph_count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint32_t>(impl_->face->num_glyphs);
}

namespace {

// State handed through FreeType's outline callbacks. `open` tells that a contour still has to be
// closed; lx and ly hold the last point, already scaled, which ft_conic needs as the start of its
// curve.
struct Decompose {
  Path path;
  double scale;
  bool open = false;
  double lx = 0, ly = 0;
};

// FreeType reports no end of a contour, so each new move closes the one before it; outline closes
// the last.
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
  // Raises the quadratic curve to the equal cubic: each control point lies two thirds of the way
  // from an end point to the conic's control point. With x running 0, 3, 6 the cubic's controls
  // are 2 and 4. lx and ly must still hold the start point here, so they are updated afterwards.
  d->path.curve_to(d->lx + 2.0 / 3 * (cx - d->lx), d->ly + 2.0 / 3 * (cy - d->ly), x + 2.0 / 3 * (cx - x),
                   y + 2.0 / 3 * (cy - y), x, y);
  d->lx = x;
  d->ly = y;
  return 0;
}
int ft_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* d = static_cast<Decompose*>(user);
  // Unlike in ft_conic, the end point may be stored first, since the start point takes no part in
  // the call below.
  d->lx = to->x * d->scale;
  d->ly = to->y * d->scale;
  d->path.curve_to(c1->x * d->scale, c1->y * d->scale, c2->x * d->scale, c2->y * d->scale, d->lx, d->ly);
  return 0;
}

}  // namespace

// Gives the glyph in em units with y upwards, so 1024 in a 2048-unit font becomes 0.5. The result
// is a copy, usable without the lock.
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
    // The last two values are FreeType's own shift and delta; at 0 the points arrive unchanged and
    // Decompose::scale does all the scaling.
    FT_Outline_Funcs funcs{ft_move, ft_line, ft_conic, ft_cubic, 0, 0};
    if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &d) == 0) {
      if (d.open) d.path.close();
      result = std::move(d.path);
    }
  }
  // Failures are stored as nullopt too, so a bad glyph is not loaded again. Nothing is evicted:
  // once the cache is full, further glyphs are decomposed anew on each call.
  if (outlines_.size() < kMaxCachedOutlinesPerFace) outlines_.emplace(gid, result);
  return result;
}

std::string_view strip_subset_prefix(std::string_view name) {
  const auto plus = name.find('+');
  // The first plus must sit right after six characters, which also makes the indexing below valid.
  // "ABCDEF+Arial" gives "Arial", while "Abcdef+Arial" stays as it is. One prefix is removed per
  // call.
  if (plus != 6) return name;
  for (std::size_t i = 0; i < 6; ++i)
    if (name[i] < 'A' || name[i] > 'Z') return name;
  return name.substr(7);
}

namespace {

// The file names the lookups here ask for, each with the name its bytes are stored under. Matching
// is exact, including case.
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

// Turns a missing resource into an empty view, which FtFace::open_static answers with null.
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

// An exact standard name decides by itself, whatever the style says; any other name is chosen by
// style alone, so there is always an answer.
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
  // The order is tied to the index computed below: four files per family, as regular, italic,
  // bold, bold italic.
  static constexpr std::array<std::string_view, 12> kByStyle{
      "arial.ttf", "ariali.ttf", "arialbd.ttf", "arialbi.ttf", "cour.ttf",  "couri.ttf",
      "courbd.ttf", "courbi.ttf", "times.ttf",  "timesi.ttf",  "timesbd.ttf", "timesbi.ttf"};
  // Monospace wins over serif when both are set. A bold serif font gives 2 * 4 + 2 = 10,
  // "timesbd.ttf".
  const std::size_t family = style.monospace ? 1 : style.serif ? 2 : 0;
  return kByStyle[family * 4 + (style.bold ? 2 : 0) + (style.italic ? 1 : 0)];
}

// Holds everything find_fallback decides by; a new hint that affects the choice must be added
// here, or fonts would share the wrong face. "ABCDEF+Foo" with serif and bold gives "Foo", the
// byte 1 and "1010". Absent hints differ from hints that are all false, because the style is then
// derived from the name.
std::string font_cache_key(std::string_view base_font, const std::optional<fonts::FontStyleHint>& hints) {
  std::string key(strip_subset_prefix(base_font));
  if (hints) {
    key += '\x01';
    for (bool b : {hints->serif, hints->monospace, hints->bold, hints->italic}) key += b ? '1' : '0';
  }
  return key;
}

namespace {

// `mutex` guards both containers. A key is in `looking_up` only while one thread searches for it,
// and that thread must remove it and notify however the search ends.
struct FontCacheTable {
  std::mutex mutex;
  std::condition_variable looked_up;
  std::unordered_map<std::string, SharedFace> faces;
  std::unordered_set<std::string> looking_up;  // keys some thread is finding now
};

FontCacheTable& font_cache_table() {
  static FontCacheTable table;
  return table;
}

bool is_symbolic_standard(std::string_view n) { return n == "Symbol" || n == "ZapfDingbats"; }

// Covers the Unicode values the Symbol and ZapfDingbats encodings decode to.
constexpr std::string_view kSymbolStandIn = "DejaVuSans.ttf";

SharedFace find_fallback(std::string_view base_font, const std::optional<fonts::FontStyleHint>& hints) {
  // Stripped twice for names with a doubled prefix: "ABCDEF+GHIJKL+Arial" gives "Arial".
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
  if (is_symbolic_standard(n)) {
    // Without URW's faces: a face with the Dingbats, Greek and maths blocks.
    std::vector<std::string> dirs(fonts::SYSTEM_FONT_DIRS.begin(), fonts::SYSTEM_FONT_DIRS.end());
    if (auto bytes = fonts::load_font_from_dirs(kSymbolStandIn, dirs))
      if (auto face = FtFace::open(std::make_shared<const Bytes>(std::move(*bytes)))) return face;
  }
  if (auto face = FtFace::open_static(bundled_or_empty(bundled_file_for(n, style)))) return face;
  // Reached when the styled file could not be opened; the regular face of the same family is the
  // last resort.
  return FtFace::open_static(style.monospace ? bundled_fonts::mono_regular()
                             : style.serif   ? bundled_fonts::serif_regular()
                                             : bundled_fonts::sans_regular());
}

}  // namespace

SharedFace resolve_fallback_face(std::string_view base_font, const std::optional<fonts::FontStyleHint>& hints) {
  const std::string key = font_cache_key(base_font, hints);
  FontCacheTable& table = font_cache_table();
  std::unique_lock lock(table.mutex);
  // One lookup of a key at a time, outside the lock: the bands of a page
  // ask for the same faces at once, and each lookup asks fontconfig and
  // reads a font file.
  table.looked_up.wait(lock, [&] { return !table.looking_up.contains(key); });
  // A thread that waited normally finds the other's result here. If that search failed, the key is
  // absent and this thread searches for itself.
  if (auto it = table.faces.find(key); it != table.faces.end()) return it->second;
  table.looking_up.insert(key);
  lock.unlock();
  SharedFace face;
  try {
    face = find_fallback(base_font, hints);
  } catch (...) {
    // Without this clean-up the key would stay marked and every thread waiting for it would block
    // for good.
    lock.lock();
    table.looking_up.erase(key);
    table.looked_up.notify_all();
    throw;
  }
  lock.lock();
  table.looking_up.erase(key);
  // A null result is not remembered, so a later call searches again.
  if (face) table.faces.emplace(key, face);
  // One condition serves all keys, so everyone is woken and rechecks its own; waking a single
  // thread could pick one that waits for another key.
  table.looked_up.notify_all();
  return face;
}

// The order is the priority: cjk_fallback_glyph takes the first face that has the character,
// whatever the collection.
const std::array<std::string_view, 21> CJK_FONT_FILES{
    "\xe3\x83\x92\xe3\x83\xa9\xe3\x82\xae\xe3\x83\x8e\xe8\xa7\x92\xe3\x82\xb4\xe3\x82\xb7\xe3\x83\x83\xe3\x82\xaf W3.ttc",
    "Hiragino Sans GB.ttc", "PingFang.ttc", "STHeiti Light.ttc", "AppleSDGothicNeo.ttc", "AppleGothic.ttf",
    "Songti.ttc", "msgothic.ttc", "meiryo.ttc", "YuGothM.ttc", "msyh.ttc", "simsun.ttc", "mingliu.ttc",
    "malgun.ttf", "NotoSansCJK-Regular.ttc", "NotoSansCJKjp-Regular.otf", "NotoSansCJKsc-Regular.otf",
    "NotoSansCJKkr-Regular.otf", "DroidSansFallbackFull.ttf", "wqy-microhei.ttc", "wqy-zenhei.ttc",
};

const std::array<std::string_view, 9> CJK_FONT_DIRS{
    "/System/Library/Fonts",          "/System/Library/Fonts/Supplemental", "/Library/Fonts",
    "C:\\Windows\\Fonts",             "/usr/share/fonts/opentype/noto",     "/usr/share/fonts/truetype/noto",
    "/usr/share/fonts/truetype/droid", "/usr/share/fonts/truetype/wqy",      "/usr/share/fonts",
};

namespace {

// fontconfig families asked after the file list, for other installations.
constexpr std::array<std::string_view, 5> kCjkFamilies{"Noto Sans CJK SC", "Noto Sans CJK JP", "Droid Sans Fallback",
                                                       "WenQuanYi Micro Hei", "WenQuanYi Zen Hei"};

// `mutex` guards all members. Each list or face is stored once and then kept, and the functions
// below hand out copies, so glyph lookups run without this lock.
struct CjkTable {
  std::mutex mutex;
  // Tells a list not read yet from one that was read and came out empty.
  bool loaded = false;
  std::vector<SharedFace> faces;  // in lookup order; files that failed are absent
  // The faces of given folders, by the folders joined with U+0000.
  std::map<std::string, std::vector<SharedFace>, std::less<>> by_folders;
  // Per collection, the face fontconfig gives its language; null: none.
  std::map<std::string, SharedFace, std::less<>> by_collection;
};

CjkTable& cjk_table() {
  static CjkTable table;
  return table;
}

// The first face of a collection, as for the listed files.
SharedFace face_of(const fonts::fontconfig::Match& match) {
  const std::filesystem::path path(match.file);
  auto bytes = fonts::load_font_from_dirs(path.filename().string(), {path.parent_path().string()});
  return bytes ? FtFace::open(std::make_shared<const Bytes>(std::move(*bytes))) : nullptr;
}

std::vector<SharedFace> load_cjk_faces() {
  std::vector<SharedFace> faces;
  const std::vector<std::string> dirs(CJK_FONT_DIRS.begin(), CJK_FONT_DIRS.end());
  for (std::string_view file : CJK_FONT_FILES)
    if (auto bytes = fonts::load_font_from_dirs(file, dirs))
      if (auto face = FtFace::open(std::make_shared<const Bytes>(std::move(*bytes)))) faces.push_back(face);
  for (std::string_view family : kCjkFamilies) {
    auto match = fonts::fontconfig::match_family(family, fonts::FontStyle::Regular, {});
    if (!match) continue;
    // fontconfig answers with its nearest font even when the family is not installed, so a match
    // counts only if it carries the name asked for.
    bool named = false;
    for (const std::string& f : match->families) named = named || f == family;
    if (!named) continue;
    if (SharedFace face = face_of(*match)) faces.push_back(face);
  }
  return faces;
}

// The language tag for a character collection's ordering. An unknown ordering gives an empty view,
// for which collection_face asks nothing and returns null.
std::string_view collection_language(std::string_view ordering) {
  if (ordering == "Japan1") return "ja";
  if (ordering == "GB1") return "zh-cn";
  if (ordering == "CNS1") return "zh-tw";
  if (ordering == "Korea1" || ordering == "KR") return "ko";
  return {};
}

std::vector<SharedFace> listed_cjk_faces(CjkTable& table) {
  {
    std::lock_guard lock(table.mutex);
    if (table.loaded) return table.faces;
  }
  // Read and parsed outside the lock; a racing render's list may win.
  std::vector<SharedFace> fresh = load_cjk_faces();
  std::lock_guard lock(table.mutex);
  if (!table.loaded) {
    table.loaded = true;
    table.faces = std::move(fresh);
  }
  return table.faces;
}

// Every face file of the folders (not their subfolders), in name order.
std::vector<SharedFace> load_folder_faces(const std::vector<std::string>& dirs) {
  std::vector<std::filesystem::path> files;
  for (const std::string& dir : dirs) {
    // Errors are reported through `ec` instead of thrown, so a folder that is missing or
    // unreadable just adds no files. The cap below covers all folders together and applies before
    // sorting.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && files.size() < kMaxFolderFaces) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting by full path makes the face that wins a lookup the
  // same on each run.
  std::sort(files.begin(), files.end());
  std::vector<SharedFace> faces;
  for (const std::filesystem::path& file : files)
    if (auto bytes = fonts::load_font_from_dirs(file.filename().string(), {file.parent_path().string()}))
      if (auto face = FtFace::open(std::make_shared<const Bytes>(std::move(*bytes)))) faces.push_back(face);
  return faces;
}

std::vector<SharedFace> folder_faces(CjkTable& table, const std::vector<std::string>& dirs) {
  std::string key;
  // The U+0000 after each folder keeps lists apart that would otherwise join to the same text,
  // such as "a", "bc" and "ab", "c".
  for (const std::string& dir : dirs) key += dir + '\0';
  {
    std::lock_guard lock(table.mutex);
    if (auto it = table.by_folders.find(key); it != table.by_folders.end()) return it->second;
  }
  std::vector<SharedFace> fresh = load_folder_faces(dirs);
  std::lock_guard lock(table.mutex);
  // If another thread stored the same folders meanwhile, its faces stay and these are dropped, so
  // all callers share one set.
  return table.by_folders.try_emplace(key, std::move(fresh)).first->second;
}

SharedFace collection_face(CjkTable& table, std::string_view ordering) {
  const std::string_view language = collection_language(ordering);
  if (language.empty()) return nullptr;
  {
    std::lock_guard lock(table.mutex);
    if (auto it = table.by_collection.find(ordering); it != table.by_collection.end()) return it->second;
  }
  SharedFace face;
  if (auto match = fonts::fontconfig::match_language(language)) face = face_of(*match);
  std::lock_guard lock(table.mutex);
  // Null is stored as well, so an ordering for which no face was found does not ask fontconfig
  // again.
  return table.by_collection.try_emplace(std::string(ordering), face).first->second;
}

}  // namespace

std::optional<std::pair<SharedFace, std::uint32_t>> cjk_fallback_glyph(char32_t c, std::string_view ordering,
                                                                       const std::vector<std::string>& dirs) {
  CjkTable& table = cjk_table();
  // Given folders replace the system search entirely: a character they lack gives nullopt, not a
  // face from elsewhere.
  if (!dirs.empty()) {
    for (const SharedFace& face : folder_faces(table, dirs))
      if (const std::uint32_t g = face->glyph_in_char_map(c)) return std::pair{face, g};
    return std::nullopt;
  }
  for (const SharedFace& face : listed_cjk_faces(table))
    if (const std::uint32_t g = face->glyph_in_char_map(c)) return std::pair{face, g};
  // Asked only after the listed faces, so `ordering` matters just for characters that none of them
  // has.
  if (SharedFace face = collection_face(table, ordering))
    if (const std::uint32_t g = face->glyph_in_char_map(c)) return std::pair{face, g};
  return std::nullopt;
}

// Type 3 fonts and those without font data get no entry, and neither does a TrueType program that
// FreeType cannot open. CFF and Type 1 entries hold on to the record itself; the others hold an
// opened face.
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
      // A copy, because the tag may be rewritten below and the face must own its bytes; the
      // record's data stays unchanged.
      auto bytes = std::make_shared<Bytes>(*record->font_data);
      // The Macintosh TrueType tag stands for the usual sfnt version.
      if (bytes->size() >= 4 && std::equal(bytes->begin(), bytes->begin() + 4, "true"))
        (*bytes)[0] = 0, (*bytes)[1] = 1, (*bytes)[2] = 0, (*bytes)[3] = 0;
      if (auto face = FtFace::open(std::move(bytes))) font = EmbeddedFont{EmbeddedFont::TrueType{face}};
    }
    if (!font) continue;
    out.insert_or_assign(name, *font);
    // Entered under the base font too, so either name finds it. When names collide, the later font
    // in map order replaces the earlier one.
    if (!record->base_font.empty() && record->base_font != name) out.insert_or_assign(record->base_font, *font);
  }
  return out;
}

}  // namespace quira::renderer
