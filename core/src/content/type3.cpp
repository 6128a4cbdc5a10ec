/*
 * Turns the codes of a string shown in a Type 3 font into shared display lists, one per code.
 * type3_glyph_run reaches the interpretation's cache, whose run finds the font's entry and then
 * asks for each glyph. A glyph not yet stored has its procedure interpreted by a nested
 * interpreter, which can come back here through the same cache. The count of open procedures and
 * each entry's set of open names end that recursion.
 */
#include "content/type3.h"

#include <cstdio>

#include "content/interpreter.h"
#include "content/tokenizer.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::graphics {

namespace {

// d1 anywhere makes the procedure uncoloured; producers put it first, but
// a stray q before it must not turn a bitmap font into black boxes.
bool is_uncoloured_procedure(ByteView content) {
  // The first d0 or d1 operator met decides, and content with neither counts as coloured. Only
  // operator tokens are compared, so a name /d1 or a string holding those letters does not match.
  Tokenizer tokenizer(content);
  while (auto token = tokenizer.next()) {
    if (const auto* op = token->operator_if()) {
      if (*op == "d1") return true;
      if (*op == "d0") return false;
    }
  }
  return false;
}

// The resources, resolved or not, under which a font's procedures run:
// its own when it has a dictionary of them.
std::optional<PdfObject> own_resources(const Document& doc, const PdfObject* font) {
  if (!font) return std::nullopt;
  const PdfObject* resources = font->get("Resources");
  if (!resources || !doc.resolve(*resources).dict_if()) return std::nullopt;
  return *resources;
}

}  // namespace

bool is_inherited_colour(const Rgba& c) {
  return c.r == kInheritedColourMark && c.g == kInheritedColourMark && c.b == kInheritedColourMark;
}

std::string type3_glyph_name(const PdfFontWidths& font, std::uint32_t code) {
  if (auto it = font.difference_names.find(code); it != font.difference_names.end()) return it->second;
  // Sixteen bytes are enough: "g", at most eight hexadecimal digits of a 32-bit code and the
  // closing null take ten.
  char name[16];
  std::snprintf(name, sizeof name, "g%X", static_cast<unsigned>(code));
  return name;
}

Type3GlyphCache::FontEntry& Type3GlyphCache::font_entry(ContentStreamInterpreter& interp, const PdfFontWidths& font,
                                                        std::string_view font_name) {
  const Document& doc = interp.document();
  // The font object as the resources hold it: a reference names it across
  // forms and glyph procedures; a direct dictionary only by its record.
  std::optional<ObjectId> id;
  const PdfObject* dict = nullptr;
  if (const auto& resources = interp.resources()) {
    const PdfObject& res = doc.resolve(*resources);
    const PdfObject* group = res.dict_if() ? res.get("Font") : nullptr;
    const PdfObject* fonts = group ? &doc.resolve(*group) : nullptr;
    if (const PdfObject* raw = fonts && fonts->dict_if() ? fonts->get(font_name) : nullptr) {
      id = raw->reference_if();
      const PdfObject& resolved = doc.resolve(*raw);
      if (resolved.dict_if()) dict = &resolved;
    }
  }
  FontRecord record = interp.font_cache().find(font_name);
  // The cache may hold another record under this name, or none; the font is then copied, so that
  // the entry owns what it keeps instead of pointing at the caller's object.
  if (record.get() != &font) record = std::make_shared<const PdfFontWidths>(font);
  // Object 12 of generation 0 gives (13, 0). The added 1 keeps the first number of a referenced
  // font off 0, which marks a key made from a record's address.
  const auto key = id ? std::pair<std::uint64_t, std::uintptr_t>{id->id + 1, id->gen}
                      : std::pair<std::uint64_t, std::uintptr_t>{0, reinterpret_cast<std::uintptr_t>(record.get())};
  auto& candidates = fonts_[key];
  for (const auto& entry : candidates) {
    // Procedures with their own resources draw alike wherever the font is used, so their entry
    // fits every caller. Otherwise the lists depend on the caller's resources, and one font can
    // have several entries.
    if (entry->own_resources || entry->resources == interp.resources()) return *entry;
  }
  auto entry = std::make_unique<FontEntry>();
  entry->record = std::move(record);
  entry->resources = own_resources(doc, dict);
  entry->own_resources = entry->resources.has_value();
  if (!entry->own_resources) entry->resources = interp.resources();
  // Entries sit behind unique pointers because a nested run may add to this vector while an outer
  // glyph call still holds a reference to one of them.
  candidates.push_back(std::move(entry));
  return *candidates.back();
}

SharedType3Glyph Type3GlyphCache::glyph(ContentStreamInterpreter& interp, FontEntry& entry, const PdfFontWidths& font,
                                        std::uint32_t code) {
  std::string name = type3_glyph_name(font, code);
  if (auto it = entry.glyphs.find(name); it != entry.glyphs.end()) return it->second;
  auto procedure = font.char_procs.find(name);
  if (procedure == font.char_procs.end()) {
    // The null is stored too, so the next use of this name ends at the lookup above.
    entry.glyphs.emplace(std::move(name), nullptr);
    return nullptr;
  }
  // A glyph met again inside its own procedure, or too deep: nothing, and
  // nothing kept, so that a shallower use still interprets it.
  if (open_ >= kMaxType3Nesting || entry.open.contains(name)) return nullptr;

  struct Opened {
    Type3GlyphCache& cache;
    FontEntry& entry;
    const std::string& name;
    Opened(Type3GlyphCache& c, FontEntry& e, const std::string& n) : cache(c), entry(e), name(n) {
      entry.open.insert(name);
      ++cache.open_;
    }
    ~Opened() {
      entry.open.erase(name);
      --cache.open_;
    }
  };
  auto glyph = std::make_shared<Type3Glyph>();
  {
    // Marks the name as open for this block only, also when an exception leaves it. It refers to
    // the local name, so the block must end before that string is moved into the map below.
    const Opened opened(*this, entry, name);
    glyph->colored = !is_uncoloured_procedure(procedure->second);
    GraphicsState graphics;
    if (glyph->colored) graphics.fill_color = graphics.stroke_color = kInheritedColour;
    ContentStreamInterpreter inner = interp.nested(entry.resources, interp.form_depth(), interp.tiling_depth());
    try {
      glyph->commands = inner.interpret_with_gs(procedure->second, graphics);
    } catch (const PdfError&) {
      // A procedure that fails keeps an empty list, which is stored like any other, so it draws
      // nothing and is not interpreted again.
      glyph->commands.clear();
    }
    interp.font_cache().merge_from(inner.font_cache());
    ++interpretations_;
  }
  SharedType3Glyph shared = std::move(glyph);
  entry.glyphs.emplace(std::move(name), shared);
  return shared;
}

std::shared_ptr<const Type3Run> Type3GlyphCache::run(ContentStreamInterpreter& interp, const PdfFontWidths& font,
                                                     std::string_view font_name,
                                                     std::span<const std::uint32_t> codes) {
  auto run = std::make_shared<Type3Run>();
  const auto& m = font.font_matrix;
  run->font_matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
  run->glyphs.reserve(codes.size());
  FontEntry& entry = font_entry(interp, font, font_name);
  // Codes without a glyph still take a place, so that glyphs[i] belongs to codes[i].
  for (std::uint32_t code : codes) run->glyphs.push_back(code == kNoGlyph ? nullptr : glyph(interp, entry, font, code));
  return run;
}

std::shared_ptr<const Type3Run> type3_glyph_run(ContentStreamInterpreter& interp,
                                                std::shared_ptr<Type3GlyphCache>& cache, const PdfFontWidths& font,
                                                std::string_view font_name, std::span<const std::uint32_t> codes) {
  if (!cache) cache = std::make_shared<Type3GlyphCache>();
  // Held here: nested interpreters reach the same slot while it runs.
  const std::shared_ptr<Type3GlyphCache> held = cache;
  return held->run(interp, font, font_name, codes);
}

}  // namespace quira::graphics
