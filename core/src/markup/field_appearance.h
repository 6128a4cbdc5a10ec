// The normal appearance of a text or choice widget, built from the field's
// value so that every viewer, and flattening, shows what was typed: the
// background and border of /MK, then the text in Helvetica at the size and
// colour of the default appearance, aligned by /Q, on one line, wrapped for
// multi-line fields, one character a cell for comb fields, hidden behind
// asterisks for passwords. Check boxes and radio buttons keep their states.
#pragma once

#include <cstddef>
#include <string_view>

#include "pdf/document.h"

namespace quira::forms {

// Below this a box shows no text; what it had drawn is dropped.
inline constexpr double kMinAppearanceBox = 1;
// Characters of a value laid out; a longer value is cut there, as the
// appearance of a box on a page never shows more.
inline constexpr std::size_t kMaxAppearanceChars = 20'000;

// Gives the widget a new normal appearance showing the value. When
// Helvetica cannot show the value (or the widget has no usable /Rect), the
// old appearance is dropped instead, so that no viewer shows a stale value,
// and false is returned.
bool build_text_appearance(Document& doc, ObjectId widget, std::string_view value);

// For a form that asks viewers to build appearances (/NeedAppearances
// true): rebuilds the appearance of every valued text or choice widget that
// carries one, since it may show an older value. Returns how many.
std::size_t refresh_stale_appearances(Document& doc);

}  // namespace quira::forms
