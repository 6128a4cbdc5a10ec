/*
 * Decodes streams through their filter chains, joins a page's content streams into one buffer, and
 * edits page contents by replacing a stream's data or appending a new stream. Decoding reads the
 * filter names, pairs them with their parameters and runs the filters in order, each on the output
 * of the one before; a failure gives empty bytes instead of an exception. Joining decodes through
 * the same path and stops at fixed limits on size, nesting and parts. The editing functions do
 * throw, when the object they are given does not exist.
 */
#include "content/page_content.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include <fmt/format.h>

#include "pdf/diag.h"
#include "pdf/error.h"
#include "pdf/file_bytes.h"
#include "pdf/filters/filters.h"

namespace quira {

namespace {

// Only these filters take a predictor; parameters given for another filter are ignored.
bool uses_predictor(std::string_view filter) {
  return filter == "FlateDecode" || filter == "Fl" || filter == "LZWDecode" || filter == "LZW";
}

// "Colors", "BitsPerComponent" and "Columns": integers, below 2 counting as 1.
std::uint64_t at_least_one(const Dictionary& params, std::string_view key, std::int64_t fallback) {
  const PdfObject* v = params.get(key);
  std::int64_t n = v && v->integer_if() ? *v->integer_if() : fallback;
  return n < 2 ? 1 : static_cast<std::uint64_t>(n);
}

// Predictor 1, also assumed when the entry is missing or not an integer, means the data is
// returned as it is. With Predictor 12 and only Columns 4 given, rows are undone as 1 colour, 8
// bits and 4 columns.
Bytes apply_predictor(Bytes decoded, const Dictionary& params) {
  const PdfObject* p = params.get("Predictor");
  std::int64_t predictor = p && p->integer_if() ? *p->integer_if() : 1;
  if (predictor <= 1) return decoded;
  filters::PredictorParams settings;
  settings.predictor = static_cast<std::uint64_t>(predictor);
  settings.colors = at_least_one(params, "Colors", 1);
  settings.bits_per_component = at_least_one(params, "BitsPerComponent", 8);
  settings.columns = at_least_one(params, "Columns", 1);
  return filters::undo_predictor(decoded, settings);
}

bool is_flate(std::string_view name) { return name == "FlateDecode" || name == "Fl"; }

// Flate data cut short or damaged yields what it held up to the damage, as
// other readers draw it; every other failure reads as no bytes.
Bytes decode_step(std::string_view name, const Bytes& data) {
  try {
    return filters::decode(name, data);
  } catch (const PdfError& failure) {
    // The rethrown error ends the whole chain: decompress_stream_if_needed catches it and returns
    // no bytes.
    if (!is_flate(name) || failure.kind() != PdfError::Kind::Decompression) throw;
    Bytes prefix = filters::inflate_prefix(data);
    // Reaching the cap is the cap's failure, not damage.
    if (prefix.empty() || prefix.size() >= filters::kMaxDecodedBytes) throw;
    diag::warn("quira_core::content", fmt::format("damaged Flate data: the {} bytes before the damage are used ({})",
                                                  prefix.size(), failure.message()));
    return prefix;
  }
}

// Decoding leaves no copy of a span still in the file behind in the document.
Bytes decode_for_use(const Document& doc, const Stream& stream) {
  // Serves as the buffer for view_for_use, so it has to live until the decoding has made its own
  // copy.
  Bytes read;
  return doc.decompress_stream_if_needed(stream.dict, view_for_use(stream.data, read));
}

// Gathers content into one buffer that does not grow past the joined size limit. Streams are
// remembered by object id as offset and length in that buffer, not as pointers, since the buffer
// moves in memory as it grows.
class ContentJoiner {
 public:
  explicit ContentJoiner(const Document& doc) : doc_(doc) {}

  void add(const PdfObject& value, int depth) {
    // Reference hops count as parts too. Together with the depth limit this ends arrays that
    // contain themselves, because each pass through an array goes one level deeper.
    if (full() || depth > content::kMaxContentNesting || ++parts_ > content::kMaxContentParts) return;
    if (const auto* stream = value.stream_if()) {
      append(decode_for_use(doc_, *stream));
    } else if (const auto* items = value.array_if()) {
      for (const auto& item : *items) {
        add(item, depth + 1);
        // Keeps tokens of neighbouring streams apart: "0 g" followed by "10 w" would otherwise
        // read as "0 g10 w".
        append_byte('\n');
        if (full()) return;
      }
    } else if (auto id = value.reference_if()) {
      const PdfObject* target = doc_.get_object(*id);
      if (!target) return;
      if (const auto* stream = target->stream_if()) {
        add_referenced_stream(*id, *stream);
      } else if (target->is_array()) {
        add(*target, depth);  // the array counts, not the reference to it
      }
    }
  }

  Bytes take() { return std::move(out_); }

 private:
  bool full() const { return out_.size() >= content::kMaxJoinedContentBytes; }

  // A stream referred to again is copied from its first appearance rather
  // than decoded once more.
  void add_referenced_stream(ObjectId id, const Stream& stream) {
    if (auto seen = decoded_.find(id); seen != decoded_.end()) {
      auto [offset, length] = seen->second;
      // The inner min keeps the unsigned subtraction from wrapping. With 100 bytes of room and a
      // stream of 250, only the first 100 are copied.
      std::size_t room = content::kMaxJoinedContentBytes - std::min(out_.size(), content::kMaxJoinedContentBytes);
      std::size_t end = out_.size();
      out_.resize(end + std::min(room, length));  // grows first, so the source range stays valid
      std::copy_n(out_.begin() + static_cast<std::ptrdiff_t>(offset), out_.size() - end,
                  out_.begin() + static_cast<std::ptrdiff_t>(end));
      return;
    }
    std::size_t offset = out_.size();
    append(decode_for_use(doc_, stream));
    // Records what was really stored, which is shorter than the stream if the limit cut it, so a
    // later copy stays inside the buffer.
    decoded_[id] = {offset, out_.size() - offset};
  }

  void append(const Bytes& bytes) {
    std::size_t room = content::kMaxJoinedContentBytes - std::min(out_.size(), content::kMaxJoinedContentBytes);
    out_.insert(out_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
  }
  void append_byte(std::uint8_t b) {
    if (!full()) out_.push_back(b);
  }

  const Document& doc_;
  Bytes out_;
  std::size_t parts_ = 0;
  std::unordered_map<ObjectId, std::pair<std::size_t, std::size_t>> decoded_;
};

PdfObject new_stream(Bytes data) { return PdfObject::stream(Dictionary{}, std::move(data)); }

}  // namespace

// ---- Document: stream decoding ----

Bytes Document::decompress_stream_if_needed(const Dictionary& dict, ByteView data) const {
  // Without filters the result is a plain copy of the data; a chain over the length limit gives
  // nothing rather than a partly decoded result.
  auto names = content::stream_filter_names(*this, dict);
  if (names.empty()) return Bytes(data.begin(), data.end());
  if (names.size() > content::kMaxFilterChainLength) return {};

  // One slot per filter, null where the filter has no parameters.
  std::vector<const Dictionary*> params(names.size(), nullptr);
  const PdfObject* entry = dict.get("DecodeParms");
  if (!entry) entry = dict.get("DP");
  if (entry) {
    const PdfObject& value = resolve(*entry);
    if (const auto* d = value.dict_if()) {
      // A single dictionary belongs to the first filter; an array is matched by position, and
      // entries beyond the last filter are ignored.
      params[0] = d;
    } else if (const auto* items = value.array_if()) {
      for (std::size_t i = 0; i < std::min(items->size(), params.size()); ++i)
        params[i] = resolve((*items)[i]).dict_if();
    }
  }

  try {
    Bytes current(data.begin(), data.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
      Bytes decoded = decode_step(names[i], current);
      if (params[i] && uses_predictor(names[i])) decoded = apply_predictor(std::move(decoded), *params[i]);
      current = std::move(decoded);
    }
    return current;
  } catch (const std::exception&) {
    return {};  // no partly decoded bytes
  }
}

// Empty bytes can mean an object that is no stream, a failed decoding or an empty stream;
// decompressed_stream_data_pub tells the first case apart.
Bytes Document::decompress_stream(const PdfObject& object) const {
  const auto* stream = resolve(object).stream_if();
  return stream ? decode_for_use(*this, *stream) : Bytes{};
}

Bytes Document::collect_stream_data(const PdfObject& contents) const {
  ContentJoiner joiner(*this);
  joiner.add(contents, 0);
  return joiner.take();
}

namespace content {

// Names come back in the order the filters must be undone. Array items that do not resolve to a
// name are left out.
std::vector<std::string> stream_filter_names(const Document& doc, const Dictionary& dict) {
  std::vector<std::string> names;
  const PdfObject* entry = dict.get("Filter");
  if (!entry) entry = dict.get("F");
  if (!entry) return names;
  const PdfObject& value = doc.resolve(*entry);
  if (const auto* name = value.name_if()) {
    names.push_back(*name);
  } else if (const auto* items = value.array_if()) {
    for (const auto& item : *items)
      if (const auto* n = doc.resolve(item).name_if()) names.push_back(*n);
  }
  return names;
}

// Lists only streams held by reference, in page order; a page without contents gives an empty
// list.
std::vector<ObjectId> page_content_stream_ids(const Document& doc, ObjectId page) {
  std::vector<ObjectId> ids;
  const PdfObject* object = doc.get_object(page);
  if (!object || !object->dict_if()) return ids;
  const PdfObject* contents = object->get("Contents");
  if (!contents) return ids;
  // A reference may name the array of streams itself.
  const PdfObject* target = nullptr;
  if (auto id = contents->reference_if()) target = doc.get_object(*id);
  // From here on the referenced array stands in for the reference, so its items are listed instead
  // of the array's own id.
  if (target && target->is_array()) contents = target;
  if (auto id = contents->reference_if()) {
    ids.push_back(*id);
  } else if (const auto* items = contents->array_if()) {
    for (const auto& item : *items)
      if (auto id = item.reference_if()) ids.push_back(*id);
  }
  return ids;
}

// The new data is stored unencoded, so the filter entries must go, or readers would try to decode
// plain bytes. Both checks come before the first change, so a throw leaves the document as it was.
void patch_stream_data(Document& doc, ObjectId id, Bytes data) {
  const PdfObject* found = doc.get_object(id);
  if (!found) throw PdfError::object_not_found(id);
  if (!found->is_stream()) throw PdfError::invalid_structure(fmt::format("Object {} is not a stream", id.id));
  Stream& stream = doc.get_object_mut(id)->as_stream();
  // Read before the move below empties data.
  auto length = static_cast<std::int64_t>(data.size());
  stream.data = StreamData(std::move(data));
  stream.dict.remove("Filter");
  stream.dict.remove("DecodeParms");
  stream.dict.set("Length", PdfObject::integer(length));
}

// Wraps the old content in q and Q so that its graphics state changes do not leak into the new
// bytes. A page whose Contents is object 5 ends with an array of three: a stream with q, object 5,
// and a stream with Q followed by the new bytes. A page without contents gets just the new stream.
void append_to_page_contents(Document& doc, ObjectId page, ByteView bytes) {
  const PdfObject* page_object = doc.get_object(page);
  if (!page_object) throw PdfError::object_not_found(page);
  // Held as a copy, because the document gains objects before the old value is used.
  std::optional<PdfObject> existing;
  if (page_object->dict_if())
    if (const PdfObject* contents = page_object->get("Contents")) existing = contents->clone();

  std::optional<ObjectId> opening;
  if (existing) opening = doc.add_object(new_stream(Bytes{'q', '\n'}));
  Bytes fresh;
  if (existing) fresh = {'Q', '\n'};
  fresh.insert(fresh.end(), bytes.begin(), bytes.end());
  ObjectId appended = doc.add_object(new_stream(std::move(fresh)));

  PdfObject::Array list;
  if (opening) list.push_back(PdfObject::reference(*opening));
  auto add_element = [&](PdfObject element) {
    // A stream has to be an indirect object, so one found directly in the list is added to the
    // document and referenced.
    if (element.is_stream()) element = PdfObject::reference(doc.add_object(std::move(element)));
    list.push_back(std::move(element));
  };
  if (existing) {
    // A reference to an array is spliced in: content arrays must hold
    // streams, and nesting would grow with every append.
    const PdfObject* spliced = nullptr;
    if (auto id = existing->reference_if()) {
      const PdfObject* target = doc.get_object(*id);
      if (target && target->is_array()) spliced = target;
    }
    if (const auto* items = existing->array_if()) {
      for (const auto& item : *items) add_element(item);
    } else if (spliced) {
      // Copied first, since add_element may add objects to the document while the items are being
      // walked.
      PdfObject::Array items = spliced->as_array();
      for (auto& item : items) add_element(std::move(item));
    } else {
      add_element(std::move(*existing));
    }
  }
  list.push_back(PdfObject::reference(appended));

  // Fetched afresh for writing, after the objects have been added.
  PdfObject* target = doc.get_object_mut(page);
  if (!target || !target->dict_if()) return;
  if (list.size() == 1) {
    target->dict_if()->set("Contents", std::move(list[0]));
  } else {
    target->dict_if()->set("Contents", PdfObject::array(std::move(list)));
  }
}

}  // namespace content

namespace graphics {

// No value means the object is not a stream; a stream that fails to decode gives empty bytes
// instead.
std::optional<Bytes> decompressed_stream_data_pub(const Document& doc, const PdfObject& object) {
  const auto* stream = doc.resolve(object).stream_if();
  if (!stream) return std::nullopt;
  return doc.decompress_stream_if_needed(stream->dict, stream->data.view());
}

}  // namespace graphics
}  // namespace quira
