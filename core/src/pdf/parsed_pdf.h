// What the file reader hands to Document: the objects it could load, the
// newest trailer, and the parameters of a /Linearized dictionary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf/object.h"

namespace quira {

using ObjectTable = std::map<ObjectId, PdfObject>;

struct LinearizationInfo {
  double version = 1.0;
  std::optional<ObjectId> first_page_ref;
  std::optional<std::uint32_t> first_page_object;
  std::optional<std::uint32_t> end_of_first_page;
  std::optional<std::uint32_t> page_count;
  std::optional<std::uint32_t> hint_offset;
};

// An object of an object stream whose parsing waits for its first use: the
// stream's decoded bytes and where the object lies in them. Its entry in
// the object table is null until then.
struct PendingMember {
  ObjectId id;
  StreamData bytes;
  std::size_t offset = 0;
  std::size_t length = 0;
};
// In ParsedPdf: by id, one per id.
using PendingMembers = std::vector<PendingMember>;

struct ParsedPdf {
  std::string version;
  ObjectTable objects;
  Dictionary trailer;
  std::optional<LinearizationInfo> linearization;
  // Streams whose load-time decoding waits for their first use: their data
  // and dictionary are still as in the file. Empty unless the read deferred.
  std::vector<ObjectId> deferred;
  // Objects of object streams not parsed yet; empty unless the read deferred.
  PendingMembers pending;
  // Bytes that load-time decoding may still produce for this document, and
  // array elements and dictionary entries that reading may still make.
  std::uint64_t decode_budget_left = 0;
  std::uint64_t values_budget_left = 0;
};

}  // namespace quira
