// Caches of font records. FontCache is the interpreter's: font resource name
// to the shared record, filled on first use. DocumentFontCache serves fonts
// shared by many pages: keyed by the font's object id, an entry stands only
// while every object the record was read from is unchanged. A hit copies
// nothing but a shared pointer.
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

class FontCache {
 public:
  // `shared` (may be null) must outlive the cache.
  explicit FontCache(DocumentFontCache* shared = nullptr) : shared_(shared) {}

  // The record of the font resource `name` under resources' /Font, built and
  // kept on first use; a name the resources lack gives the default record
  // named "Helvetica". Never fails.
  FontRecord resolve_pdf_font_widths(const Document& doc, const PdfObject* resources, std::string_view name);
  FontRecord find(std::string_view name) const;
  // Adds the entries of a nested interpreter's cache whose names are new here.
  void merge_from(const FontCache& other);
  const std::map<std::string, FontRecord, std::less<>>& entries() const { return entries_; }

 private:
  DocumentFontCache* shared_;
  std::map<std::string, FontRecord, std::less<>> entries_;
};

// The interpreter's record of a font object: extract_font_widths, then the
// base font filled from /BaseFont or the descriptor's /FontName, else "Helvetica".
PdfFontWidths build_interpreter_record(const Document& doc, const PdfObject& font);

}  // namespace quira::graphics
