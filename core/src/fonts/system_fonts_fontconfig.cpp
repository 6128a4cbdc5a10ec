#include "fonts/system_fonts_fontconfig.h"

#include <memory>

#include <fontconfig/fontconfig.h>

// fontconfig keeps part of its parsed configuration allocated for the life
// of the process; leak checking in sanitizer and fuzz builds must not count it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quira::fonts::fontconfig {

namespace {

struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

const FcChar8* fc_text(const std::string& s) { return reinterpret_cast<const FcChar8*>(s.c_str()); }

std::optional<Match> match_of(const FcPattern* found) {
  Match match;
  FcChar8* file = nullptr;
  if (FcPatternGetString(found, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  match.file = reinterpret_cast<const char*>(file);
  int index = 0;
  if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch && index > 0) {
    match.face_index = static_cast<std::uint32_t>(index) & 0xFFFFu;  // the high bits name variable instances
  }
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (name) match.families.emplace_back(reinterpret_cast<const char*>(name));
  }
  return match;
}

}  // namespace

std::optional<Match> match_family(std::string_view family, FontStyle style, const std::vector<std::string>& dirs) {
  ConfigPtr own;
  FcConfig* config = nullptr;  // null: fontconfig's current configuration
  if (dirs.empty()) {
    if (!FcInit()) return std::nullopt;
  } else {
    own.reset(FcConfigCreate());
    if (!own) return std::nullopt;
    for (const auto& dir : dirs) FcConfigAppFontAddDir(own.get(), fc_text(dir));
    config = own.get();
  }

  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  std::string family_text(family);
  bool bold = style == FontStyle::Bold || style == FontStyle::BoldItalic;
  bool italic = style == FontStyle::Italic || style == FontStyle::BoldItalic;
  FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family_text));
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());

  FcResult result = FcResultNoMatch;
  PatternPtr found(FcFontMatch(config, pattern.get(), &result));
  if (!found || result != FcResultMatch) return std::nullopt;

  return match_of(found.get());
}

std::optional<Match> match_language(std::string_view language) {
  if (!FcInit()) return std::nullopt;
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  const std::string language_text(language);
  FcPatternAddString(pattern.get(), FC_LANG, fc_text(language_text));
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternPtr found(FcFontMatch(nullptr, pattern.get(), &result));
  if (!found || result != FcResultMatch) return std::nullopt;
  // fontconfig always names some face; one without the language is no answer.
  FcLangSet* covered = nullptr;
  if (FcPatternGetLangSet(found.get(), FC_LANG, 0, &covered) != FcResultMatch || !covered ||
      FcLangSetHasLang(covered, fc_text(language_text)) != FcLangEqual)
    return std::nullopt;
  return match_of(found.get());
}

}  // namespace quira::fonts::fontconfig
