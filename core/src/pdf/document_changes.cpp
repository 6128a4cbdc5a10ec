// Recording a Document's changes and restoring an earlier state from them:
// each change keeps the one value it replaces, so a record costs what the
// edit changed, and restoring it puts back only those values.
#include "pdf/change_record.h"

#include <algorithm>
#include <utility>

#include "pdf/document.h"

namespace quira {

ChangeRecord::ChangeRecord() = default;
ChangeRecord::~ChangeRecord() = default;
ChangeRecord::ChangeRecord(ChangeRecord&&) noexcept = default;
ChangeRecord& ChangeRecord::operator=(ChangeRecord&&) noexcept = default;

ChangeRecord ChangeRecord::merged(ChangeRecord first, ChangeRecord second) {
  // A whole document restored second makes everything of the first moot.
  if (second.whole_) return second;
  for (auto& [id, value] : second.before_) first.before_.insert_or_assign(id, std::move(value));
  first.header_ = std::move(second.header_);
  return first;
}

ChangeRecord ChangeRecord::copy() const {
  ChangeRecord out;
  out.before_ = before_;
  if (whole_) out.whole_ = std::make_unique<Document>(*whole_);
  out.header_ = header_;
  return out;
}

// The header is restored last, so it alone decides the protection.
void ChangeRecord::set_protection(std::shared_ptr<const Protection> protection) {
  // A protected file never takes an appended update.
  if (protection) header_.source.reset();
  header_.protection = std::move(protection);
}

void ChangeRecorder::start(DocumentHeader header) {
  record_ = std::make_unique<ChangeRecord>();
  record_->header_ = std::move(header);
}

ChangeRecord ChangeRecorder::take(DocumentHeader header) {
  ChangeRecord taken = std::move(*record_);
  start(std::move(header));
  return taken;
}

Document& Document::operator=(const Document& other) {
  if (this != &other) *this = Document(other);
  return *this;
}

Document& Document::operator=(Document&& other) {
  if (this == &other) return *this;
  // The state being replaced is moved into the record, not copied.
  ChangeRecord* record = recorder_.active();
  if (record && !record->whole_) record->whole_ = std::make_unique<Document>(std::move(*this));
  revision_ = std::max(revision_, other.revision_) + 1;
  assign_fields(std::move(other));
  return *this;
}

// Every field but the recorder; a field added to Document belongs here and
// in DocumentHeader or the object table.
void Document::assign_fields(Document&& other) {
  linearization = std::move(other.linearization);
  version = std::move(other.version);
  permissions = other.permissions;
  trailer = std::move(other.trailer);
  next_id = other.next_id;
  source = std::move(other.source);
  pack_objects = other.pack_objects;
  objects_ = std::move(other.objects_);
  deferred_ = other.deferred_;
  protection_ = std::move(other.protection_);
  root_ = other.root_;
  page_cache_ = std::move(other.page_cache_);
}

DocumentHeader Document::header() const {
  return {linearization, version, permissions, trailer, next_id, source, pack_objects, protection_, root_};
}

void Document::restore_header(DocumentHeader header) {
  linearization = std::move(header.linearization);
  version = std::move(header.version);
  permissions = header.permissions;
  trailer = std::move(header.trailer);
  next_id = header.next_id;
  source = std::move(header.source);
  pack_objects = header.pack_objects;
  protection_ = std::move(header.protection);
  if (root_ != header.root) set_root(header.root);
}

void Document::start_recording() { recorder_.start(header()); }

ChangeRecord Document::take_changes() {
  if (!recorder_.active()) return {};
  return recorder_.take(header());
}

void Document::restore(ChangeRecord record) {
  if (record.whole_) *this = std::move(*record.whole_);
  for (auto& [id, value] : record.before_) {
    if (value) {
      set_object(id, std::move(*value));
    } else {
      remove_object(id);
    }
  }
  restore_header(std::move(record.header_));
}

void Document::note_change(ObjectId id) {
  ++revision_;
  ChangeRecord* record = recorder_.active();
  // Once the whole earlier document is kept, later changes need no record.
  if (!record || record->whole_) return;
  auto [kept, first] = record->before_.try_emplace(id);
  if (!first) return;
  auto it = objects_.find(id);
  if (it == objects_.end()) return;
  // The value as readers see it: a waiting object is read first.
  deferred_.settle(id, it->second);
  kept->second = it->second;
}

void Document::note_whole_change() {
  ++revision_;
  ChangeRecord* record = recorder_.active();
  if (record && !record->whole_) record->whole_ = std::make_unique<Document>(*this);
}

}  // namespace quira
