// The records the redaction engine shares with its page drivers: areas,
// the resources context of a stream, the document changes the engine asks
// for, its counters, and the engine object itself with its entry point,
// fresh resource names and fill colours. The walk lives in redactor.h;
// carrying out mutations is the drivers' business. The engine never writes
// to the document.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "fonts/font_cache.h"
#include "pdf/matrix.h"
#include "pdf/object.h"

namespace quira {
class Document;
}

namespace quira::redaction {

class RefIndex;

// min x, min y, max x, max y in the page's default user space.
using Rect = std::array<double, 4>;
using Rgb = std::array<double, 3>;

struct Area {
  Rect rect{};
  Rgb fill{0, 0, 0};
  double overlay_font_size = 12;
  Rgb overlay_color{0, 0, 0};
  // Blanked image pixels take their surroundings' colour instead of `fill`.
  bool sample_background = false;
  std::optional<std::string> overlay_text;  // printed over the area afterwards
};

// The resources of the stream being rewritten. `is_private`: objects reached
// through these resources are used by nothing else and may change in place.
struct ResCtx {
  std::optional<ObjectId> holder;  // none: the page being redacted
  std::optional<PdfObject> resources;
  bool is_private = false;
};

struct AddImage {
  std::optional<ObjectId> holder;
  std::string name;
  PdfObject image;
  std::optional<PdfObject> smask;
};
struct ReplaceContent {
  ObjectId id;
  Bytes data;
};
struct AddForm {
  std::optional<ObjectId> holder;
  std::string name;
  ObjectId source;
  Bytes data;
};
struct ReplaceImage {
  ObjectId id;
  PdfObject image;
  std::optional<PdfObject> smask;
};

// A change the driver carries out after the run, in the order collected.
struct Mutation {
  std::variant<AddImage, ReplaceContent, AddForm, ReplaceImage> change;
};

struct RedactionResult {
  std::uint64_t redactions_applied = 0;
  std::uint64_t tokens_removed = 0;
  std::uint64_t glyphs_removed = 0;
  std::uint64_t paths_modified = 0;
  std::uint64_t images_modified = 0;
  std::uint64_t forms_modified = 0;
  std::uint64_t annotations_removed = 0;
  friend bool operator==(const RedactionResult&, const RedactionResult&) = default;
};

struct RunOutput {
  Bytes bytes;
  bool changed = false;
};

// Flattened points one rewritten path may hold while it is read or after it
// is cut; a longer path is dropped whole and counted as modified. Real
// drawings stay far below (a detailed map outline has some thousands).
inline constexpr std::size_t kMaxPathPoints = 1u << 20;
// Points the cut paths of one Redactor may write in all, so that many
// curves under an area cannot multiply the output; past it, overlapping
// paths are dropped whole.
inline constexpr std::uint64_t kMaxRewrittenPoints = 8u << 20;

// Form XObjects one run enters in depth; a deeper one under an area is
// dropped.
inline constexpr std::uint32_t kMaxFormDepth = 12;
// Work the form runs of one Redactor may do in all: the decoded bytes of
// every form entered, plus kFormEntryCost for each entry. Forms that draw
// each other many times per level would otherwise multiply it without
// bound; past it, a form under an area is dropped.
inline constexpr std::uint64_t kMaxFormWork = 64u << 20;
inline constexpr std::uint64_t kFormEntryCost = 4096;
// The work of a shared form's changed copy for each fresh name the run gave
// its resources: the copy carries them all, so a form drawn many times in
// forms that are copied again would otherwise copy them without bound.
inline constexpr std::uint64_t kCopiedNameCost = 256;

// The engine's state for one page (or one image-erasing call).
class Redactor {
 public:
  Redactor(const Document& doc, std::vector<Area> areas, bool images_only = false);

  // Rewrites one decoded content stream drawn under `ctm`; never fails.
  RunOutput run(ByteView content, const Matrix& ctm, const ResCtx& res, std::uint32_t depth);
  // "QuiraRdX" and the next counter value that `resources` (a resources
  // dictionary, may be null) holds no XObject under.
  std::string fresh_name(const PdfObject* resources = nullptr);
  // References to the object held by the rest of the document: the index
  // when the driver built one, else a walk of the table.
  std::uint64_t ref_count(ObjectId id) const;
  // Some object the run changed in place is drawn more than once: its
  // second drawing would undo the first change. The driver then runs
  // again with `shared` holding such objects.
  std::set<ObjectId> drawn_twice_in_place() const;
  // The colour of pixels blanked under `bbox`: black when no area overlaps,
  // none (sample the background) when every overlapping area asks for it,
  // else the fill of the first overlapping area.
  std::optional<Rgb> fill_for(const Rect& bbox) const;

  const Document& doc;
  std::vector<Area> areas;
  std::vector<Rect> rects;  // the areas' rectangles, every hit test's input
  std::vector<Mutation> mutations;
  RedactionResult counts;
  std::uint64_t name_counter = 1;
  bool images_only = false;
  // Points written by cut paths so far, against kMaxRewrittenPoints.
  std::uint64_t rewritten_points = 0;
  const RefIndex* refs = nullptr;
  // XObjects treated as shared whatever their reference count.
  std::set<ObjectId> shared;
  // Every drawing of an XObject by reference, and those changed in place.
  std::map<ObjectId, std::uint32_t> draws;
  std::set<ObjectId> changed_in_place;
  // XObject names whose drawings were dropped or now name a fresh copy:
  // (holder, name). The driver drops those no content names any more.
  std::set<std::pair<std::optional<ObjectId>, std::string>> released_names;
  std::uint64_t form_work = 0;  // against kMaxFormWork
  // Fresh XObject names given so far to each holder's resources.
  std::map<ObjectId, std::uint64_t> fresh_names_in;
  // Font records shared by the runs of the page and its forms.
  std::shared_ptr<graphics::InterpretationFontCache> fonts =
      std::make_shared<graphics::InterpretationFontCache>();
};

// A number as the engine writes it into content: integers without a point,
// else at most four decimals; NaN and infinities give "0".
std::string fmt_num(double x);

}  // namespace quira::redaction
