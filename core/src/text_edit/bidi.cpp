/*
 * Cuts UTF-8 text into clusters, each marked left-to-right or not by its first character, then
 * gathers neighbours with the same mark into runs and writes the runs from last to first. has_rtl
 * decides first whether any of this happens. The clusters hold byte offsets, not copies, so they
 * mean something only together with the text they were cut from.
 */
#include "text_edit/bidi.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "pdf/text_string.h"

namespace quira::text_edit {

namespace {

struct Range {
  char32_t lo, hi;
};

// The Arabic digits U+0660-U+0669 and U+06F0-U+06F9 fall in the first range and also in
// kLeftToRight. A text of such digits alone therefore passes has_rtl, yet its digits stay in typed
// order.
constexpr std::array<Range, 5> kRightToLeft = {{
    {0x0590, 0x08FF},
    {0xFB1D, 0xFDFF},
    {0xFE70, 0xFEFF},
    {0x10800, 0x10FFF},
    {0x1E800, 0x1EEFF},
}};

// The gaps matter: U+05BE, for one, is punctuation and not a mark, so it has to start a cluster of
// its own.
constexpr std::array<Range, 16> kCombining = {{
    {0x0300, 0x036F}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06ED},
    {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x08D3, 0x08FF}, {0xFB1E, 0xFB1E},
    {0xFE20, 0xFE2F},
}};

constexpr std::array<Range, 6> kLeftToRight = {{
    {0x0030, 0x0039},
    {0x0041, 0x005A},
    {0x0061, 0x007A},
    {0x00C0, 0x024F},
    {0x0660, 0x0669},
    {0x06F0, 0x06F9},
}};

constexpr std::array<std::pair<char32_t, char32_t>, 6> kMirrored = {{
    {U'(', U')'},
    {U'<', U'>'},
    {U'[', U']'},
    {U'{', U'}'},
    {0x00AB, 0x00BB},
    {0x2039, 0x203A},
}};

constexpr bool in(std::span<const Range> ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(), [c](const Range& r) { return c >= r.lo && c <= r.hi; });
}

std::optional<char32_t> mirror_of(char32_t c) {
  for (const auto& [open, close] : kMirrored) {
    if (c == open) return close;
    if (c == close) return open;
  }
  return std::nullopt;
}

// A cluster as a byte range of the text, with its first character (none
// for a byte that is not UTF-8) and its length in bytes.
struct Cluster {
  // Half-open byte range; end moves on as marks join the cluster.
  std::size_t start = 0, end = 0;
  std::optional<char32_t> first;
  // Bytes taken by the first character alone, so that a mirrored character can replace it and the
  // marks behind it are kept.
  std::size_t first_length = 1;
  bool ltr = false;
};

std::vector<Cluster> clusters_of(std::string_view text) {
  std::vector<Cluster> clusters;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    const bool mark = c.value && in(kCombining, *c.value);
    // A mark at the very start of the text has nothing to join and opens a cluster itself.
    if (mark && !clusters.empty()) {
      clusters.back().end = i + c.length;
    } else {
      clusters.push_back({i, i + c.length, c.value, c.length, c.value && in(kLeftToRight, *c.value)});
    }
    i += c.length;
  }
  return clusters;
}

void append_reversed_cluster(std::string& out, std::string_view text, const Cluster& cluster) {
  const auto mirrored = cluster.first ? mirror_of(*cluster.first) : std::nullopt;
  if (!mirrored) {
    // Copied whole, since reversing the bytes or the marks within a cluster would break the
    // character.
    out.append(text.substr(cluster.start, cluster.end - cluster.start));
    return;
  }
  append_utf8(out, *mirrored);
  out.append(text.substr(cluster.start + cluster.first_length, cluster.end - cluster.start - cluster.first_length));
}

}  // namespace

bool has_rtl(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    if (c.value && in(kRightToLeft, *c.value)) return true;
    i += c.length;
  }
  return false;
}

std::string bidi_logical_to_visual(std::string_view text) {
  // The steps below treat the text as a right-to-left paragraph, so without this return plain "ab
  // cd" would come out as "cd ab".
  if (!has_rtl(text)) return std::string(text);
  const std::vector<Cluster> clusters = clusters_of(text);
  std::string out;
  out.reserve(text.size());
  // Runs from the last to the first: left-to-right runs as they are, the
  // others cluster by cluster from their end.
  std::size_t run_end = clusters.size();
  // Clusters from run_end on are already written. For alef, bet, space, 1, 2 the first pass writes
  // "12", the second the space, bet and alef.
  while (run_end > 0) {
    std::size_t run_start = run_end - 1;
    while (run_start > 0 && clusters[run_start - 1].ltr == clusters[run_end - 1].ltr) --run_start;
    if (clusters[run_start].ltr) {
      out.append(text.substr(clusters[run_start].start, clusters[run_end - 1].end - clusters[run_start].start));
    } else {
      // k stays one above the index in use, so the unsigned count can stop at run_start 0 without
      // wrapping.
      for (std::size_t k = run_end; k > run_start; --k) append_reversed_cluster(out, text, clusters[k - 1]);
    }
    run_end = run_start;
  }
  return out;
}

}  // namespace quira::text_edit
