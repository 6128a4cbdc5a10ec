#include "fonts/system_fonts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "fonts/system_fonts_fontconfig.h"
#include "fonts/truetype_bytes.h"

namespace quira::fonts {

using sfnt::fits;
using sfnt::u16;
using sfnt::u32;

// Matched by exact, case-sensitive file name in load_font_from_dirs, which tries the names on the
// right only after the name on the left has failed in all folders. The extent 29 is repeated in
// the header's declaration, so a new row changes both.
const std::array<FontFileAlias, 29> FONT_FILE_ALIASES{{
    {"arial.ttf", {"Arial.ttf", ""}},
    {"arialbd.ttf", {"Arial Bold.ttf", ""}},
    {"ariali.ttf", {"Arial Italic.ttf", ""}},
    {"arialbi.ttf", {"Arial Bold Italic.ttf", ""}},
    {"times.ttf", {"Times New Roman.ttf", "Times.ttc"}},
    {"timesbd.ttf", {"Times New Roman Bold.ttf", ""}},
    {"timesi.ttf", {"Times New Roman Italic.ttf", ""}},
    {"timesbi.ttf", {"Times New Roman Bold Italic.ttf", ""}},
    {"cour.ttf", {"Courier New.ttf", "Courier.ttc"}},
    {"courbd.ttf", {"Courier New Bold.ttf", ""}},
    {"couri.ttf", {"Courier New Italic.ttf", ""}},
    {"courbi.ttf", {"Courier New Bold Italic.ttf", ""}},
    {"georgia.ttf", {"Georgia.ttf", ""}},
    {"georgiab.ttf", {"Georgia Bold.ttf", ""}},
    {"georgiai.ttf", {"Georgia Italic.ttf", ""}},
    {"georgiaz.ttf", {"Georgia Bold Italic.ttf", ""}},
    {"verdana.ttf", {"Verdana.ttf", ""}},
    {"verdanab.ttf", {"Verdana Bold.ttf", ""}},
    {"verdanai.ttf", {"Verdana Italic.ttf", ""}},
    {"verdanaz.ttf", {"Verdana Bold Italic.ttf", ""}},
    {"tahoma.ttf", {"Tahoma.ttf", ""}},
    {"tahomabd.ttf", {"Tahoma Bold.ttf", ""}},
    {"trebuc.ttf", {"Trebuchet MS.ttf", ""}},
    {"trebucbd.ttf", {"Trebuchet MS Bold.ttf", ""}},
    {"trebucit.ttf", {"Trebuchet MS Italic.ttf", ""}},
    {"trebucbi.ttf", {"Trebuchet MS Bold Italic.ttf", ""}},
    {"comic.ttf", {"Comic Sans MS.ttf", ""}},
    {"comicbd.ttf", {"Comic Sans MS Bold.ttf", ""}},
    {"impact.ttf", {"Impact.ttf", ""}},
}};

// Order is priority: for one file name, the first folder with a usable file wins. Folders are not
// searched recursively, since only folder and file name are joined, so a subfolder such as
// truetype/dejavu needs its own entry beside /usr/share/fonts.
const std::array<std::string_view, 11> SYSTEM_FONT_DIRS{
    "C:\\Windows\\Fonts",
    "/usr/share/fonts/truetype/msttcorefonts",
    "/usr/share/fonts/truetype/noto",
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/truetype/liberation",
    "/usr/share/fonts/truetype/freefont",
    "/usr/share/fonts/TTF",
    "/usr/share/fonts",
    "/System/Library/Fonts",
    "/System/Library/Fonts/Supplemental",
    "/Library/Fonts",
};

// Keys must have the shape family_key produces, or they can never match: lower-case letters and
// digits with the style words gone, so "Trebuchet MS" is listed as "trebuchet". The four files
// stand in FontStyle order, regular, bold, italic, bold italic; a family without a file for some
// style repeats another one, as tahoma does for its italics.
const std::vector<SystemFontFamily> SYSTEM_FONT_FAMILIES{
    {{"arial", "helvetica", "arialnova", "helveticaneue", "liberationsans"},
     {"arial.ttf", "arialbd.ttf", "ariali.ttf", "arialbi.ttf"}},
    {{"times", "timesroman", "timesnewroman", "liberationserif"},
     {"times.ttf", "timesbd.ttf", "timesi.ttf", "timesbi.ttf"}},
    {{"courier", "couriernew", "liberationmono"}, {"cour.ttf", "courbd.ttf", "couri.ttf", "courbi.ttf"}},
    {{"georgia"}, {"georgia.ttf", "georgiab.ttf", "georgiai.ttf", "georgiaz.ttf"}},
    {{"verdana"}, {"verdana.ttf", "verdanab.ttf", "verdanai.ttf", "verdanaz.ttf"}},
    {{"tahoma"}, {"tahoma.ttf", "tahomabd.ttf", "tahoma.ttf", "tahomabd.ttf"}},
    {{"trebuchet"}, {"trebuc.ttf", "trebucbd.ttf", "trebucit.ttf", "trebucbi.ttf"}},
    {{"comicsans"}, {"comic.ttf", "comicbd.ttf", "comici.ttf", "comicz.ttf"}},
    {{"impact"}, {"impact.ttf", "impact.ttf", "impact.ttf", "impact.ttf"}},
    {{"bookman", "bookantiqua"}, {"BOOKOS.ttf", "BOOKOSB.ttf", "BOOKOSI.ttf", "BOOKOSBI.ttf"}},
    {{"palatino", "palatinolinotype"}, {"pala.ttf", "palab.ttf", "palai.ttf", "palabi.ttf"}},
    {{"garamond"}, {"gara.ttf", "garabd.ttf", "garait.ttf", "gara.ttf"}},
    {{"consolas"}, {"consola.ttf", "consolab.ttf", "consolai.ttf", "consolaz.ttf"}},
    {{"segoe", "segoeui"}, {"segoeui.ttf", "segoeuib.ttf", "segoeuii.ttf", "segoeuiz.ttf"}},
    {{"cambria"}, {"cambria.ttc", "cambriab.ttf", "cambriai.ttf", "cambriaz.ttf"}},
    {{"calibri"}, {"calibri.ttf", "calibrib.ttf", "calibrii.ttf", "calibriz.ttf"}},
};

namespace {

// Debian's metric-compatible stand-ins, tried after the family table found
// nothing: Liberation for the Windows core fonts, URW base 35 for the
// PostScript fonts (Liberation second where both fit). Rows are tried in
// order; a key may appear in several rows.
struct LinuxAlias {
  // In the shape family_key produces, as in the family table.
  std::vector<std::string_view> keys;
  std::string_view family;                  // for fontconfig
  std::array<std::string_view, 4> files;    // by FontStyle
};
// Built on the first call and not changed afterwards, so linux_layer can keep pointers to the
// rows.
const std::vector<LinuxAlias>& linux_aliases() {
  static const std::vector<LinuxAlias> rows{
      {{"arial", "arialnova", "liberationsans"},
       "Liberation Sans",
       {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
        "LiberationSans-BoldItalic.ttf"}},
      {{"timesnewroman", "liberationserif"},
       "Liberation Serif",
       {"LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf", "LiberationSerif-Italic.ttf",
        "LiberationSerif-BoldItalic.ttf"}},
      {{"couriernew", "liberationmono"},
       "Liberation Mono",
       {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf",
        "LiberationMono-BoldItalic.ttf"}},
      {{"helvetica", "helveticaneue", "nimbussans"},
       "Nimbus Sans",
       {"NimbusSans-Regular.otf", "NimbusSans-Bold.otf", "NimbusSans-Italic.otf", "NimbusSans-BoldItalic.otf"}},
      {{"helvetica", "helveticaneue"},
       "Liberation Sans",
       {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
        "LiberationSans-BoldItalic.ttf"}},
      {{"times", "timesroman", "nimbusroman"},
       "Nimbus Roman",
       {"NimbusRoman-Regular.otf", "NimbusRoman-Bold.otf", "NimbusRoman-Italic.otf", "NimbusRoman-BoldItalic.otf"}},
      {{"times", "timesroman"},
       "Liberation Serif",
       {"LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf", "LiberationSerif-Italic.ttf",
        "LiberationSerif-BoldItalic.ttf"}},
      {{"courier", "nimbusmono"},
       "Nimbus Mono PS",
       {"NimbusMonoPS-Regular.otf", "NimbusMonoPS-Bold.otf", "NimbusMonoPS-Italic.otf",
        "NimbusMonoPS-BoldItalic.otf"}},
      {{"courier"},
       "Liberation Mono",
       {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf",
        "LiberationMono-BoldItalic.ttf"}},
      {{"helveticanarrow", "arialnarrow"},
       "Nimbus Sans Narrow",
       {"NimbusSansNarrow-Regular.otf", "NimbusSansNarrow-Bold.otf", "NimbusSansNarrow-Oblique.otf",
        "NimbusSansNarrow-BoldOblique.otf"}},
      {{"palatino", "palatinoroman", "palatinolinotype", "bookantiqua"},
       "P052",
       {"P052-Roman.otf", "P052-Bold.otf", "P052-Italic.otf", "P052-BoldItalic.otf"}},
      {{"bookman"},
       "URW Bookman",
       {"URWBookman-Light.otf", "URWBookman-Demi.otf", "URWBookman-LightItalic.otf", "URWBookman-DemiItalic.otf"}},
      {{"bookmandemi"},
       "URW Bookman",
       {"URWBookman-Demi.otf", "URWBookman-Demi.otf", "URWBookman-DemiItalic.otf", "URWBookman-DemiItalic.otf"}},
      {{"newcenturyschlbk", "newcenturyschlbkroman", "centuryschoolbook", "newcenturyschoolbook"},
       "C059",
       {"C059-Roman.otf", "C059-Bold.otf", "C059-Italic.otf", "C059-BdIta.otf"}},
      {{"avantgarde", "avantgardegothic", "itcavantgarde", "avantgardebook"},
       "URW Gothic",
       {"URWGothic-Book.otf", "URWGothic-Demi.otf", "URWGothic-BookOblique.otf", "URWGothic-DemiOblique.otf"}},
      {{"avantgardedemi"},
       "URW Gothic",
       {"URWGothic-Demi.otf", "URWGothic-Demi.otf", "URWGothic-DemiOblique.otf", "URWGothic-DemiOblique.otf"}},
      {{"zapfchancery", "itczapfchancery"},
       "Z003",
       {"Z003-MediumItalic.otf", "Z003-MediumItalic.otf", "Z003-MediumItalic.otf", "Z003-MediumItalic.otf"}},
      {{"symbol", "standardsymbols"},
       "Standard Symbols PS",
       {"StandardSymbolsPS.otf", "StandardSymbolsPS.otf", "StandardSymbolsPS.otf", "StandardSymbolsPS.otf"}},
      {{"zapfdingbats", "itczapfdingbats", "dingbats"},
       "D050000L",
       {"D050000L.otf", "D050000L.otf", "D050000L.otf", "D050000L.otf"}},
  };
  return rows;
}

const std::array<std::string_view, 3> kLinuxFontDirs{
    "/usr/share/fonts/truetype/liberation2",
    "/usr/share/fonts/truetype/liberation",
    "/usr/share/fonts/opentype/urw-base35",
};

// Besides path separators and "..", an empty name and one holding a NUL are refused; a NUL would
// end the path early where the system reads it as a C string. The test for ".." is on the whole
// text, so "a..b.ttf" is refused too.
bool is_safe_file_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  return name.find('\0') == std::string_view::npos;
}

// The whole file when it is a regular file of at most kMaxFontFileBytes.
std::optional<Bytes> read_font_file(const std::filesystem::path& path) {
  // The error_code overloads report a missing or unreadable path here instead of throwing, which
  // lets a search pass over it. Testing for a regular file before opening keeps folders and pipes
  // out, and the size is checked before memory is taken for it.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFontFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken yields fewer bytes and is refused rather than
  // returned with a tail of zeros.
  if (static_cast<std::size_t>(in.gcount()) != bytes.size()) return std::nullopt;
  return bytes;
}

// Reads the first four bytes, so the caller checks the length first, as usable_font does. Other
// version tags, such as "true", are not accepted.
bool has_sfnt_version(ByteView b) {
  std::uint32_t v = u32(b, 0);
  return v == 0x00010000 || v == 0x4F54544F;  // TrueType outlines, "OTTO"
}

// What a font file gives: the bytes of an sfnt, face `index` of a
// collection, or none.
std::optional<Bytes> usable_font(Bytes bytes, std::uint32_t index) {
  // Twelve bytes are just the sfnt header without a single table record.
  if (bytes.size() <= 12) return std::nullopt;
  // A standalone font holds one face, so `index` plays no part here.
  if (has_sfnt_version(bytes)) return bytes;
  if (u32(bytes, 0) == 0x74746366) return font_from_collection(bytes, index);  // "ttcf"
  return std::nullopt;
}

// Changes only A to Z, whatever the locale; bytes of UTF-8 sequences pass through as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_alnum_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The family key of a lower-cased name: the style words removed, then all
// but ASCII letters and digits.
std::string family_key(std::string lower) {
  // Order matters: a compound word stands before its parts. Were "bold" removed first, "semibold"
  // would leave "semi" in the key. The short words go wherever they occur, not just at the end, so
  // table keys must be written without them.
  static constexpr std::array<std::string_view, 16> kWords{
      "bolditalic", "boldoblique", "semibold", "demibold", "bold", "italic", "oblique", "regular",
      "black",      "heavy",       "light",    "medium",   "condensed", "mt", "ms", "ps"};
  for (std::string_view word : kWords) {
    // The search resumes at the cut, so a word that occurs several times is removed each time.
    for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at)) {
      lower.erase(at, word.size());
    }
  }
  // Separators go last. "arial-bolditalicmt" becomes "arial-mt", then "arial-", and here "arial".
  std::string key;
  for (char c : lower)
    if (is_alnum_ascii(c)) key += c;
  return key;
}

// The result points into the global table and needs no owner; null sends find_by_name straight to
// the Linux layer.
const SystemFontFamily* family_of(std::string_view key) {
  for (const auto& family : SYSTEM_FONT_FAMILIES) {
    if (std::find(family.keys.begin(), family.keys.end(), key) != family.keys.end()) return &family;
  }
  return nullptr;
}

// An empty folder list switches its layer off.
std::optional<Bytes> load_from(std::string_view file, const std::vector<std::string>& dirs) {
  return dirs.empty() ? std::nullopt : load_font_from_dirs(file, dirs);
}

// `family` is the name fontconfig is asked for, `key` the reduced form the answer must have.
// Reducing the answer's names the same way makes spacing, case and style words irrelevant: "Nimbus
// Mono PS" and "nimbusmono" agree. One matching name among those the face carries is enough.
std::optional<Bytes> from_fontconfig(std::string_view family, std::string_view key, FontStyle style,
                                     const std::vector<std::string>& dirs) {
  auto match = fontconfig::match_family(family, style, dirs);
  if (!match) return std::nullopt;
  // fontconfig always offers some font; only the family asked for will do.
  bool same_family = std::any_of(match->families.begin(), match->families.end(),
                                 [&](const std::string& f) { return family_key(lower_ascii(f)) == key; });
  if (!same_family) return std::nullopt;
  auto bytes = read_font_file(match->file);
  if (!bytes) return std::nullopt;
  // The file may be a collection, so the face fontconfig picked has to be passed on; face 0 could
  // be another family.
  return usable_font(std::move(*bytes), match->face_index);
}

// After the family table finds nothing: Debian's stand-in files, then
// fontconfig for the family itself and for the stand-ins' families.
std::optional<Bytes> linux_layer(const FontNameKey& name, const SystemFontLocations& where) {
  // Rows are collected once in table order because both the file search and the fontconfig search
  // walk them.
  std::vector<const LinuxAlias*> rows;
  for (const auto& row : linux_aliases()) {
    if (std::find(row.keys.begin(), row.keys.end(), name.key) != row.keys.end()) rows.push_back(&row);
  }
  auto styled = static_cast<std::size_t>(name.style);
  // Each row is exhausted before the next: its file for the style, then its regular file. For bold
  // "helvetica" that means NimbusSans-Bold.otf, NimbusSans-Regular.otf, and only then
  // LiberationSans-Bold.ttf.
  for (const auto* row : rows) {
    if (auto found = load_from(row->files[styled], where.linux_dirs)) return found;
    if (auto found = load_from(row->files[0], where.linux_dirs)) return found;
  }
  if (!where.use_fontconfig) return std::nullopt;
  if (auto found = from_fontconfig(name.key, name.key, name.style, where.fontconfig_dirs)) return found;
  for (const auto* row : rows) {
    std::string family(row->family);
    if (auto found = from_fontconfig(family, family_key(lower_ascii(family)), name.style, where.fontconfig_dirs))
      return found;
  }
  return std::nullopt;
}

// `may_fall_back`: the calibri and cambria fallbacks name table families
// that have none, so one level ends the recursion.
std::optional<Bytes> find_by_name(std::string_view pdf_name, const SystemFontLocations& where, bool may_fall_back) {
  auto name = normalize_font_name(pdf_name);
  if (!name) return std::nullopt;
  const bool bold = name->style == FontStyle::Bold || name->style == FontStyle::BoldItalic;
  const bool italic = name->style == FontStyle::Italic || name->style == FontStyle::BoldItalic;

  if (const SystemFontFamily* family = family_of(name->key)) {
    // The style's own file first, then the regular file of the same family: a plain face of the
    // right family is preferred to a styled face of another one.
    if (auto found = load_from(family->style_file_names[static_cast<std::size_t>(name->style)], where.dirs))
      return found;
    if (auto found = load_from(family->style_file_names[0], where.dirs)) return found;
    if (may_fall_back) {
      static constexpr std::array<std::string_view, 4> kArial{"ArialMT", "Arial-BoldMT", "Arial-ItalicMT",
                                                              "Arial-BoldItalicMT"};
      static constexpr std::array<std::string_view, 4> kTimes{"Times-Roman", "Times-Bold", "Times-Italic",
                                                              "Times-BoldItalic"};
      // Same numbering as FontStyle, and as the order of both arrays above. "Calibri-BoldItalic"
      // gives 1 + 2 = 3, hence "Arial-BoldItalicMT", whose lookup starts at arialbi.ttf.
      std::size_t pick = (bold ? 1 : 0) + (italic ? 2 : 0);
      // The substitute's result is final, found or not. The nested call goes through the Linux
      // layer under the key "arial", so that layer is not asked for "calibri" itself.
      if (name->key == "calibri") return find_by_name(kArial[pick], where, false);
      if (name->key == "cambria") return find_by_name(kTimes[pick], where, false);
    }
  }
  // Reached by names outside the family table and by table families whose files are not installed.
  return linux_layer(*name, where);
}

}  // namespace

std::optional<FontNameKey> normalize_font_name(std::string_view pdf_name) {
  // Drops a subset tag: "ABCDEF+Arial" becomes "Arial". Only the position of the first '+' is
  // tested, not that the six characters are capitals. With nothing after the '+', the name is
  // empty and the next line refuses it.
  if (pdf_name.size() > 6 && pdf_name.find('+') == 6) pdf_name.remove_prefix(7);
  if (pdf_name.empty()) return std::nullopt;
  std::string lower = lower_ascii(pdf_name);
  auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
  // Black and heavy faces count as bold. Light, medium and condensed are removed from the key but
  // leave no trace in the style.
  bool bold = has("bold") || has("black") || has("heavy") || has("semibold") || has("demibold");
  bool italic = has("italic") || has("oblique");
  FontNameKey out;
  // Depends on the enumerator values: bold is 1, italic 2, both 3. "TimesNewRomanPS-BoldItalicMT"
  // gives BoldItalic and the key "timesnewroman". A name made up of style words alone still
  // returns a result, with an empty key.
  out.style = static_cast<FontStyle>((bold ? 1 : 0) + (italic ? 2 : 0));
  out.key = family_key(std::move(lower));
  return out;
}

// Rebuilds one face in two passes: the first checks each table record and adds up the size, the
// second copies the tables behind the face's directory and points the records at their new places.
// Table contents stay as they are.
std::optional<Bytes> font_from_collection(ByteView file, std::uint32_t index) {
  const std::size_t size = file.size();
  // Sixteen bytes hold the collection header with one face offset. The number of faces stands at
  // byte 8, and `index` must be below it.
  if (size < 16 || index >= u32(file, 8)) return std::nullopt;
  // Face offsets start at byte 12, four bytes each, so face 1 is read at byte 16.
  std::size_t entry = 12 + std::size_t{4} * index;
  if (!fits(size, entry, 4)) return std::nullopt;
  std::size_t start = u32(file, entry);
  if (!fits(size, start, 12)) return std::nullopt;
  std::size_t n = u16(file, start + 4);
  // Header plus 16 bytes per record, 44 for two tables. The count has 16 bits, so this cannot
  // overflow.
  std::size_t directory = 12 + 16 * n;
  if (!fits(size, start, directory)) return std::nullopt;

  // Records may share one table and the copy grows per record: bound the
  // total before copying anything.
  std::size_t total = directory;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t record = start + 12 + 16 * i;
    // Offsets in a collection count from the start of the whole file, not of the face, and are
    // therefore checked against the file size.
    std::size_t offset = u32(file, record + 8);
    std::size_t length = u32(file, record + 12);
    if (!fits(size, offset, length)) return std::nullopt;
    // Tables are padded to four bytes, so a length of 10 takes 12. The sum has to follow the
    // padding loop below, or the reserved size would be off.
    total += (length + 3) / 4 * 4;
    if (total > kMaxFontFileBytes) return std::nullopt;
  }
  Bytes out(file.begin() + static_cast<std::ptrdiff_t>(start),
            file.begin() + static_cast<std::ptrdiff_t>(start + directory));
  // The directory size is itself a multiple of four, so `total` is exactly the final size and the
  // inserts do not reallocate.
  out.reserve(total);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t record = 12 + 16 * i;
    // Read from the copied directory, where this record still holds its original offset; each
    // record is rewritten only in its own turn.
    std::size_t offset = u32(out, record + 8);
    std::size_t length = u32(out, record + 12);
    // The table will start at the current end of `out`, which the padding keeps on a four-byte
    // boundary. The limit on `total` keeps the value within 32 bits.
    auto at = static_cast<std::uint32_t>(out.size());
    out[record + 8] = static_cast<std::uint8_t>(at >> 24);
    out[record + 9] = static_cast<std::uint8_t>(at >> 16);
    out[record + 10] = static_cast<std::uint8_t>(at >> 8);
    out[record + 11] = static_cast<std::uint8_t>(at);
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
               file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    while (out.size() % 4 != 0) out.push_back(0);
  }
  return out;
}

std::optional<Bytes> load_font_from_dirs(std::string_view file_name, const std::vector<std::string>& dirs) {
  if (!is_safe_file_name(file_name)) return std::nullopt;
  // The name asked for stays in front, so an alias cannot win over it, even from an earlier
  // folder.
  std::vector<std::string_view> candidates{file_name};
  for (const auto& alias : FONT_FILE_ALIASES) {
    if (alias.file_name != file_name) continue;
    for (std::string_view also : alias.also_tried)
      if (!also.empty()) candidates.push_back(also);
  }
  for (std::string_view candidate : candidates) {
    for (const auto& dir : dirs) {
      auto bytes = read_font_file(dir + "/" + std::string(candidate));
      if (!bytes) continue;
      // A file that reads but is no usable font does not end the search; the same name is tried in
      // the next folder. Of a collection, face 0 is taken.
      if (auto font = usable_font(std::move(*bytes), 0)) return font;
    }
  }
  return std::nullopt;
}

SystemFontLocations default_system_font_locations() {
  SystemFontLocations where;
  where.dirs.assign(SYSTEM_FONT_DIRS.begin(), SYSTEM_FONT_DIRS.end());
  where.linux_dirs.assign(kLinuxFontDirs.begin(), kLinuxFontDirs.end());
  return where;
}

// fontconfig::faces_covering has already divided the characters among the faces; this loads each
// face's program and keeps the order. A face that cannot be loaded or has CFF outlines is left out
// together with the characters assigned to it.
std::vector<CoveringFace> find_faces_covering(std::u32string_view chars, std::string_view family, FontStyle style,
                                              const std::vector<std::string>& fontconfig_dirs) {
  std::vector<CoveringFace> faces;
  for (fontconfig::Covering& covering : fontconfig::faces_covering(chars, family, style, fontconfig_dirs)) {
    auto bytes = read_font_file(covering.face.file);
    auto program = bytes ? usable_font(std::move(*bytes), covering.face.face_index) : std::nullopt;
    // fontconfig calls an sfnt with CFF outlines in a collection "TrueType" too.
    if (!program || u32(*program, 0) == 0x4F54544F) continue;  // "OTTO"
    faces.push_back({std::move(*program), std::move(covering.chars)});
  }
  return faces;
}

std::optional<Bytes> find_system_font_by_name(std::string_view pdf_name) {
  return find_system_font_by_name(pdf_name, default_system_font_locations());
}

// Only this outer call permits the calibri and cambria substitution.
std::optional<Bytes> find_system_font_by_name(std::string_view pdf_name, const SystemFontLocations& where) {
  return find_by_name(pdf_name, where, true);
}

}  // namespace quira::fonts
