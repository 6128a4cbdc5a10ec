#include "pages/optimize.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "markup/remove_signatures.h"
#include "pages/downsample.h"
#include "pages/outline.h"
#include "pages/ref_walk.h"
#include "pdf/encryption.h"
#include "pdf/filters/filters.h"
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

// Objects still enciphered under their own numbers (a file opened without
// its password): their stream data cannot be inflated, nor their members
// moved into object streams.
bool holds_enciphered_objects(const Document& doc) {
  const Protection* protection = doc.protection().get();
  return protection ? !protection->deciphered : doc.trailer.contains("Encrypt");
}

bool is_bare(const Stream& stream) {
  return !stream.dict.contains("Filter") && !stream.dict.contains("DecodeParms") &&
         !stream.dict.contains("DP");
}

// zlib's best level searches harder than the writer's everyday one and
// saves a percent or two, at several times the cost on redundant data: it
// is spent on streams up to kBestLevelMaxBytes, and on kBestLevelBudgetBytes
// of them in all, so that a file's time stays that of one everyday deflate.
constexpr std::size_t kBestLevelMaxBytes = 64 * 1024;
constexpr std::size_t kBestLevelBudgetBytes = 4 * 1024 * 1024;
// The prefix on which a large predicted stream's two forms are set against
// each other before the winner alone is deflated whole.
constexpr std::size_t kFormSampleBytes = 64 * 1024;

class FlateLevels {
 public:
  // The level for a stream of this many inflated bytes, charged to the budget.
  int level_for(std::size_t bytes) {
    if (bytes > kBestLevelMaxBytes || bytes > best_left_) return filters::kDefaultFlateLevel;
    best_left_ -= bytes;
    return filters::kBestFlateLevel;
  }

 private:
  std::size_t best_left_ = kBestLevelBudgetBytes;
};

// The best-level Flate form of the bytes, when the budget allows it and it
// is shorter than both the bytes and the form the writer already has for
// them (the file's own, kept from opening, or the writer's everyday level
// cached by the first size measure): a stream that would grow keeps what it had.
std::optional<Bytes> shorter_flate(const StreamData& data, FlateLevels& levels) {
  if (levels.level_for(data.size()) != filters::kBestFlateLevel) return std::nullopt;
  const Bytes* known = data.compressed_form(writer::flate_if_smaller);
  std::optional<Bytes> best = writer::best_flate_if_smaller(data.view());
  if (best && known && known->size() <= best->size()) return std::nullopt;
  return best;
}

// The parameters of a predictor over a stream's one Flate filter: none
// when there is no predictor, or when its numbers are not all given
// directly, or when the bytes do not fill whole predicted rows.
std::optional<filters::PredictorParams> predictor_of(const Stream& stream, std::size_t inflated) {
  const PdfObject* parms = stream.dict.get("DecodeParms");
  const PdfObject::Array* list = parms ? parms->array_if() : nullptr;
  const Dictionary* dict = list && list->size() == 1 ? list->front().dict_if()
                           : parms                   ? parms->dict_if()
                                                     : nullptr;
  if (!dict) return std::nullopt;
  filters::PredictorParams params;
  for (auto [key, field] :
       {std::pair{"Predictor", &params.predictor}, std::pair{"Colors", &params.colors},
        std::pair{"BitsPerComponent", &params.bits_per_component}, std::pair{"Columns", &params.columns}}) {
    const PdfObject* value = dict->get(key);
    if (!value) continue;
    const std::optional<std::int64_t> number = value->integer_if();
    if (!number || *number < 1 || *number > (1 << 20)) return std::nullopt;
    *field = static_cast<std::uint64_t>(*number);
  }
  if (params.predictor < 2) return std::nullopt;
  const std::uint64_t row = (params.columns * params.colors * params.bits_per_component + 7) / 8;
  if (params.predictor >= 10 && inflated % (row + 1) != 0) return std::nullopt;
  return params;
}

// Whether a predicted stream deflates shorter with its predictor undone,
// judged on its first rows only when it is large: each whole try is a
// deflate of what is usually an image, the pass's biggest cost.
bool flat_deflates_shorter(ByteView predicted, const filters::PredictorParams& params, int level) {
  const std::uint64_t row = (params.columns * params.colors * params.bits_per_component + 7) / 8;
  const std::uint64_t stride = row + (params.predictor >= 10 ? 1 : 0);
  const std::uint64_t rows = std::max<std::uint64_t>(1, kFormSampleBytes / stride);
  if (predicted.size() / stride > rows) predicted = predicted.first(static_cast<std::size_t>(rows * stride));
  return filters::encode_flate(filters::undo_predictor(predicted, params), level).size() <
         filters::encode_flate(predicted, level).size();
}

// A stream the file holds deflated (an image whose predictor parameters
// kept it so), inflated and deflated again: with its predictor, or without
// it (its parameters dropped) where flat samples deflate better; it stays
// as it was unless that is shorter. Damaged data stays as it was.
bool shrink_flate(Stream& stream, FlateLevels& levels) {
  const PdfObject* filter = stream.dict.get("Filter");
  const PdfObject::Array* chain = filter ? filter->array_if() : nullptr;
  const PdfObject* only = chain && chain->size() == 1 ? &chain->front() : filter;
  if (!only || !(only->is_name("FlateDecode") || only->is_name("Fl"))) return false;
  try {
    Bytes inflated = filters::decode_flate(stream.data.view());
    const int level = levels.level_for(inflated.size());
    bool drop_parameters = false;
    if (const std::optional<filters::PredictorParams> params = predictor_of(stream, inflated.size())) {
      if (flat_deflates_shorter(inflated, *params, level)) {
        inflated = filters::undo_predictor(inflated, *params);
        drop_parameters = true;
      }
    }
    Bytes best = filters::encode_flate(inflated, level);
    if (best.size() >= stream.data.size()) return false;
    if (drop_parameters) stream.dict.remove("DecodeParms");
    stream.dict.set("Length", PdfObject::integer(static_cast<std::int64_t>(best.size())));
    stream.data = StreamData(std::move(best));
    return true;
  } catch (const PdfError&) {
    return false;
  }
}

struct Recompressed {
  std::uint64_t compressed = 0;
  std::uint64_t shrunk = 0;
};

Recompressed recompress(Document& doc) {
  const bool enciphered = holds_enciphered_objects(doc);
  std::vector<ObjectId> ids;
  for (const auto& [id, object] : doc.objects())
    if (const Stream* s = object.stream_if(); s && !s->data.empty()) ids.push_back(id);
  Recompressed count;
  FlateLevels levels;
  for (ObjectId id : ids) {
    Stream& stream = doc.get_object_mut(id)->as_stream();
    if (stream.dict.contains("Filter")) {
      if (!enciphered && shrink_flate(stream, levels)) ++count.shrunk;
      continue;
    }
    if (is_image(stream)) {
      // Unfiltered samples stay so for the image readers; only the form
      // the writer deflates them to gets smaller.
      if (!is_bare(stream)) continue;
      if (std::optional<Bytes> best = shorter_flate(stream.data, levels)) {
        stream.data = StreamData(Bytes(stream.data.bytes()), std::move(*best));
        ++count.shrunk;
      }
      continue;
    }
    std::optional<Bytes> best = shorter_flate(stream.data, levels);
    if (!best) {
      const Bytes* known = stream.data.compressed_form(writer::flate_if_smaller);
      if (!known) continue;
      best = *known;
    }
    stream.dict.set("Filter", PdfObject::name("FlateDecode"));
    stream.dict.set("Length", PdfObject::integer(static_cast<std::int64_t>(best->size())));
    // Parameters without a filter meant nothing; under Flate a predictor
    // among them would be applied to the data on reading.
    stream.dict.remove("DecodeParms");
    stream.data = StreamData(std::move(*best));
    ++count.compressed;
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

// Objects whose identity means something beyond their value: the page
// tree's nodes, annotations and fields (listed, linked back to their page
// or parent), structure elements and optional-content groups (two equal
// layers still switch apart).
bool identity_matters(const PdfObject& object) {
  const Dictionary* dict = object.dict_if();
  if (!dict) return false;
  for (std::string_view key : {"Parent", "P", "Kids", "Rect", "FT"})
    if (dict->contains(key)) return true;
  const PdfObject* type = dict->get("Type");
  if (!type) return false;
  for (std::string_view name : {"Page", "Pages", "Annot", "StructElem", "OCG", "Catalog"})
    if (type->is_name(name)) return true;
  return false;
}

struct Duplicates {
  std::map<ObjectId, ObjectId> kept_for;  // each duplicate's kept object
  std::uint64_t streams = 0;
};

std::map<ObjectId, ObjectId> find_duplicate_streams(const Document& doc) {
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

// Objects that are no streams, by the full text of their value; the lowest
// id of each text stays.
void find_duplicate_objects(const Document& doc, std::map<ObjectId, ObjectId>& duplicates) {
  std::unordered_map<std::string, ObjectId> kept;
  for (const auto& [id, object] : doc.objects()) {
    if (object.is_stream() || identity_matters(object)) continue;
    std::string key;
    append_value_text(object, key);
    const auto [first, fresh] = kept.try_emplace(std::move(key), id);
    if (!fresh) duplicates.emplace(id, first->second);
  }
}

Duplicates find_duplicates(const Document& doc) {
  Duplicates found{find_duplicate_streams(doc)};
  found.streams = found.kept_for.size();
  find_duplicate_objects(doc, found.kept_for);
  return found;
}

// Returns the number of streams and of other objects merged.
std::pair<std::uint64_t, std::uint64_t> merge_duplicates(Document& doc) {
  const Duplicates found = find_duplicates(doc);
  const std::map<ObjectId, ObjectId>& duplicates = found.kept_for;
  if (duplicates.empty()) return {0, 0};
  for (auto& [id, object] : doc.objects_mut())
    if (!duplicates.contains(id)) object = remap_obj_refs(object, duplicates);
  for (auto& entry : doc.trailer) entry.value = remap_obj_refs(entry.value, duplicates);
  for (const auto& [id, kept] : duplicates) doc.remove_object(id);
  return {found.streams, duplicates.size() - found.streams};
}

// A version text that is no number counts as below 1.5.
bool below_1_5(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec != std::errc{} || end != text.data() + text.size() || !(value >= 1.5);
}

void upgrade_version(Document& doc) {
  if (below_1_5(doc.version)) doc.version = "1.5";
}

// The catalog's XMP metadata names PDF/A part 1: `pdfaid:part="1"`, as an
// attribute, or `<pdfaid:part>1</pdfaid:part>`, as an element.
bool claims_pdfa1(const Document& doc) {
  const PdfObject* catalog = doc.get_object(doc.root());
  const PdfObject* metadata = catalog ? catalog->get("Metadata") : nullptr;
  if (!metadata) return false;
  const Bytes xmp = doc.decompress_stream(*metadata);
  const std::string_view text = as_chars(ByteView(xmp));
  constexpr std::string_view kTag = "pdfaid:part";
  for (std::size_t at = text.find(kTag); at != std::string_view::npos; at = text.find(kTag, at + 1)) {
    std::size_t i = at + kTag.size();
    while (i < text.size() && std::string_view(" \t\r\n=>\"'").find(text[i]) != std::string_view::npos) ++i;
    if (i < text.size() && text[i] == '1' &&
        (i + 1 == text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 1]))))
      return true;
  }
  return false;
}

// Object streams and cross-reference streams need 1.5; a file that claims
// PDF/A-1 keeps to 1.4, and objects still enciphered cannot be packed.
void pack_objects(Document& doc, OptimizeResult& result) {
  if (holds_enciphered_objects(doc) || claims_pdfa1(doc)) return;
  doc.pack_objects = true;
  result.objects_packed = true;
  if (below_1_5(doc.version)) {
    doc.version = "1.5";
    result.version_raised = true;
  }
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
  if (options.recompress_streams) {
    const Recompressed count = recompress(doc);
    result.streams_recompressed = count.compressed;
    result.flate_streams_shrunk = count.shrunk;
  }
  if (options.merge_duplicates)
    std::tie(result.duplicates_merged, result.objects_merged) = merge_duplicates(doc);
  if (options.upgrade_version) upgrade_version(doc);
  if (options.pack_objects) pack_objects(doc, result);
  result.optimized_size = doc.serialised_size();
  return result;
}

}  // namespace

OptimizeResult optimize(Document& doc, const OptimizeOptions& options) {
  return error::catch_pdf("optimize", [&] { return run_passes(doc, options); });
}

}  // namespace quira::compress
