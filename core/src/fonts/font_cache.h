// Caches of font records. FontCache is the interpreter's: font resource name
// to the shared record, filled on first use. InterpretationFontCache serves
// one interpretation with its nested form, pattern and glyph interpreters:
// by font object id, direct font dictionaries by address (checked by value).
// DocumentFontCache serves fonts shared by many pages: keyed by the font's
// object id, an entry stands only while every object the record was read
// from is unchanged. A hit copies nothing but a shared pointer.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fonts/font_widths.h"
#include "pdf/object_id.h"

namespace quira::graphics {

using FontRecord = std::shared_ptr<const PdfFontWidths>;

// Objects one cached record may depend on. Fonts reach a handful (font,
// descriptor, program, widths, ToUnicode, descendant); a Type 3 font's
// resources may reach more, and past this the record is not kept.
inline constexpr std::size_t kMaxFontSourceObjects = 512;

class DocumentFontCache {
 public:
  // The interpreter's record of the font object `id` (base font filled in).
  FontRecord get(const Document& doc, ObjectId id);
  void clear();
  std::size_t size() const;
  // Records built since creation or clear(); for tests and measurements.
  std::size_t builds() const;

 private:
  struct Entry {
    FontRecord record;
    std::vector<std::pair<ObjectId, PdfObject>> sources;  // as they were when read
  };
  mutable std::mutex mutex_;
  std::unordered_map<ObjectId, Entry> entries_;
  std::size_t builds_ = 0;
};

// Records distinct fonts of one interpretation keeps; real pages and their
// forms use a few dozen, and past it a font's record is built per use.
inline constexpr std::size_t kMaxInterpretationFontRecords = 4096;

// Font records of one interpretation, shared by the interpreters of its
// forms, tiling cells and glyph procedures, so that a form drawn many times
// reads its fonts once. One thread at a time, like the interpretation.
class InterpretationFontCache {
 public:
  // The record of a /Font entry as found in some resources: by object id
  // for a reference, else by the resolved dictionary's address, which must
  // still hold an equal value (a freed copy's address may be reused).
  FontRecord get(const Document& doc, const PdfObject& entry);
  std::size_t size() const { return by_id_.size() + by_address_.size(); }
  // Records built so far; for tests and measurements.
  std::size_t builds() const { return builds_; }

 private:
  std::unordered_map<ObjectId, FontRecord> by_id_;
  std::unordered_map<const PdfObject*, std::pair<PdfObject, FontRecord>> by_address_;
  std::size_t builds_ = 0;
};

class FontCache {
 public:
  // `shared` (may be null) must outlive the cache.
  explicit FontCache(DocumentFontCache* shared = nullptr) : shared_(shared) {}

  // Records of the whole interpretation, looked up before building one.
  void share_records(std::shared_ptr<InterpretationFontCache> records) { records_ = std::move(records); }
  const std::shared_ptr<InterpretationFontCache>& shared_records() const { return records_; }

  // The record of the font resource `name` under resources' /Font, built and
  // kept on first use; a name the resources lack gives the default record
  // named "Helvetica". Never fails.
  FontRecord resolve_pdf_font_widths(const Document& doc, const PdfObject* resources, std::string_view name);
  // A name resolved here, else one merged from a nested interpreter.
  FontRecord find(std::string_view name) const;
  // Keeps the entries of a nested interpreter's cache whose names are new
  // here, for find only: resolving a name never takes a form's "F1" for
  // this stream's "F1".
  void merge_from(const FontCache& other);
  const std::map<std::string, FontRecord, std::less<>>& entries() const { return entries_; }

 private:
  DocumentFontCache* shared_;
  std::shared_ptr<InterpretationFontCache> records_;
  std::map<std::string, FontRecord, std::less<>> entries_;
  std::map<std::string, FontRecord, std::less<>> merged_;
};

// The interpreter's record of a font object: extract_font_widths, then the
// base font filled from /BaseFont or the descriptor's /FontName, else "Helvetica".
PdfFontWidths build_interpreter_record(const Document& doc, const PdfObject& font);

}  // namespace quira::graphics
