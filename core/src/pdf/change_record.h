// What a Document records of its own changes, so that an earlier state can
// be put back without a copy of the whole document: the values that changes
// replaced (one per object, the oldest), the fields outside the object table
// as they stood, and a whole earlier document only where a change replaced
// the table wholesale. Recording and restoring are Document's (document.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pdf/object.h"
#include "pdf/parsed_pdf.h"

namespace quira {

class Document;
struct Protection;
struct SourceFile;

// Every field of a Document outside its object table.
struct DocumentHeader {
  std::optional<LinearizationInfo> linearization;
  std::string version;
  std::optional<std::uint32_t> permissions;
  Dictionary trailer;
  std::uint64_t next_id = 1;
  std::shared_ptr<const SourceFile> source;
  bool pack_objects = false;
  // The kept protection: undo across a password change gives its passwords back.
  std::shared_ptr<const Protection> protection;
  ObjectId root{};
};

// The way back from the state a document stands in now to the state it
// stood in when the record began: restoring puts back `whole` (when a change
// replaced the table), then every value in `before` (nothing: the object did
// not exist), then the header. It is the whole earlier document as long as
// the document has changed only by what was recorded since.
class ChangeRecord {
 public:
  ChangeRecord();
  ~ChangeRecord();
  ChangeRecord(ChangeRecord&&) noexcept;
  ChangeRecord& operator=(ChangeRecord&&) noexcept;

  // The record of `first` and then `second` restored in turn, in one: the
  // way back over both steps when `first` undoes the later one.
  static ChangeRecord merged(ChangeRecord first, ChangeRecord second);
  // A deep copy; costs a document copy when it holds a whole one.
  ChangeRecord copy() const;
  // Every state the record leads back to takes this protection from now on.
  void set_protection(std::shared_ptr<const Protection> protection);
  // Objects whose earlier values it holds, and whether it holds a whole
  // earlier document.
  std::size_t objects_held() const { return before_.size(); }
  bool holds_whole_document() const { return whole_ != nullptr; }

 private:
  friend class Document;
  friend class ChangeRecorder;
  std::map<ObjectId, std::optional<PdfObject>> before_;
  std::unique_ptr<Document> whole_;
  DocumentHeader header_;
};

// The record a Document is keeping, if any. Copies and moves of a document
// do not take it: a recording belongs to the one object it watches.
class ChangeRecorder {
 public:
  ChangeRecorder() = default;
  ChangeRecorder(const ChangeRecorder&) {}
  ChangeRecorder(ChangeRecorder&&) noexcept {}
  ChangeRecorder& operator=(const ChangeRecorder&) = delete;
  ChangeRecorder& operator=(ChangeRecorder&&) = delete;

  ChangeRecord* active() const { return record_.get(); }
  void start(DocumentHeader header);
  // The record so far; the next one begins with `header`.
  ChangeRecord take(DocumentHeader header);

 private:
  std::unique_ptr<ChangeRecord> record_;
};

}  // namespace quira
