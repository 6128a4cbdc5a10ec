#include "pages/optimize.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "markup/remove_signatures.h"
#include "pages/downsample.h"
#include "pages/outline.h"
#include "pages/ref_walk.h"
#include "pdf/writer.h"

namespace quira::compress {

namespace {

// Streams with one digest compared byte for byte; beyond this many
// distinct ones a further stream of that digest simply stays unmerged.
constexpr std::size_t kMaxCandidatesPerDigest = 64;

void remove_info(Document& doc) {
  const PdfObject* info = doc.trailer.get("Info");
  if (!info) return;
  if (auto id = info->reference_if()) doc.remove_object(*id);
  doc.trailer.remove("Info");
}

std::uint64_t remove_unreferenced(Document& doc) {
  std::vector<ObjectId> work;
  for (const auto& entry : doc.trailer) collect_refs_from_object(entry.value, work);
  std::unordered_set<ObjectId> visited;
  while (!work.empty()) {
    const ObjectId id = work.back();
    work.pop_back();
    if (!visited.insert(id).second) continue;
    if (const PdfObject* object = doc.get_object(id)) collect_refs_from_object(*object, work);
  }
  std::vector<ObjectId> unreachable;
  for (const auto& [id, object] : doc.objects())
    if (!visited.contains(id)) unreachable.push_back(id);
  for (ObjectId id : unreachable) doc.remove_object(id);
  return unreachable.size();
}

bool is_image(const Stream& stream) {
  const PdfObject* subtype = stream.dict.get("Subtype");
  return subtype && subtype->is_name("Image");
}

std::uint64_t recompress(Document& doc) {
  std::vector<ObjectId> ids;
  for (const auto& [id, object] : doc.objects()) {
    const Stream* s = object.stream_if();
    if (s && !is_image(*s) && !s->dict.contains("Filter") && !s->data.empty()) ids.push_back(id);
  }
  std::uint64_t count = 0;
  for (ObjectId id : ids) {
    Stream& stream = doc.get_object_mut(id)->as_stream();
    // The writer's own Flate form: a stream already saved once (the size
    // measured before the passes) is not deflated again.
    const Bytes* packed = stream.data.compressed_form(writer::flate_if_smaller);
    if (packed == nullptr) continue;
    stream.dict.set("Filter", PdfObject::name("FlateDecode"));
    stream.dict.set("Length", PdfObject::integer(static_cast<std::int64_t>(packed->size())));
    // Parameters without a filter meant nothing; under Flate a predictor
    // among them would be applied to the data on reading.
    stream.dict.remove("DecodeParms");
    stream.data = StreamData(Bytes(*packed));
    ++count;
  }
  return count;
}

// A text that two values share only when they are equal: each value tagged
// with its kind, strings, names and keys length-prefixed, reals by their
// bits (Integer 1 and Real 1.0 differ). Iterative, so nesting costs no stack.
void append_value_text(const PdfObject& root, std::string& out) {
  struct Item {
    const PdfObject* value = nullptr;
    const std::string* key = nullptr;  // when there is no value
    char close = 0;                    // when there is neither
  };
  std::vector<Item> stack{{&root}};
  auto counted = [&](char tag, const std::string& text) {
    out += fmt::format("{}{}:", tag, text.size()) + text;
  };
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.key) {
      counted('k', *item.key);
      continue;
    }
    if (!item.value) {
      out += item.close;
      continue;
    }
    const PdfObject& v = *item.value;
    switch (v.kind()) {
      case PdfObject::Kind::Null:
        out += 'z';
        break;
      case PdfObject::Kind::Boolean:
        out += v.as_bool() ? 't' : 'f';
        break;
      case PdfObject::Kind::Integer:
        out += fmt::format("i{};", v.as_i64());
        break;
      case PdfObject::Kind::Real:
        out += fmt::format("r{:x};", std::bit_cast<std::uint64_t>(v.as_number()));
        break;
      case PdfObject::Kind::String:
        counted('s', v.as_string());
        break;
      case PdfObject::Kind::Name:
        counted('n', v.as_name());
        break;
      case PdfObject::Kind::Reference: {
        const ObjectId id = v.as_reference();
        out += fmt::format("R{}.{};", id.id, id.gen);
        break;
      }
      case PdfObject::Kind::Array: {
        out += '[';
        stack.push_back({nullptr, nullptr, ']'});
        const auto& items = v.as_array();
        for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({&*it});
        break;
      }
      case PdfObject::Kind::Dictionary:
      case PdfObject::Kind::Stream: {
        out += '<';
        stack.push_back({nullptr, nullptr, '>'});
        const Dictionary& dict = *v.dict_if();
        for (auto it = dict.end(); it != dict.begin();) {
          --it;
          stack.push_back({&it->value});
          stack.push_back({nullptr, &it->key});
        }
        break;
      }
    }
  }
}

// The dictionary part of a stream's duplicate key: every entry but Length.
std::string dictionary_key(const Dictionary& dict) {
  std::string out;
  for (const auto& entry : dict) {
    if (entry.key == "Length") continue;
    out += fmt::format("k{}:", entry.key.size()) + entry.key + '=';
    append_value_text(entry.value, out);
    out += ';';
  }
  out += '\0';
  return out;
}

// The key is the dictionary text followed by the data; it is found by its
// length and a 64-bit hash, and confirmed byte for byte.
struct KeyDigest {
  std::uint64_t length = 0;
  std::uint64_t hash = 0;
  friend bool operator==(const KeyDigest&, const KeyDigest&) = default;
};
struct KeyDigestHash {
  std::size_t operator()(const KeyDigest& d) const noexcept {
    return d.hash ^ (d.length * 0x9E3779B97F4A7C15ull);
  }
};
struct Kept {
  ObjectId id;
  std::string dictionary;
};

// A stream's bytes that leaves no copy in the document: bytes still in a
// file (the opened one, or where the optimiser keeps new images) are read
// into `buffer`.
std::string_view bytes_without_keeping(const StreamData& data, Bytes& buffer) {
  if (data.empty() || data.bytes_in_memory() != 0) return as_chars(data.view());
  buffer.clear();
  data.append_to(buffer);
  return as_chars(buffer);
}

std::map<ObjectId, ObjectId> find_duplicates(const Document& doc) {
  std::unordered_map<KeyDigest, std::vector<Kept>, KeyDigestHash> kept;
  std::map<ObjectId, ObjectId> duplicates;
  const std::hash<std::string_view> hash;
  Bytes read, other_read;
  for (const auto& [id, object] : doc.objects()) {
    const Stream* s = object.stream_if();
    if (!s) continue;
    std::string dictionary = dictionary_key(s->dict);
    const std::string_view data = bytes_without_keeping(s->data, read);
    const KeyDigest digest{dictionary.size() + data.size(), hash(dictionary) * 31 + hash(data)};
    std::vector<Kept>& same = kept[digest];
    bool merged = false;
    for (const Kept& k : same) {
      const Stream& other = doc.get_object(k.id)->as_stream();
      if (k.dictionary == dictionary && other.data.size() == data.size() &&
          bytes_without_keeping(other.data, other_read) == data) {
        duplicates.emplace(id, k.id);
        merged = true;
        break;
      }
    }
    if (!merged && same.size() < kMaxCandidatesPerDigest) same.push_back({id, std::move(dictionary)});
  }
  return duplicates;
}

std::uint64_t merge_duplicates(Document& doc) {
  const std::map<ObjectId, ObjectId> duplicates = find_duplicates(doc);
  if (duplicates.empty()) return 0;
  for (auto& [id, object] : doc.objects_mut())
    if (!duplicates.contains(id)) object = remap_obj_refs(object, duplicates);
  for (auto& entry : doc.trailer) entry.value = remap_obj_refs(entry.value, duplicates);
  for (const auto& [id, kept] : duplicates) doc.remove_object(id);
  return duplicates.size();
}

// At least 1.5; a version text that is no number becomes 1.5 too.
void upgrade_version(Document& doc) {
  const std::string& text = doc.version;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || !(value >= 1.5)) doc.version = "1.5";
}

OptimizeResult run_passes(Document& doc, const OptimizeOptions& options) {
  OptimizeResult result;
  result.original_size = doc.serialised_size();
  result.signatures_removed = signatures::remove_signatures(doc);
  doc.source.reset();
  if (options.remove_metadata) remove_info(doc);
  if (options.remove_outline) {
    try {
      bookmarks::clear_bookmarks(doc);
    } catch (const PdfError&) {
    }
  }
  if (options.remove_unused_objects) result.objects_removed = remove_unreferenced(doc);
  if (options.downsample_images && options.target_dpi > 0)
    result.images_downsampled = downsample_images(doc, options.target_dpi);
  if (options.recompress_streams) result.streams_recompressed = recompress(doc);
  if (options.merge_duplicates) result.duplicates_merged = merge_duplicates(doc);
  if (options.upgrade_version) upgrade_version(doc);
  result.optimized_size = doc.serialised_size();
  return result;
}

}  // namespace

OptimizeResult optimize(Document& doc, const OptimizeOptions& options) {
  return error::catch_pdf("optimize", [&] { return run_passes(doc, options); });
}

}  // namespace quira::compress
