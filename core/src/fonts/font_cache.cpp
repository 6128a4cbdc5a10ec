/*
 * Builds shared, read-only font records and decides when one already built may serve again. An
 * interpreter's lookup by name tries its own map first, then hands a referenced font to the
 * document-wide cache if it has one, otherwise to the interpretation's cache, and builds directly
 * when it has neither. The document-wide cache works under a mutex and compares snapshots of the
 * source objects on each hit; the other two take no lock. Callers keep a record alive through
 * their shared pointer, even after its entry is dropped.
 */
#include "fonts/font_cache.h"

#include <unordered_set>

#include "pdf/document.h"

namespace quira::graphics {

namespace {

// The objects a record read, found by following references from the font
// object; empty when they are more than kMaxFontSourceObjects.
std::vector<std::pair<ObjectId, PdfObject>> collect_sources(const Document& doc, ObjectId root) {
  // Two stacks replace recursion: pending holds ids still to load, walk the values nested inside
  // the current object. An id enters seen when it is queued, so reference cycles end and each
  // object is recorded once.
  std::vector<std::pair<ObjectId, PdfObject>> out;
  std::unordered_set<ObjectId> seen{root};
  std::vector<ObjectId> pending{root};
  std::vector<const PdfObject*> walk;
  while (!pending.empty()) {
    const ObjectId id = pending.back();
    pending.pop_back();
    // Tested before the append, so exactly 512 objects are still accepted and the next one gives
    // the empty result.
    if (out.size() >= kMaxFontSourceObjects) return {};
    const PdfObject* object = doc.get_object(id);
    // A missing object is recorded too, so that the entry stops matching if the object appears
    // later.
    out.emplace_back(id, object ? *object : PdfObject());
    if (!object) continue;
    walk.assign(1, object);
    while (!walk.empty()) {
      const PdfObject* v = walk.back();
      walk.pop_back();
      if (auto ref = v->reference_if()) {
        if (seen.insert(*ref).second) pending.push_back(*ref);
      } else if (const auto* items = v->array_if()) {
        for (const auto& item : *items) walk.push_back(&item);
      } else if (const auto* dict = v->dict_if()) {
        for (const auto& entry : *dict) walk.push_back(&entry.value);
      }
    }
  }
  return out;
}

// Equal objects; stream bytes shared by both count as equal without a
// comparison, which is the common case for an unchanged document.
bool same_object(const PdfObject& a, const PdfObject& b) {
  const auto* sa = a.stream_if();
  const auto* sb = b.stream_if();
  if (sa && sb) {
    if (!(sa->dict == sb->dict)) return false;
    return &sa->data.bytes() == &sb->data.bytes() || sa->data.bytes() == sb->data.bytes();
  }
  return a == b;
}

}  // namespace

PdfFontWidths build_interpreter_record(const Document& doc, const PdfObject& font) {
  PdfFontWidths record = extract_font_widths(doc, font);
  if (!record.base_font.empty()) return record;
  if (auto name = font.get_name("BaseFont")) {
    record.base_font = std::string(*name);
  } else if (auto fd_name = detail::resolved(doc, font.get("FontDescriptor")).get_name("FontName")) {
    record.base_font = std::string(*fd_name);
  } else {
    record.base_font = "Helvetica";
  }
  return record;
}

FontRecord DocumentFontCache::get(const Document& doc, ObjectId id) {
  {
    // The lock covers the whole comparison because snapshots are rewritten during it. It is
    // released before the build, so two threads that miss the same id may both build; each build
    // is counted and the later insert stays.
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) {
      bool valid = true;
      for (auto& [source_id, snapshot] : it->second.sources) {
        const PdfObject* now = doc.get_object(source_id);
        const PdfObject& current = now ? *now : Document::shared_null();
        if (!same_object(snapshot, current)) {
          valid = false;
          break;
        }
        // Share the current bytes, so the next check is a pointer compare.
        if (now && snapshot.is_stream()) snapshot = current;
      }
      if (valid) return it->second.record;
      entries_.erase(it);
    }
  }
  auto record = std::make_shared<const PdfFontWidths>(build_interpreter_record(doc, doc.resolve_id(id)));
  auto sources = collect_sources(doc, id);
  std::lock_guard lock(mutex_);
  ++builds_;
  // The font object itself is always a source, so an empty list can only mean the limit was
  // passed. The record is then returned but built again on the next call.
  if (!sources.empty()) entries_.insert_or_assign(id, Entry{record, std::move(sources)});
  return record;
}

void DocumentFontCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  builds_ = 0;
}

std::size_t DocumentFontCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t DocumentFontCache::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

FontRecord InterpretationFontCache::get(const Document& doc, const PdfObject& entry) {
  if (auto id = entry.reference_if()) {
    // A record found by id is returned without comparing the font again, unlike one found by
    // address below.
    if (auto it = by_id_.find(*id); it != by_id_.end()) return it->second;
    ++builds_;
    auto record = std::make_shared<const PdfFontWidths>(build_interpreter_record(doc, doc.resolve(entry)));
    if (size() < kMaxInterpretationFontRecords) by_id_.emplace(*id, record);
    return record;
  }
  const PdfObject& font = doc.resolve(entry);
  if (auto it = by_address_.find(&font); it != by_address_.end() && it->second.first == font) return it->second.second;
  ++builds_;
  auto record = std::make_shared<const PdfFontWidths>(build_interpreter_record(doc, font));
  // A full cache still replaces the record at a known address, since that does not grow the map.
  if (size() < kMaxInterpretationFontRecords || by_address_.count(&font))
    by_address_.insert_or_assign(&font, std::make_pair(font, record));
  return record;
}

FontRecord FontCache::resolve_pdf_font_widths(const Document& doc, const PdfObject* resources, std::string_view name) {
  // The name alone is the key: once it is recorded, a call with other resources gets the same
  // record.
  if (auto it = entries_.find(name); it != entries_.end()) return it->second;
  FontRecord record;
  const PdfObject& res = detail::resolved(doc, resources);
  const PdfObject& fonts = res.dict_if() ? detail::resolved(doc, res.get("Font")) : Document::shared_null();
  const PdfObject* entry = fonts.dict_if() ? fonts.get(name) : nullptr;
  if (entry) {
    auto id = entry->reference_if();
    if (shared_ && id)
      record = shared_->get(doc, *id);
    else if (records_)
      record = records_->get(doc, *entry);
    else
      record = std::make_shared<const PdfFontWidths>(build_interpreter_record(doc, doc.resolve(*entry)));
  } else {
    PdfFontWidths fallback;
    fallback.base_font = "Helvetica";
    record = std::make_shared<const PdfFontWidths>(std::move(fallback));
  }
  // The fallback is kept as well, so a name without a font is looked up in the resources only
  // once.
  entries_.emplace(std::string(name), record);
  return record;
}

FontRecord FontCache::find(std::string_view name) const {
  if (auto it = entries_.find(name); it != entries_.end()) return it->second;
  auto it = merged_.find(name);
  return it == merged_.end() ? nullptr : it->second;
}

void FontCache::merge_from(const FontCache& other) {
  // Direct entries go before the nested cache's own merged ones, and emplace keeps the first
  // record merged under a name.
  for (const auto* from : {&other.entries_, &other.merged_})
    for (const auto& [name, record] : *from)
      if (!entries_.count(name)) merged_.emplace(name, record);
}

}  // namespace quira::graphics
