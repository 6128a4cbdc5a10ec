/*
 * Asks fontconfig which installed faces fit a family, a set of characters or a language, and
 * answers with file paths, face indices and family names rather than font data. Each query fills a
 * pattern, lets the configuration's rules and the defaults complete it, and only then matches or
 * sorts. Queries that take folders run on a private configuration when folders are given,
 * otherwise on the machine's. fontconfig tends to offer its nearest font, so faces_covering and
 * match_language check the answer themselves, while match_family returns it unchecked for its
 * caller to compare.
 */
#include "fonts/system_fonts_fontconfig.h"

#include <memory>
#include <string>

#include <fontconfig/fontconfig.h>

// fontconfig keeps part of its parsed configuration allocated for the life
// of the process; leak checking in sanitizer and fuzz builds must not count it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quira::fonts::fontconfig {

namespace {

// Used only for configurations created here. The machine's configuration is passed as a null
// pointer and never owned, so it is not destroyed.
struct ConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

// Borrows the string's buffer, so the string must outlive the call that reads the pointer.
const FcChar8* fc_text(const std::string& s) { return reinterpret_cast<const FcChar8*>(s.c_str()); }

// Copies everything out of the pattern, whose strings are freed with it, so the result can outlive
// `found`. Without a file path there is no match.
std::optional<Match> match_of(const FcPattern* found) {
  Match match;
  FcChar8* file = nullptr;
  if (FcPatternGetString(found, FC_FILE, 0, &file) != FcResultMatch || !file) return std::nullopt;
  match.file = reinterpret_cast<const char*>(file);
  int index = 0;
  if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch && index > 0) {
    // The low 16 bits are the face within the file: 0x00020001 gives face 1.
    match.face_index = static_cast<std::uint32_t>(index) & 0xFFFFu;  // the high bits name variable instances
  }
  FcChar8* name = nullptr;
  // A face may carry several family names, for example in different languages; all are kept so
  // that a caller can compare each of them.
  for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (name) match.families.emplace_back(reinterpret_cast<const char*>(name));
  }
  return match;
}

// Destroying the set also frees the patterns in it, so its fonts are borrowed and not wrapped in
// PatternPtr.
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct CharSetDeleter {
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};

// The configuration to ask: the machine's (null, after FcInit) when `dirs`
// is empty, else a fresh one over only those folders, owned by `own`.
std::optional<FcConfig*> config_for(const std::vector<std::string>& dirs, ConfigPtr& own) {
  // Two levels of absence: an empty optional means failure, a contained null means the machine's
  // configuration.
  if (dirs.empty()) return FcInit() ? std::optional<FcConfig*>(nullptr) : std::nullopt;
  own.reset(FcConfigCreate());
  if (!own) return std::nullopt;
  for (const auto& dir : dirs) FcConfigAppFontAddDir(own.get(), fc_text(dir));
  // Borrowed from `own`, which the caller must keep until its last query is done.
  return own.get();
}

// These are preferences for ranking, not filters: a family without a bold face can still be
// returned for a bold request.
void add_style(FcPattern* pattern, FontStyle style) {
  const bool bold = style == FontStyle::Bold || style == FontStyle::BoldItalic;
  const bool italic = style == FontStyle::Italic || style == FontStyle::BoldItalic;
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
}

bool is_truetype_format(const FcPattern* font) {
  FcChar8* format = nullptr;
  return FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch && format &&
         std::string_view(reinterpret_cast<const char*>(format)) == "TrueType";
}

// Ignores case but not spaces, unlike the key comparison in system_fonts.cpp: "timesnewroman" does
// not name "Times New Roman" here.
bool names_family(const FcPattern* font, std::string_view family) {
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (name && FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(std::string(family).c_str())) == 0)
      return true;
  return false;
}

// The characters of `left` that the font shows, moved from `left` into a
// new entry of `out`; nothing when it shows none or is no TrueType face.
void take_covered(const FcPattern* font, std::u32string& left, std::vector<Covering>& out) {
  // Points into the font's pattern and must not be destroyed here.
  FcCharSet* covered = nullptr;
  if (!is_truetype_format(font) || FcPatternGetCharSet(font, FC_CHARSET, 0, &covered) != FcResultMatch) return;
  std::u32string taken, rest;
  for (char32_t c : left) (FcCharSetHasChar(covered, c) ? taken : rest).push_back(c);
  if (taken.empty()) return;
  auto match = match_of(font);
  if (!match) return;
  out.push_back({std::move(*match), std::move(taken)});
  // Shortened only once the entry is stored. After any earlier return `left` is unchanged, and its
  // characters remain for the next face.
  left = std::move(rest);
}

// Null when the pattern cannot be created; callers test for it. An empty family or null `chars`
// leaves that property out of the request.
PatternPtr prepared_pattern(FcConfig* config, std::string_view family, FontStyle style, const FcCharSet* chars) {
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return pattern;
  const std::string family_text(family);
  if (!family_text.empty()) FcPatternAddString(pattern.get(), FC_FAMILY, fc_text(family_text));
  add_style(pattern.get(), style);
  if (chars) FcPatternAddCharSet(pattern.get(), FC_CHARSET, chars);
  // Both substitutions must run before matching or sorting, the configuration's rules first and
  // the defaults for what is still unset after them.
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

}  // namespace

// Gives each character to the first face that shows it. For "Aα漢" and a family with Latin and
// Greek only, the first entry gets "Aα" and only "漢" goes into the sorted search.
std::vector<Covering> faces_covering(std::u32string_view chars, std::string_view family, FontStyle style,
                                     const std::vector<std::string>& dirs) {
  std::vector<Covering> out;
  // Declared before the patterns and font sets, so the configuration is destroyed after them.
  ConfigPtr own;
  const std::optional<FcConfig*> config = config_for(dirs, own);
  if (!config || chars.empty()) return out;
  std::u32string left(chars);
  // The family asked for first, for what it has: fontconfig ranks coverage
  // above the family, and would draw Greek in a CJK face that has it.
  if (!family.empty()) {
    const PatternPtr pattern = prepared_pattern(*config, family, style, nullptr);
    FcResult result = FcResultNoMatch;
    const PatternPtr found(pattern ? FcFontMatch(*config, pattern.get(), &result) : nullptr);
    if (found && result == FcResultMatch && names_family(found.get(), family)) take_covered(found.get(), left, out);
  }
  std::unique_ptr<FcCharSet, CharSetDeleter> wanted(FcCharSetCreate());
  if (!wanted || left.empty()) return out;
  // Holds just the characters still left, so ranking is not swayed by those the family already
  // shows.
  for (char32_t c : left) FcCharSetAddChar(wanted.get(), c);
  const PatternPtr pattern = prepared_pattern(*config, {}, style, wanted.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
      pattern ? FcFontSort(*config, pattern.get(), FcTrue, nullptr, &result) : nullptr);
  if (!sorted) return out;
  // Best-ranked faces come first. The limit also counts the family's entry, if one was added
  // above.
  for (int i = 0; i < sorted->nfont && !left.empty() && out.size() < kMaxCoveringFaces; ++i)
    take_covered(sorted->fonts[i], left, out);
  return out;
}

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
  // The match is a new pattern owned here, and match_of copies from it before it is freed.
  PatternPtr found(FcFontMatch(config, pattern.get(), &result));
  if (!found || result != FcResultMatch) return std::nullopt;

  return match_of(found.get());
}

// Takes a language tag such as "ja" and asks the machine's configuration only, with no family or
// style.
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
  // Only an exact hit counts: a face that has the language just for another territory is refused
  // as well.
  if (FcPatternGetLangSet(found.get(), FC_LANG, 0, &covered) != FcResultMatch || !covered ||
      FcLangSetHasLang(covered, fc_text(language_text)) != FcLangEqual)
    return std::nullopt;
  return match_of(found.get());
}

}  // namespace quira::fonts::fontconfig
