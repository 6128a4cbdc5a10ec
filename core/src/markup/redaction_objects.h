// The document side of redaction: the resources context of a page, counts
// of references (whether an object may change in place), carrying out the
// engine's mutations after a run, and the small edits the page drivers
// share. Nothing here fails: missing objects and wrong kinds do nothing.
#pragma once

#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "markup/redaction_records.h"
#include "pdf/document.h"

namespace quira::redaction {

// Parent links followed to find inherited resources.
inline constexpr int kMaxResourceLevels = 64;

// References held to each object by the others, counted once for a page
// apply: the engine does not change the document while it runs, so the
// counts stay exact until the mutations are carried out.
class RefIndex {
 public:
  explicit RefIndex(const Document& doc);
  std::uint64_t count(ObjectId target) const;

 private:
  std::unordered_map<ObjectId, std::uint64_t> counts_;
};

// The page's own Resources (private when direct or referenced once), else
// the nearest ancestor's (never private), else none held by the page.
ResCtx page_resource_ctx(const Document& doc, ObjectId page, const RefIndex* refs = nullptr);
// References to `target` inside one object (stream data not scanned).
std::uint64_t count_in(const PdfObject& object, ObjectId target);
// References to `target` held by every other object of the document.
std::uint64_t count_refs(const Document& doc, ObjectId target);
// Appends every reference inside the object, depth first, duplicates kept.
void collect_refs(const PdfObject& object, std::vector<ObjectId>& out);

// The image to store; a soft mask, when given, takes the next number first.
PdfObject finish_image(Document& doc, PdfObject image, std::optional<PdfObject> smask);
// Enters name -> target in the holder's XObject resources.
void insert_xobject_resource(Document& doc, ObjectId holder, std::string_view name, ObjectId target);
// Carries out one mutation; `page` holds what names no holder.
void apply_mutation(Document& doc, const Mutation& mutation, ObjectId page);
// Takes every reference to the annotation out of the page's Annots.
void detach_annotation(Document& doc, ObjectId page, ObjectId annotation);

// Drops each (holder, name) XObject entry that no content drawing through
// the holder's resources names any more; `page` holds what names no holder.
// Content that may use those resources (pages, forms, patterns, forms
// without resources of their own) is searched for the name.
void drop_unused_names(Document& doc, const std::set<std::pair<std::optional<ObjectId>, std::string>>& names,
                       ObjectId page);

// Objects the trailer reaches, following references.
std::unordered_set<ObjectId> reachable_objects(const Document& doc);
// Removes what was reachable in `before`, or was numbered from `first_new`
// on, and is reachable no more: replaced images' masks, removed
// annotations' appearances, whatever only those referred to.
void sweep_orphans(Document& doc, const std::unordered_set<ObjectId>& before, std::uint64_t first_new);

}  // namespace quira::redaction
