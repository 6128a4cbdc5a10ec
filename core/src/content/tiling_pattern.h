// Limits of tiling-pattern expansion (the expansion itself is the
// interpreter's emit_tiling_pattern): how many tiles and display-list
// entries one painting operator may spend on a tiled fill or stroke.
#pragma once

#include <cstdint>

namespace quira::graphics {

// Tiles one painting operator lays, padding rows and columns counted: a
// letter page of 2-point dots needs about 122,000.
inline constexpr std::uint64_t kMaxTilesPerPaint = 262'144;
// Entries one tiled paint may add (tiles times the cell's entries, with a
// clip bracket per tile where the cell reaches past its box): about 130 MB
// of display list at the most.
inline constexpr std::uint64_t kMaxTiledEntries = 262'144;

}  // namespace quira::graphics
