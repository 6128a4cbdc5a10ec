// The content-stream interpreter: executes page, form and pattern content
// into a display list, keeping the graphics and text state, the current path
// and the pending clip. Text showing, painting and the hooks into colour
// spaces, patterns, shadings, XObjects, graphics-state dictionaries and
// optional content live in the interpreter_*.cpp files beside this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/draw_command.h"
#include "content/graphics_state.h"
#include "content/interpreter_colour.h"
#include "content/path.h"
#include "content/tokenizer.h"
#include "fonts/font_cache.h"
#include "fonts/shown_text.h"
#include "fonts/text_state.h"
#include "pdf/object.h"

namespace quira {

class Document;

namespace graphics {

// Saved states one interpretation keeps; q beyond it saves nothing (and its
// Q restores nothing), so hostile content cannot stack copies of the whole
// state. Real content nests a few dozen levels.
inline constexpr std::size_t kMaxSaveDepth = 4096;
// Operands kept on the stack; past it the oldest half is dropped. No
// operator reads more than 33 (32 colour components and a pattern name).
inline constexpr std::size_t kMaxOperands = 1024;
// Operators one interpretation runs, nested form and pattern interpreters
// included: twice the tokens of one full segment, so any single page runs
// whole while forms drawing each other stop here.
inline constexpr std::uint64_t kMaxOperatorsPerInterpretation = 2 * kMaxTokens;
// Display-list entries one interpretation (with its nested ones) appends;
// about 2 GB of entries, far beyond the densest real drawings.
inline constexpr std::uint64_t kMaxDisplayListEntries = 8'000'000;

class ImageCache;  // images/image_cache.h

}  // namespace graphics

namespace graphics {
class Type3GlyphCache;  // content/type3.h
}  // namespace graphics

// Work left to one interpretation; nested interpreters share their parent's.
struct InterpretBudget {
  std::uint64_t operators = graphics::kMaxOperatorsPerInterpretation;
  std::uint64_t entries = graphics::kMaxDisplayListEntries;
  // Type 3 glyph procedures interpreted so far, made on first use; shared
  // so that forms and glyphs showing a font interpret each procedure once.
  std::shared_ptr<graphics::Type3GlyphCache> type3_glyphs;
  // Image XObjects decoded so far, made on first use; shared with the
  // budget so that forms and tiling cells drawing one image decode it once.
  std::shared_ptr<graphics::ImageCache> images;
  // Font records read so far, by font object: a form drawn many times
  // builds its fonts once, while its resource names stay its own.
  std::shared_ptr<graphics::InterpretationFontCache> fonts = std::make_shared<graphics::InterpretationFontCache>();
  // Readers of text only: images give no entries and are never decoded.
  bool skip_images = false;
  // Set when the first segment runs, so that the interpretation is counted once.
  bool begun = false;
};

// Interpretations begun in this process, each counted once however many
// segments it runs and whatever forms, patterns and glyphs it draws: how
// often an operation reads content is a cost apart from each read's time.
std::uint64_t interpretations_begun();

// A clip set by W or W* that takes effect at the next painting operator.
struct PendingClip {
  Path path;
  FillRule fill_rule = FillRule::NonZero;
};

struct SavedState {
  GraphicsState graphics;
  TextState text;
};

// The working state of one interpretation; callers that interpret several
// segments one after the other keep it between them.
struct InterpState {
  GraphicsState graphics;
  TextState text;
  std::vector<SavedState> save_stack;
  Path path;
  std::vector<Token> operands;
  std::optional<PendingClip> pending_clip;
  bool in_text_object = false;
  bool text_clip_pending = false;
  // q operators past kMaxSaveDepth still open; their Q operators do nothing.
  std::size_t skipped_saves = 0;
};

class ContentStreamInterpreter {
 public:
  // ContentStreamInterpreter::new: resources may be a dictionary or a
  // reference to one. The document must outlive the interpreter.
  explicit ContentStreamInterpreter(const Document& doc, std::optional<PdfObject> resources = std::nullopt);

  // An interpreter for a form or a tiling cell inside this one: the same
  // document and budget, its own resources, font cache and depths.
  ContentStreamInterpreter nested(std::optional<PdfObject> resources, std::uint32_t form_depth,
                                  std::uint32_t tiling_depth) const;

  DisplayList interpret(ByteView content);
  DisplayList interpret_with_gs(ByteView content, const GraphicsState& graphics);
  // Continues from the state and leaves it as the segment ends: open saves,
  // text objects, marked content and a pending clip carry over.
  void interpret_segment(ByteView content, InterpState& state, DisplayList& out);
  // One operator with the whole operand stack (the fixed count is taken
  // here); the caller empties the stack afterwards.
  void execute_operator(std::string_view op, std::span<const Token> operands, InterpState& state,
                        DisplayList& out);

  const Document& document() const { return *doc_; }
  const std::optional<PdfObject>& resources() const { return resources_; }
  std::uint32_t form_depth() const { return form_depth_; }
  std::uint32_t tiling_depth() const { return tiling_depth_; }
  const std::vector<bool>& marked_content() const { return marked_content_; }
  const std::shared_ptr<InterpretBudget>& budget() const { return budget_; }
  // Lowers the budget of this interpretation (and its nested ones), for
  // callers that want a cheaper bound, such as previews and thumbnails.
  void limit_budget(std::uint64_t operators, std::uint64_t entries);
  // For callers that read text alone (spans, search, edits): image samples
  // are the bulk of many pages and such callers never look at them.
  void read_text_only() { budget_->skip_images = true; }

  // The named entry of a resource category ("Font", "Pattern", ...),
  // resolved; nullptr when any link is missing.
  const PdfObject* resource_entry(std::string_view category, std::string_view name) const;

  // ---- text (interpreter_text.cpp) ----
  // The record of a font resource name, built and cached on first use; a
  // name the resources lack gives the default record. Never fails.
  graphics::FontRecord resolve_pdf_font_widths(std::string_view name);
  // The records used so far; forms and tiling cells merge theirs in.
  graphics::FontCache& font_cache() { return font_cache_; }
  // Appends at most one Text entry for one decoded string.
  void emit_text_with_font(DisplayList& out, const graphics::DecodedText& shown, const GraphicsState& graphics,
                           const TextState& text, const graphics::PdfFontWidths& font);

  // ---- painting (interpreter_paint.cpp) ----
  // f, F, f*, B, B*, b and b*: takes the pending clip first.
  void paint_fill(DisplayList& out, const Path& path, const GraphicsState& graphics, FillRule rule,
                  std::optional<PendingClip>& clip, bool also_stroke);
  // S and s.
  void paint_stroke(DisplayList& out, const Path& path, const GraphicsState& graphics,
                    std::optional<PendingClip>& clip);

  // ---- hooks into colour, patterns, shadings (interpreter_colour.cpp),
  // tiling patterns (tiling_pattern.cpp), XObjects (xobject_form.cpp),
  // images (interpreter_image.cpp), ExtGState (ext_gstate.cpp) and
  // optional content (optional_content.cpp) ----
  // CS and cs: the space a name selects; none when its entry does not parse.
  std::optional<SharedColorSpace> resolve_color_space(std::string_view name) const;
  // scn and SCN with a pattern name, the operands before it and the
  // current Pattern space (its underlying space takes the operands).
  PatternPaint pattern_paint(std::string_view name, std::span<const Token> before,
                             const SharedColorSpace& space = nullptr) const;
  // Colour spaces and shadings parsed so far, shared with nested interpreters.
  const graphics::ColourCache& colour_cache() const { return colour_cache_; }
  // The sh operator's shading; null when missing or unparsable.
  SharedShading lookup_shading(std::string_view name) const;
  // A shading pattern's /Shading; null when it does not parse.
  SharedShading parse_shading(const PdfObject& shading) const;
  // Expands a tiling pattern over the path's area; false when it painted nothing.
  bool emit_tiling_pattern(DisplayList& out, const Path& path, const GraphicsState& graphics, FillRule rule,
                           const PdfObject& pattern, const Matrix& pattern_matrix);
  // Do.
  void handle_xobject(std::string_view name, const GraphicsState& graphics, DisplayList& out);
  // An inline image (or image XObject) as a stream object.
  void emit_image(const PdfObject& image, const GraphicsState& graphics, DisplayList& out);
  // gs: applies the named graphics-state dictionary to the state.
  void apply_ext_gstate(std::string_view name, GraphicsState& graphics);
  // BDC: true when the sequence its last two operands open is hidden.
  bool marked_content_hidden(std::span<const Token> operands);

  // Appends an entry if the budget allows; false once it is spent.
  bool append(DisplayList& out, DrawCommand command);

 private:
  bool any_hidden() const { return hidden_sequences_ > 0; }
  void run_text_operator(std::string_view op, std::span<const Token> operands, InterpState& state,
                         DisplayList& out);
  void show_string(const std::string& bytes, InterpState& state, DisplayList& out);
  void paint_operator(char op0, std::string_view op, InterpState& state, DisplayList& out);
  void set_color(std::span<const Token> operands, bool stroke, GraphicsState& graphics) const;
  // One bit per hook that warns at most once per interpreter.
  enum WarnedHook : unsigned { kWarnImage = 1, kWarnShading, kWarnTiling };
  void warn_once(WarnedHook hook, std::string_view message) const;

  const Document* doc_;
  std::optional<PdfObject> resources_;
  std::vector<bool> marked_content_;  // true = hidden
  std::size_t hidden_sequences_ = 0;  // hidden entries of marked_content_
  graphics::FontCache font_cache_;
  std::optional<std::set<ObjectId>> groups_off_;
  std::uint32_t tiling_depth_ = 0;
  std::uint32_t form_depth_ = 0;
  bool text_clip_pending_ = false;
  mutable unsigned warned_ = 0;  // one bit per hook that has warned
  std::shared_ptr<InterpretBudget> budget_;
  mutable graphics::ColourCache colour_cache_;
};

namespace graphics {

// A copy of the path with every open subpath closed (a lone move excepted).
Path close_open_subpaths(const Path& path);
// The plain fill and stroke: the pending clip, then the entry when the path
// has segments.
void emit_fill(ContentStreamInterpreter& interp, DisplayList& out, const Path& path, const GraphicsState& graphics,
               FillRule rule, std::optional<PendingClip>& clip);
void emit_stroke(ContentStreamInterpreter& interp, DisplayList& out, const Path& path,
                 const GraphicsState& graphics, std::optional<PendingClip>& clip);
// The colour as painted: transfer applied, alpha times the constant alpha.
Rgba painted_color(const GraphicsState& graphics, Rgba color, double alpha);
// A font writes vertically when its encoding CMap has writing mode 1.
bool is_vertical_font(const PdfFontWidths& font);
// Moves Tm past a shown string.
void advance_text_cursor_widths(TextState& text, std::span<const double> advances, bool vertical);
// A count or choice from an operand: truncated, saturated, NaN as 0.
std::int64_t operand_int(const Token& token);

}  // namespace graphics
}  // namespace quira
