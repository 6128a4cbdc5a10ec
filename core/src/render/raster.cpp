#include "render/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "content/path.h"

namespace quira::raster {

namespace {

// Saturating float-to-int32 conversion; NaN gives 0.
std::int32_t sat_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// A key whose signed order is the IEEE total order of doubles.
std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

struct Crossing {
  std::int64_t key;  // total order of x
  std::uint32_t seq;  // position in the active list, which breaks ties
  std::uint32_t edge;
  double x;
  std::int32_t winding;
};

bool crossing_less(const Crossing& a, const Crossing& b) {
  return a.key < b.key || (a.key == b.key && a.seq < b.seq);
}

// Sorting by (x, active position) is the stable sort by x of the crossings
// taken in active-list order. Edges that stay active move little from one
// sample to the next, so they are re-sorted by insertion (a hostile order
// falls back to an n log n sort); edges that just became active are sorted
// on their own and merged in.
void sort_range(std::vector<Crossing>& c, std::size_t first, std::size_t last) {
  std::size_t budget = 8 * (last - first) + 64;
  for (std::size_t i = first + 1; i < last; ++i) {
    if (!crossing_less(c[i], c[i - 1])) continue;
    Crossing v = c[i];
    std::size_t j = i;
    while (j > first && crossing_less(v, c[j - 1])) {
      c[j] = c[j - 1];
      --j;
      if (--budget == 0) {
        c[j] = v;
        std::sort(c.begin() + first, c.begin() + last, crossing_less);
        return;
      }
    }
    c[j] = v;
  }
}

void sort_crossings(std::vector<Crossing>& c, std::size_t old_count, std::vector<Crossing>& scratch) {
  sort_range(c, 0, old_count);
  if (old_count == c.size()) return;
  std::sort(c.begin() + old_count, c.end(), crossing_less);
  if (old_count == 0) return;
  scratch.resize(c.size());
  std::merge(c.begin(), c.begin() + old_count, c.begin() + old_count, c.end(), scratch.begin(), crossing_less);
  c.swap(scratch);
}

using KeyedEdge = std::pair<std::int64_t, std::uint32_t>;

// The edges that reach into rows [top, top + rows), in the stable order of
// y_top, as (total-order key, index) pairs. An edge wholly above or below
// is never sampled, and leaving it out keeps millions of them off the
// canvas from costing a sort. Many edges are first counted into one bucket
// per mask row (a monotone key, so buckets are already in order), then each
// small bucket is sorted.
std::vector<KeyedEdge> sort_by_top(const std::vector<Edge>& edges, std::int32_t top, std::uint32_t rows) {
  const double first_row = top, past_last_row = static_cast<double>(top) + rows;
  auto reaches = [&](const Edge& e) { return e.y_bottom > first_row && e.y_top < past_last_row; };
  std::vector<KeyedEdge> keyed;
  if (edges.size() <= 64) {
    keyed.reserve(edges.size());
    for (std::uint32_t i = 0; i < edges.size(); ++i)
      if (reaches(edges[i])) keyed.push_back({total_order_key(edges[i].y_top), i});
    std::sort(keyed.begin(), keyed.end());
    return keyed;
  }
  auto bucket = [&](double y) -> std::uint32_t {
    double r = std::floor(y) - top;
    if (!(r > 0)) return 0;
    return r >= rows ? rows : static_cast<std::uint32_t>(r);
  };
  std::vector<std::uint32_t> start(std::size_t{rows} + 2, 0);
  for (const Edge& e : edges)
    if (reaches(e)) ++start[bucket(e.y_top) + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  keyed.resize(start.back());
  std::vector<std::uint32_t> fill_at(start.begin(), start.end() - 1);
  for (std::uint32_t i = 0; i < edges.size(); ++i)
    if (reaches(edges[i])) keyed[fill_at[bucket(edges[i].y_top)]++] = {total_order_key(edges[i].y_top), i};
  for (std::size_t b = 0; b + 1 < start.size(); ++b)
    if (start[b + 1] - start[b] > 1) std::sort(keyed.begin() + start[b], keyed.begin() + start[b + 1]);
  return keyed;
}

// The pixel rectangle of a fill and its sub-scanlines per row.
struct FillArea {
  std::int32_t left, top, right, bottom;
  std::uint32_t w, h;
  int sub_rows;
};

// The pixel rectangle and sub-scanline count of a fill, or none when it
// covers nothing or passes the work limits.
std::optional<FillArea> fill_area(const EdgeList& list, ClipRect clip, bool anti_alias) {
  if (list.edges.empty()) return std::nullopt;
  FillArea a{};
  a.left = std::max(sat_i32(std::floor(list.min_x)), clip.left);
  a.top = std::max(sat_i32(std::floor(list.min_y)), clip.top);
  a.right = std::min(sat_i32(std::ceil(list.max_x) + 1), clip.right);
  a.bottom = std::min(sat_i32(std::ceil(list.max_y) + 1), clip.bottom);
  if (a.right <= a.left || a.bottom <= a.top) return std::nullopt;
  a.w = static_cast<std::uint32_t>(std::int64_t{a.right} - a.left);
  a.h = static_cast<std::uint32_t>(std::int64_t{a.bottom} - a.top);
  if (std::uint64_t{a.w} * a.h > kMaxMaskPixels) return std::nullopt;
  a.sub_rows = 1;
  if (anti_alias) a.sub_rows = (list.max_x - list.min_x < 6 || list.max_y - list.min_y < 6) ? 16 : 4;
  // Work bound: the crossings every edge adds while it is sampled.
  const bool whole = list.work_bottom > list.work_top;
  const double count_top = whole ? list.work_top : a.top, count_bottom = whole ? list.work_bottom : a.bottom;
  double rows_spanned = 0;
  for (const Edge& e : list.edges) {
    double lo = std::max(e.y_top, count_top);
    double hi = std::min(e.y_bottom, count_bottom);
    if (hi > lo) rows_spanned += hi - lo + 1;
  }
  const double crossings = rows_spanned * a.sub_rows;
  if (crossings > static_cast<double>(kMaxFillCrossings)) return std::nullopt;
  const double sort_cost = static_cast<double>(std::bit_width(list.edges.size()));
  const double samples = (count_bottom - count_top) * static_cast<double>(a.w) * a.sub_rows;
  const double allowed = static_cast<double>(kFillWorkFree) + static_cast<double>(kFillWorkPerSample) * samples;
  if (crossings * sort_cost > allowed) return std::nullopt;
  return a;
}

// The coverage byte of a summed sample value.
inline std::uint8_t coverage_byte(float v, bool anti_alias) {
  if (!anti_alias) return v >= 0.5f ? 255 : 0;
  const float scaled = std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f;
  return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

// Scans the area row by row. For each row with coverage, `out.row(r)` comes
// first and gives the row's W-byte buffer; the row's bytes then arrive
// either written into that buffer or as `out.fill(r, begin, end, value)`
// stretches in column order; `out.done(r, first, last)` follows for a row
// whose bytes [first, last) hold every non-zero value. A row equal to the
// one above it comes as `out.repeat(r, first, last)` alone. Partial pixels are
// added to `partial`; whole pixels of a span only mark its ends in `cover`,
// whose running sum gives their coverage, so a long span costs two
// additions per sample. Rows with few marked columns are read at those
// columns only (the running sum is constant between them), which gives the
// same floats as reading every column.
template <class Out>
bool scan(const std::vector<Edge>& edges, const FillArea& a, bool even_odd, bool anti_alias, Out& out) {
  const std::int32_t left = a.left, top = a.top, right = a.right;
  const std::uint32_t W = a.w, H = a.h;
  const int S = a.sub_rows;
  const float weight = 1.0f / static_cast<float>(S);
  const std::vector<KeyedEdge> order = sort_by_top(edges, top, H);

  std::vector<float> acc(std::size_t{W} * 2 + 1, 0.0f);
  float* const partial = acc.data();
  float* const cover = acc.data() + W;  // W + 1 entries
  std::vector<Crossing> active;  // kept sorted by x between samples
  std::vector<Crossing> merge_scratch;
  // Columns marked in the current row while they stay few; past the limit
  // the row is read in full.
  const std::size_t sparse_limit = W / 16;
  std::vector<std::uint32_t> marked;
  marked.reserve(std::min<std::size_t>(sparse_limit, 1024) + 1);
  bool dense = false;
  std::size_t pending = 0;
  std::uint32_t next_seq = 0;
  bool any_touched = false;

  auto mark = [&](std::uint32_t col) {
    if (dense) return;
    if (!marked.empty() && marked.back() == col) return;
    if (marked.size() >= sparse_limit) {
      dense = true;
      return;
    }
    marked.push_back(col);
  };

  // The previous row: whether its samples all met the same edges, and the
  // columns done() was given (first == last when it was not called).
  bool previous_steady = false;
  std::uint32_t previous_first = 0, previous_last = 0;

  for (std::uint32_t r = 0; r < H; ++r) {
    // A row whose samples meet the same vertical edges as every sample of
    // the row above gets the same floats, hence the same bytes.
    if (previous_steady && active.size() >= 2) {
      const double y_last = (static_cast<double>(top) + r) + (S - 0.5) / S;
      bool same = pending == order.size() || edges[order[pending].second].y_top > y_last;
      for (std::size_t i = 0; same && i < active.size(); ++i) {
        const Edge& e = edges[active[i].edge];
        same = e.y_bottom > y_last && e.dx_dy == 0;
      }
      if (same) {
        if (previous_first < previous_last) out.repeat(r, previous_first, previous_last);
        continue;
      }
    }
    previous_steady = false;
    bool steady = true;
    bool touched = false;
    std::uint32_t lo_col = W, hi_col = 0;
    marked.clear();
    dense = false;
    for (int s = 0; s < S; ++s) {
      const double y = (static_cast<double>(top) + r) + (s + 0.5) / S;
      // Drop finished edges (the survivors stay sorted), then append the
      // edges that start by this sample, in their y order.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < active.size(); ++i)
        if (edges[active[i].edge].y_bottom > y) active[kept++] = active[i];
      if (s > 0 && kept != active.size()) steady = false;
      active.resize(kept);
      while (pending < order.size() && edges[order[pending].second].y_top <= y) {
        const std::uint32_t ei = order[pending++].second;
        const std::uint32_t seq = next_seq++;
        if (s > 0) steady = false;
        if (edges[ei].y_bottom > y) active.push_back({0, seq, ei, 0, edges[ei].winding});
      }
      if (active.size() < 2) continue;
      for (Crossing& c : active) {
        const Edge& e = edges[c.edge];
        c.x = e.x_top + (y - e.y_top) * e.dx_dy;
        c.key = total_order_key(c.x);
      }
      sort_crossings(active, kept, merge_scratch);

      auto add_span = [&](double xl, double xr) {
        xl = std::max(xl, static_cast<double>(left));
        xr = std::min(xr, static_cast<double>(right));
        if (!(xr > xl)) return;  // also drops NaN crossings
        touched = true;
        const double l = xl - left, rr = xr - left;
        const auto i = static_cast<std::uint32_t>(std::floor(l));
        const auto j = static_cast<std::uint32_t>(std::floor(rr));
        lo_col = std::min(lo_col, i);
        hi_col = std::max(hi_col, std::min(j + 1, W));
        if (i == j) {
          if (i < W) {
            partial[i] += static_cast<float>((rr - l) * weight);
            mark(i);
          }
          return;
        }
        if (i < W) {
          partial[i] += static_cast<float>((i + 1 - l) * weight);
          mark(i);
        }
        const std::uint32_t full_end = std::min(j, W);
        if (i + 1 < full_end) {
          cover[i + 1] += weight;
          cover[full_end] -= weight;
          mark(i + 1);
          mark(full_end);
        }
        if (j < W) {
          partial[j] += static_cast<float>((rr - j) * weight);
          mark(j);
        }
      };

      if (even_odd) {
        for (std::size_t i = 0; i + 1 < active.size(); i += 2) add_span(active[i].x, active[i + 1].x);
      } else {
        std::int32_t sum = 0;
        double open_x = 0;
        for (const Crossing& c : active) {
          if (sum == 0) open_x = c.x;
          sum += c.winding;
          if (sum == 0) add_span(open_x, c.x);
        }
      }
    }
    if (touched) {
      any_touched = true;
      std::uint8_t* row = out.row(r);
      std::uint32_t first = W, last = 0;
      if (dense) {
        float running = 0.0f;
        for (std::uint32_t k = lo_col; k < hi_col; ++k) {
          running += cover[k];
          const float v = partial[k] + running;
          partial[k] = 0.0f;
          cover[k] = 0.0f;
          const std::uint8_t byte = coverage_byte(v, anti_alias);
          row[k] = byte;
          if (byte) {
            if (first == W) first = k;
            last = k + 1;
          }
        }
      } else {
        std::sort(marked.begin(), marked.end());
        float running = 0.0f;
        std::uint32_t pos = lo_col;
        auto put = [&](std::uint32_t b, std::uint32_t e, std::uint8_t byte) {
          out.fill(r, b, e, byte);
          if (byte) {
            if (first == W) first = b;
            last = e;
          }
        };
        std::uint32_t previous = W + 1;
        for (const std::uint32_t c : marked) {
          if (c == previous) continue;
          previous = c;
          if (c >= hi_col) {
            cover[c] = 0.0f;
            if (c < W) partial[c] = 0.0f;
            continue;
          }
          if (c > pos) put(pos, c, coverage_byte(running, anti_alias));
          running += cover[c];
          const float v = partial[c] + running;
          partial[c] = 0.0f;
          cover[c] = 0.0f;
          put(c, c + 1, coverage_byte(v, anti_alias));
          pos = c + 1;
        }
        if (pos < hi_col) put(pos, hi_col, coverage_byte(running, anti_alias));
      }
      cover[W] = 0.0f;
      if (first < last) out.done(r, first, last);
      previous_steady = steady;
      previous_first = first;
      previous_last = last;
    } else if (active.empty() && pending == order.size()) {
      break;
    }
  }
  return any_touched;
}

}  // namespace

Mask Mask::zeros(std::int32_t x0, std::int32_t y0, std::uint32_t w, std::uint32_t h) {
  Mask m;
  if (w == 0 || h == 0) return m;
  m.x0 = x0;
  m.y0 = y0;
  m.w = w;
  m.h = h;
  m.bytes = ZeroedBytes(static_cast<std::size_t>(w) * h);
  return m;
}

Mask Mask::solid(std::int32_t x0, std::int32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  Mask m = zeros(x0, y0, w, h);
  if (value != 0) std::fill(m.bytes.begin(), m.bytes.end(), value);
  m.runs.assign(m.h, value != 0 ? RowRun{0, w} : RowRun{0, 0});
  return m;
}

Mask Mask::intersect(const Mask& a, const Mask& b) {
  std::int64_t left = std::max<std::int64_t>(a.x0, b.x0);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x0} + a.w, std::int64_t{b.x0} + b.w);
  std::int64_t top = std::max<std::int64_t>(a.y0, b.y0);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y0} + a.h, std::int64_t{b.y0} + b.h);
  if (right <= left || bottom <= top) return Mask{};
  Mask m = zeros(static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                 static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top));
  m.runs.assign(m.h, RowRun{0, 0});
  for (std::uint32_t r = 0; r < m.h; ++r) {
    std::int64_t y = top + r;
    auto ra = a.row_run(static_cast<std::uint32_t>(y - a.y0));
    auto rb = b.row_run(static_cast<std::uint32_t>(y - b.y0));
    std::int64_t lo = std::max({left, std::int64_t{a.x0} + ra.begin, std::int64_t{b.x0} + rb.begin});
    std::int64_t hi = std::min({right, std::int64_t{a.x0} + ra.end, std::int64_t{b.x0} + rb.end});
    if (hi <= lo) continue;
    const std::uint8_t* pa = a.row(static_cast<std::uint32_t>(y - a.y0)) + (lo - a.x0);
    const std::uint8_t* pb = b.row(static_cast<std::uint32_t>(y - b.y0)) + (lo - b.x0);
    std::uint8_t* out = m.bytes.data() + static_cast<std::size_t>(r) * m.w + (lo - left);
    for (std::int64_t i = 0; i < hi - lo; ++i) out[i] = static_cast<std::uint8_t>((pa[i] * pb[i] + 127) / 255);
    m.runs[r] = {static_cast<std::uint32_t>(lo - left), static_cast<std::uint32_t>(hi - left)};
  }
  return m;
}

void Mask::compute_runs() {
  runs.assign(h, RowRun{0, 0});
  for (std::uint32_t r = 0; r < h; ++r) {
    const std::uint8_t* p = row(r);
    std::uint32_t b = 0, e = w;
    while (b < w && p[b] == 0) ++b;
    while (e > b && p[e - 1] == 0) --e;
    runs[r] = b < e ? RowRun{b, e} : RowRun{0, 0};
  }
}

Mask Mask::cropped() const {
  std::uint32_t left = w, right = 0, top = h, bottom = 0;
  for (std::uint32_t r = 0; r < h; ++r) {
    RowRun run = row_run(r);
    const std::uint8_t* p = row(r);
    std::uint32_t b = run.begin, e = run.end;
    while (b < e && p[b] == 0) ++b;
    while (e > b && p[e - 1] == 0) --e;
    if (b == e) continue;
    left = std::min(left, b);
    right = std::max(right, e);
    top = std::min(top, r);
    bottom = r + 1;
  }
  if (right <= left || bottom <= top) return Mask{};
  Mask m = zeros(x0 + static_cast<std::int32_t>(left), y0 + static_cast<std::int32_t>(top), right - left,
                 bottom - top);
  for (std::uint32_t r = 0; r < m.h; ++r)
    std::copy_n(row(top + r) + left, m.w, m.bytes.data() + static_cast<std::size_t>(r) * m.w);
  m.compute_runs();
  return m;
}

void EdgeList::add_polygon(std::span<const Point> p) {
  const std::size_t n = p.size();
  if (n < 2) return;
  for (std::size_t i = 1; i <= n; ++i) {
    if (full()) return;
    const Point& a = p[i - 1];
    const Point& b = p[i == n ? 0 : i];
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
    if (a.y == b.y) continue;
    min_x = std::min({min_x, a.x, b.x});
    min_y = std::min({min_y, a.y, b.y});
    max_x = std::max({max_x, a.x, b.x});
    max_y = std::max({max_y, a.y, b.y});
    double dx_dy = (b.x - a.x) / (b.y - a.y);
    if (b.y > a.y)
      edges.push_back({a.x, a.y, b.y, dx_dy, 1});
    else
      edges.push_back({b.x, b.y, a.y, dx_dy, -1});
  }
}

void EdgeList::add_path(const Path& path, const Matrix& ctm, const PageMapping& mapping, double tolerance) {
  std::vector<Point> device;
  for (const Polyline& line : path.flatten(tolerance)) {
    if (full()) return;
    device.clear();
    for (const Point& q : line) device.push_back(mapping.map(ctm.transform(q)));
    add_polygon(device);
  }
}

std::optional<Mask> EdgeList::fill(bool even_odd, ClipRect clip, bool anti_alias) const {
  const auto area = fill_area(*this, clip, anti_alias);
  if (!area) return std::nullopt;
  struct ToMask {
    Mask mask;
    std::uint8_t* row(std::uint32_t r) { return mask.bytes.data() + static_cast<std::size_t>(r) * mask.w; }
    void fill(std::uint32_t r, std::uint32_t b, std::uint32_t e, std::uint8_t v) {
      if (v) std::memset(row(r) + b, v, e - b);
    }
    void done(std::uint32_t r, std::uint32_t first, std::uint32_t last) { mask.runs[r] = {first, last}; }
    void repeat(std::uint32_t r, std::uint32_t first, std::uint32_t last) {
      std::memcpy(row(r) + first, row(r - 1) + first, last - first);
      done(r, first, last);
    }
  } out{Mask::zeros(area->left, area->top, area->w, area->h)};
  out.mask.runs.assign(area->h, RowRun{0, 0});
  if (!scan(edges, *area, even_odd, anti_alias, out)) return std::nullopt;
  return std::move(out.mask);
}

bool EdgeList::fill_rows(bool even_odd, ClipRect clip, bool anti_alias, const RowSink& sink) const {
  const auto area = fill_area(*this, clip, anti_alias);
  if (!area) return false;
  struct ToSink {
    const RowSink& sink;
    std::int32_t left, top;
    std::vector<std::uint8_t> bytes;
    std::uint8_t* row(std::uint32_t) { return bytes.data(); }
    void fill(std::uint32_t, std::uint32_t b, std::uint32_t e, std::uint8_t v) {
      std::memset(bytes.data() + b, v, e - b);
    }
    void done(std::uint32_t r, std::uint32_t first, std::uint32_t last) {
      sink(top + static_cast<std::int32_t>(r), left + static_cast<std::int32_t>(first), bytes.data() + first,
           last - first);
    }
    void repeat(std::uint32_t r, std::uint32_t first, std::uint32_t last) { done(r, first, last); }
  } out{sink, area->left, area->top, std::vector<std::uint8_t>(area->w)};
  return scan(edges, *area, even_odd, anti_alias, out);
}

namespace {

// Writes Mask::intersect(src, fill) into dst row by row as the scan hands
// over the fill's rows. dst has the fill area's rectangle, which lies inside
// src's; in place, dst is src itself (same rectangle) and bytes the fill
// keeps whole are not touched.
struct IntoClip {
  const Mask* src;
  Mask* dst;
  bool in_place;
  std::uint32_t dx, dy;  // dst's offset inside src
  std::vector<std::uint8_t> scratch;
  struct Stretch {
    std::uint32_t begin, end;
    std::uint8_t value;
  };
  std::vector<Stretch> stretches;
  bool have_stretches = false;
  std::uint32_t next_row = 0;  // dst rows before this one are written

  std::uint8_t* row(std::uint32_t) {
    stretches.clear();
    have_stretches = false;
    return scratch.data();
  }
  void fill(std::uint32_t, std::uint32_t b, std::uint32_t e, std::uint8_t v) {
    have_stretches = true;
    if (!stretches.empty() && stretches.back().value == v && stretches.back().end == b)
      stretches.back().end = e;
    else
      stretches.push_back({b, e, v});
  }
  // The source row's columns that may be non-zero, in dst columns.
  RowRun source_run(std::uint32_t r) const {
    const RowRun run = src->row_run(r + dy);
    const std::uint32_t b = std::max(run.begin, dx), e = std::min(run.end, dx + dst->w);
    return b < e ? RowRun{b - dx, e - dx} : RowRun{0, 0};
  }
  void clear_row(std::uint32_t r) {
    if (in_place) {
      const RowRun run = source_run(r);
      if (run.end > run.begin) std::memset(dst->bytes.data() + std::size_t{r} * dst->w + run.begin, 0,
                                           run.end - run.begin);
    }
    dst->runs[r] = {0, 0};
  }
  void clear_rows_until(std::uint32_t r) {
    for (; next_row < r; ++next_row) clear_row(next_row);
  }
  // The stretches or scratch bytes of the row above are still here.
  void repeat(std::uint32_t r, std::uint32_t first, std::uint32_t last) { done(r, first, last); }
  void done(std::uint32_t r, std::uint32_t first, std::uint32_t last) {
    clear_rows_until(r);
    next_row = r + 1;
    const RowRun run = source_run(r);
    const std::uint32_t lo = std::max(run.begin, first), hi = std::min(run.end, last);
    std::uint8_t* out = dst->bytes.data() + std::size_t{r} * dst->w;
    const std::uint8_t* in = src->row(r + dy) + dx;
    if (hi <= lo) {
      clear_row(r);
      return;
    }
    if (in_place) {
      if (lo > run.begin) std::memset(out + run.begin, 0, lo - run.begin);
      if (run.end > hi) std::memset(out + hi, 0, run.end - hi);
    }
    auto multiply = [&](std::uint32_t b, std::uint32_t e, const std::uint8_t* coverage, std::size_t step) {
      for (std::uint32_t k = b; k < e; ++k, coverage += step)
        out[k] = static_cast<std::uint8_t>((in[k] * *coverage + 127) / 255);
    };
    if (!have_stretches) {
      multiply(lo, hi, scratch.data() + lo, 1);
    } else {
      for (const Stretch& st : stretches) {
        const std::uint32_t b = std::max(st.begin, lo), e = std::min(st.end, hi);
        if (e <= b) continue;
        // (v x 255 + 127) / 255 is v and v x 0 is 0: whole and empty
        // stretches copy or clear.
        if (st.value == 255) {
          if (!in_place) std::memcpy(out + b, in + b, e - b);
        } else if (st.value == 0) {
          if (in_place) std::memset(out + b, 0, e - b);
        } else {
          multiply(b, e, &st.value, 0);
        }
      }
    }
    dst->runs[r] = {lo, hi};
  }
};

ClipRect rect_of(const Mask& m) {
  auto sat = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {m.x0, m.y0, sat(std::int64_t{m.x0} + m.w), sat(std::int64_t{m.y0} + m.h)};
}

}  // namespace

Mask EdgeList::intersect(const Mask& clip, bool even_odd, bool anti_alias) const {
  Mask out;
  narrow(clip, out, even_odd, anti_alias);
  return out;
}

void EdgeList::intersect_in_place(Mask& clip, bool even_odd, bool anti_alias) const {
  narrow(clip, clip, even_odd, anti_alias);
}

// `result` may be `clip` itself.
void EdgeList::narrow(const Mask& clip, Mask& result, bool even_odd, bool anti_alias) const {
  const auto area = clip.empty() ? std::nullopt : fill_area(*this, rect_of(clip), anti_alias);
  if (!area) {
    result = Mask{};
    return;
  }
  const bool in_place =
      &result == &clip && area->left == clip.x0 && area->top == clip.y0 && area->w == clip.w && area->h == clip.h;
  Mask fresh;
  if (!in_place) {
    fresh = Mask::zeros(area->left, area->top, area->w, area->h);
    fresh.runs.assign(fresh.h, RowRun{0, 0});
  } else if (clip.runs.empty()) {
    result.runs.assign(clip.h, RowRun{0, clip.w});
  }
  IntoClip sink{&clip,
                in_place ? &result : &fresh,
                in_place,
                static_cast<std::uint32_t>(std::int64_t{area->left} - clip.x0),
                static_cast<std::uint32_t>(std::int64_t{area->top} - clip.y0),
                std::vector<std::uint8_t>(area->w),
                {},
                false,
                0};
  if (!scan(edges, *area, even_odd, anti_alias, sink)) {
    result = Mask{};
    return;
  }
  sink.clear_rows_until(area->h);
  if (!in_place) result = std::move(fresh);
}

}  // namespace quira::raster
