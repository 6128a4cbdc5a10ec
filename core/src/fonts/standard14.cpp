/*
 * Finds built-in metrics by exact font name, and separately guesses a style from words within a
 * name. Neither path uses the other, and both only read constant data.
 */
#include "fonts/standard14.h"

#include <algorithm>
#include <string>

namespace quira::fonts {

namespace {

// A subset tag is six bytes and "+"; the six bytes are not checked.
constexpr std::size_t kSubsetTagLength = 7;

bool contains_any(std::string_view name, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return name.find(w) != std::string_view::npos; });
}

}  // namespace

const FontMetrics* FontMetrics::for_standard_font(std::string_view name) {
  for (const auto& [font_name, metrics] : STANDARD_14)
    if (font_name == name) return metrics;
  return nullptr;
}

std::uint16_t FontMetrics::code_width(std::uint32_t code) const {
  // The lower bound is tested first because the unsigned subtraction would wrap for codes below
  // 32. Code 65 reads entry 33.
  if (code >= 32 && code - 32 < widths.size()) return widths[code - 32];
  return missing_width;
}

std::uint16_t FontMetrics::space_width() const { return widths.empty() ? missing_width : widths[0]; }

FontStyleHint FontStyleHint::from_base_font(std::string_view name) {
  // The plus must be at index 6: "ABCDEF+Arial-Bold" becomes "Arial-Bold", while a name with its
  // first plus elsewhere stays whole.
  if (name.find('+') == kSubsetTagLength - 1) name.remove_prefix(kSubsetTagLength);
  std::string lower(name);
  // Folds ASCII letters only, so the result doesn't depend on the locale; the word lists below
  // must be lower case to match.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  FontStyleHint hint;
  hint.bold = contains_any(lower, {"bold", "black", "heavy", "semibold", "demibold"});
  hint.italic = contains_any(lower, {"italic", "oblique"});
  hint.monospace = contains_any(lower, {"courier", "consolas", "menlo", "monaco", "mono", "andale",
                                        "lucida console", "cascadia", "dejavu sans mono", "liberation mono"});
  // Monospace wins over serif: a name holding both "mono" and "serif" leaves serif false.
  if (!hint.monospace)
    hint.serif = contains_any(lower, {"times", "serif", "georgia", "cambria", "garamond", "palatino", "bookman",
                                      "caslon", "didot", "baskerville", "constantia", "minion", "charter", "lora",
                                      "merriweather", "source serif", "liberation serif", "dejavu serif",
                                      "noto serif", "ptserif"});
  return hint;
}

}  // namespace quira::fonts
