// Finding installed font files: by file name in a list of folders (with the
// macOS names of common Windows files and the first font of a collection),
// and by PDF font name through a fixed family table. On Linux a second layer
// follows when that finds nothing: Debian's metric-compatible files, then
// fontconfig. Nothing is cached; parsing the bytes is the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/object.h"

namespace quira::fonts {

// Largest font file read: the biggest installed CJK collections are well
// under this; a larger file (or rebuilt collection font) is passed over.
inline constexpr std::size_t kMaxFontFileBytes = std::size_t{256} << 20;

struct FontFileAlias {
  std::string_view file_name;
  std::array<std::string_view, 2> also_tried;  // empty entries end the list
};
extern const std::array<FontFileAlias, 29> FONT_FILE_ALIASES;

extern const std::array<std::string_view, 11> SYSTEM_FONT_DIRS;

enum class FontStyle : std::uint8_t { Regular = 0, Bold = 1, Italic = 2, BoldItalic = 3 };

struct SystemFontFamily {
  std::vector<std::string_view> keys;
  std::array<std::string_view, 4> style_file_names;  // by FontStyle
};
extern const std::vector<SystemFontFamily> SYSTEM_FONT_FAMILIES;

// The normalised family key and style of a PDF font name; none for an empty
// name or one that is only a subset tag.
struct FontNameKey {
  std::string key;
  FontStyle style = FontStyle::Regular;
};
std::optional<FontNameKey> normalize_font_name(std::string_view pdf_name);

// The first usable font file of the name (or its aliases) in the folders.
// A name holding '/', '\' or ".." is refused: it never becomes a path.
std::optional<Bytes> load_font_from_dirs(std::string_view file_name, const std::vector<std::string>& dirs);

// Face `index` of a TrueType collection as a standalone sfnt file; none for a
// damaged collection or one whose rebuilt face exceeds kMaxFontFileBytes.
std::optional<Bytes> font_from_collection(ByteView file, std::uint32_t index = 0);

// Where the name lookup searches. Tests give their own folders.
struct SystemFontLocations {
  std::vector<std::string> dirs;        // the family table's folders
  std::vector<std::string> linux_dirs;  // folders of the metric-compatible files
  bool use_fontconfig = true;
  // Empty: the machine's fontconfig configuration; else a configuration that
  // knows only the fonts of these folders.
  std::vector<std::string> fontconfig_dirs;
};
// SYSTEM_FONT_DIRS, Debian's Liberation and URW folders, machine fontconfig.
SystemFontLocations default_system_font_locations();

// Installed faces in TrueType form that show the characters, found through
// fontconfig: the family asked for first when it has them (a face of the
// style of the text it stands beside), then the faces fontconfig ranks
// best for the rest. Each comes with the characters it is to show; a
// character no face shows is in none. `fontconfig_dirs` as in
// SystemFontLocations.
struct CoveringFace {
  Bytes program;
  std::u32string chars;
};
std::vector<CoveringFace> find_faces_covering(std::u32string_view chars, std::string_view family, FontStyle style,
                                              const std::vector<std::string>& fontconfig_dirs);

std::optional<Bytes> find_system_font_by_name(std::string_view pdf_name);
std::optional<Bytes> find_system_font_by_name(std::string_view pdf_name, const SystemFontLocations& where);

}  // namespace quira::fonts
