// Load-time stream decoding: locating a stream's data after the "stream"
// keyword and storing it decoded or as found in the file.
#include <algorithm>

#include <fmt/format.h>

#include "pdf/filters/filters.h"
#include "pdf/parser.h"
#include "pdf/parser_state.h"

namespace quira {

namespace {

// Names match exactly, in long or abbreviated form. A chain with a filter outside this list, such
// as DCTDecode, fails is_fully_decodable_filter, and its stream stays encoded.
bool is_decodable_codec(std::string_view name) {
  static constexpr std::string_view codecs[] = {"FlateDecode", "Fl",  "LZWDecode",       "LZW", "ASCII85Decode",
                                                "A85",         "AHx", "ASCIIHexDecode", "RL",  "RunLengthDecode"};
  return std::find(std::begin(codecs), std::end(codecs), name) != std::end(codecs);
}

// A /Predictor given for a filter other than Flate or LZW is ignored.
bool has_predictor_step(std::string_view name) {
  return name == "FlateDecode" || name == "Fl" || name == "LZWDecode" || name == "LZW";
}

bool is_lzw(std::string_view name) { return name == "LZWDecode" || name == "LZW"; }

// The parameters of the filter at `index` of the chain. A single dictionary
// with a filter array applies to every filter, and a one-element array with
// a single filter name applies to it: producers write both forms, and
// decoding without their predictor would store corrupt data.
const PdfObject* parms_for(const PdfObject* parms, bool filter_is_array, std::size_t index) {
  if (!parms) return nullptr;
  // With /Filter [/A85 /Fl] and /DecodeParms [null 5-entry-dictionary], index 0 gets the null and
  // index 1 the dictionary. A list shorter than the chain gives null for the filters past its end,
  // which then run without parameters.
  if (const auto* list = parms->array_if()) {
    if (!filter_is_array) index = 0;
    return index < list->size() ? &(*list)[index] : nullptr;
  }
  return parms;
}

// Thrown instead of treating the reference as missing, since decoding without the parameters would
// leave a predictor in the stored bytes. decode_at_load catches it and leaves the stream as found.
[[noreturn]] void indirect_parameters() {
  throw PdfError::decompression("decode parameters given by reference cannot be read at load");
}

// /Colors, /BitsPerComponent, /Columns: the default when missing or not an
// integer, 0 (which disables the predictor) when negative.
std::uint64_t predictor_field(const PdfObject& parms, std::string_view key, std::uint64_t fallback) {
  const PdfObject* value = parms.get(key);
  if (!value) return fallback;
  if (value->is_reference()) indirect_parameters();
  auto integer = value->integer_if();
  if (!integer) return fallback;
  return *integer < 0 ? 0 : static_cast<std::uint64_t>(*integer);
}

}  // namespace

// An empty filter array passes, as all_of holds for no elements; decode_stream_data then returns
// the data unchanged.
bool Parser::is_fully_decodable_filter(const PdfObject& filter) {
  if (const auto* name = filter.name_if()) return is_decodable_codec(*name);
  if (const auto* list = filter.array_if()) {
    return std::all_of(list->begin(), list->end(), [](const PdfObject& element) {
      const auto* name = element.name_if();
      return name && is_decodable_codec(*name);
    });
  }
  return false;
}

// Runs the filters in array order, the output of one being the input of the next. Without a usable
// /Filter the result is a plain copy. Failures are thrown as PdfError, and bytes charged by
// earlier steps of the chain stay charged.
Bytes Parser::decode_stream_data(const Dictionary& dict, ByteView stream_data) {
  const PdfObject* filter = dict.get("Filter");
  const bool filter_is_array = filter && filter->is_array();
  if (!filter || !(filter->is_name() || filter_is_array)) return Bytes(stream_data.begin(), stream_data.end());
  const PdfObject* parms = dict.get("DecodeParms");
  if (parms && parms->is_reference()) indirect_parameters();

  std::vector<std::pair<std::string_view, const PdfObject*>> steps;
  if (filter_is_array) {
    const auto& list = filter->as_array();
    // Elements that are not names are skipped, but the index still counts them, so the parameters
    // of later filters stay lined up.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (const auto* name = list[i].name_if()) steps.emplace_back(*name, parms_for(parms, true, i));
  } else {
    steps.emplace_back(filter->as_name(), parms_for(parms, false, 0));
  }
  if (steps.empty()) return Bytes(stream_data.begin(), stream_data.end());

  auto& state = *state_;
  // Compared by subtraction so the sum cannot overflow; this needs decoded to be at most the
  // limit. With a limit of 100 and 90 spent, 10 more bytes pass and 11 throw, leaving the counter
  // at 90.
  auto charge = [&state](const Bytes& produced) {
    if (produced.size() > state.limits.max_decoded_bytes - state.decoded)
      throw PdfError::decompression(
          fmt::format("document decode budget of {} bytes exhausted", state.limits.max_decoded_bytes));
    state.decoded += produced.size();
  };

  Bytes buffer;
  ByteView current = stream_data;
  for (const auto& [name, step_parms] : steps) {
    // Stops before a filter runs with no budget left, and guarantees that the subtraction in
    // charge does not wrap.
    if (state.decoded >= state.limits.max_decoded_bytes)
      throw PdfError::decompression(
          fmt::format("document decode budget of {} bytes exhausted", state.limits.max_decoded_bytes));
    if (step_parms && step_parms->is_reference()) indirect_parameters();
    const bool parms_dict = step_parms && step_parms->is_dict();
    Bytes out;
    const PdfObject* early = parms_dict ? step_parms->get("EarlyChange") : nullptr;
    if (early && early->is_reference()) indirect_parameters();
    // Only an integer 0 selects the other code-width timing; a missing or non-integer /EarlyChange
    // takes the default decoder.
    if (is_lzw(name) && early && early->integer_if() == 0)
      out = filters::lzw_decode_with_early_change(current, 0);
    else
      out = filters::decode(name, current);
    // The charge covers the filter's output before the predictor is undone.
    charge(out);
    if (has_predictor_step(name) && parms_dict) {
      const PdfObject* predictor = step_parms->get("Predictor");
      if (predictor && predictor->is_reference()) indirect_parameters();
      auto value = predictor ? predictor->integer_if() : std::nullopt;
      // Predictor 1 means no prediction, so only larger values need undoing.
      if (value && *value > 1) {
        filters::PredictorParams params;
        params.predictor = static_cast<std::uint64_t>(*value);
        params.colors = predictor_field(*step_parms, "Colors", 1);
        params.bits_per_component = predictor_field(*step_parms, "BitsPerComponent", 8);
        params.columns = predictor_field(*step_parms, "Columns", 1);
        out = filters::undo_predictor(out, params);
      }
    }
    // After the first step current views buffer, so a step writes to out and replaces buffer once
    // its input is no longer read.
    buffer = std::move(out);
    current = buffer;
  }
  return buffer;
}

// An image with decode parameters stays encoded even under force_decode, which overrides the
// as-found mode alone.
bool Parser::should_decode_at_load(const Dictionary& dict) const {
  const PdfObject* subtype = dict.get("Subtype");
  if (subtype && subtype->is_name("Image") && (dict.contains("DecodeParms") || dict.contains("DP"))) return false;
  return !state_->streams_as_found || state_->force_decode;
}

// A stream without /Filter gives false here, and so is never listed as deferred either.
bool Parser::decodes_at_load(const Dictionary& dict) const {
  const PdfObject* filter = dict.get("Filter");
  return filter && should_decode_at_load(dict) && is_fully_decodable_filter(*filter);
}

// Object streams are decoded at once whatever the mode: the table needs the
// objects they hold.
bool Parser::defers_decoding(const Dictionary& dict) const {
  // The rows of a cross-reference stream are needed at once, so force_decode also overrides
  // deferral.
  if (!state_->defer_decoding || state_->force_decode) return false;
  const PdfObject* type = dict.get("Type");
  return !(type && type->is_name("ObjStm")) && decodes_at_load(dict);
}

// Applies the test read_stream used, so the list names streams that stayed encoded because of
// deferral. It relies on the state's modes being the same as when they were read.
std::vector<ObjectId> Parser::deferred_streams(const ObjectTable& objects) const {
  std::vector<ObjectId> ids;
  if (!state_->defer_decoding) return ids;
  for (const auto& [id, object] : objects)
    if (const Stream* stream = object.stream_if(); stream && defers_decoding(stream->dict)) ids.push_back(id);
  return ids;
}

void Parser::defer_stream_decoding() { state_->defer_decoding = true; }

// Once set, stream_bytes refers into the file instead of copying; the shared pointer keeps the
// file's bytes alive.
void Parser::refer_to(std::shared_ptr<const FileBytes> file) { state_->backing = std::move(file); }

std::uint64_t Parser::decode_budget_left() const {
  const auto& state = *state_;
  return state.decoded < state.limits.max_decoded_bytes ? state.limits.max_decoded_bytes - state.decoded : 0;
}

// Gives 0 when the count has reached or passed the limit, where a bare subtraction could wrap to a
// huge budget.
std::uint64_t Parser::values_budget_left() const {
  const auto& state = *state_;
  return state.values < state.limits.max_values ? state.limits.max_values - state.values : 0;
}

namespace {

// A stream held as plain Flate that inflates cleanly: a save writes it as
// the file had it, with no second deflate (also where Flate does not make
// it smaller, so that it writes the same whether decoded first or not).
bool is_kept_flate(const Stream& stream, const Bytes& decoded) {
  const PdfObject* filter = stream.dict.get("Filter");
  // A one-element array counts like a bare name; an empty or longer one makes filter null and is
  // turned down below.
  if (const auto* list = filter ? filter->array_if() : nullptr) filter = list->size() == 1 ? &list->front() : nullptr;
  if (!filter || !(filter->is_name("FlateDecode") || filter->is_name("Fl"))) return false;
  // With parameters the decoded bytes may be more than a plain inflate of the data, so the two
  // forms could not stand for each other.
  if (stream.dict.contains("DecodeParms") || stream.dict.contains("DP")) return false;
  const ByteView encoded = stream.data.view();
  return filters::is_whole_zlib_of(encoded, decoded);
}

}  // namespace

// Nothing in the stream changes until decoding has succeeded, so on failure it keeps its data,
// /Filter and /DecodeParms. The failure is not thrown on but kept in last_decode_error, where
// read_raw_xref_stream looks for it.
void Parser::decode_at_load(Stream& stream) {
  state_->last_decode_error.reset();
  try {
    Bytes decoded = decode_stream_data(stream.dict, stream.data.view());
    // Must come before the removals below, since is_kept_flate reads /Filter and /DecodeParms.
    const bool keep_flate = is_kept_flate(stream, decoded);
    stream.dict.remove("Filter");
    stream.dict.remove("DecodeParms");
    if (keep_flate) {
      // The encoded bytes are copied out before the assignment replaces the data they come from.
      Bytes flate_form;
      stream.data.append_to(flate_form);
      stream.data = StreamData(std::move(decoded), std::move(flate_form));
    } else {
      stream.data = StreamData(std::move(decoded));
    }
  } catch (const PdfError& failure) {
    state_->last_decode_error = failure;
  }
}

std::optional<std::size_t> Parser::find_endstream(std::size_t from) {
  static constexpr std::string_view keyword = "endstream";
  // The state is shared with cursors over object-stream contents, whose positions are not file
  // offsets. Those cursors search their own data and neither build nor use the index.
  const bool whole_file = data.data() == state_->file.data() && data.size() == state_->file.size();
  if (!whole_file) {
    std::size_t hit = parser::find_bytes(data, from, keyword);
    if (hit == std::string_view::npos) return std::nullopt;
    return hit;
  }
  // Every stream of a file whose lengths are wrong searches forward; one
  // index of all keywords keeps that linear in the file size.
  if (!state_->endstream_offsets) {
    std::vector<std::size_t> offsets;
    // The keyword cannot overlap itself, so stepping by its full length misses no occurrence.
    for (std::size_t at = 0; (at = parser::find_bytes(data, at, keyword)) != std::string_view::npos;
         at += keyword.size())
      offsets.push_back(at);
    state_->endstream_offsets = std::move(offsets);
  }
  const auto& offsets = *state_->endstream_offsets;
  // With keywords at 120 and 480, a search from 120 gives 120 and one from 121 gives 480.
  auto it = std::lower_bound(offsets.begin(), offsets.end(), from);
  if (it == offsets.end()) return std::nullopt;
  return *it;
}

// Reads the length object through a second cursor, so this cursor's pos does not move. An unknown
// offset, another object at that place, a value that is no integer or a parse failure gives
// nothing, and locate_stream_data then searches for the keyword.
std::optional<std::int64_t> Parser::indirect_length(ObjectId id) {
  auto& state = *state_;
  const bool whole_file = data.data() == state.file.data() && data.size() == state.file.size();
  // The offsets are file positions, so they mean nothing to a cursor over other data. The flag
  // limits the lookup to one level: a stream found there with its own indirect length cannot
  // recurse.
  if (!whole_file || state.resolving_length) return std::nullopt;
  auto it = state.offsets.find(id.id);
  if (it == state.offsets.end() || it->second >= data.size()) return std::nullopt;
  // Restores both flags on each way out, exceptions included.
  struct Mode {
    parser::ReadState& state;
    bool probe;
    ~Mode() {
      state.resolving_length = false;
      state.probe = probe;
    }
  } mode{state, state.probe};
  state.resolving_length = true;
  // If the offset leads to a stream, its data is not copied or decoded just to find that it is no
  // integer.
  state.probe = true;
  Parser reader(data, state_);
  reader.pos = static_cast<std::size_t>(it->second);
  try {
    reader.skip_whitespace_and_comments();
    auto [read_id, object] = reader.parse_indirect_object();
    if (read_id.id != id.id) return std::nullopt;
    return object.integer_if();
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

// Returns the start and length of the data; start must not be past the end, or n - start would
// wrap. /Length is believed only when "endstream" follows it, and otherwise the keyword's position
// decides.
std::pair<std::size_t, std::size_t> Parser::locate_stream_data(const Dictionary& dict, std::size_t start) {
  const std::size_t n = data.size();
  if (const PdfObject* length = dict.get("Length")) {
    // An indirect length is read from its object: searching for "endstream"
    // and dropping line ends would cut data that itself ends in CR or LF.
    auto ref = length->reference_if();
    auto value = ref ? indirect_length(*ref) : length->integer_if();
    if (value && *value > 0 && static_cast<std::uint64_t>(*value) <= n - start) {
      // With start 100, length 50 and CR LF before the keyword, q moves from 150 to 152,
      // "endstream" matches and the result is {100, 50}.
      std::size_t q = start + static_cast<std::size_t>(*value);
      while (q < n && (data[q] == '\t' || data[q] == '\n' || data[q] == '\f' || data[q] == '\r' || data[q] == ' '))
        ++q;
      if (parser::bytes_at(data, q, "endstream")) return {start, static_cast<std::size_t>(*value)};
    }
  }
  auto keyword = find_endstream(start);
  // With no keyword left, the stream takes all the remaining data.
  if (!keyword) return {start, n - start};
  std::size_t end = *keyword;
  while (end > start && (data[end - 1] == '\r' || data[end - 1] == '\n')) --end;
  return {start, end - start};
}

// Only a cursor over the whole file has positions that are valid in the backing; contents of an
// object stream are copied.
StreamData Parser::stream_bytes(std::size_t begin, std::size_t length) const {
  const auto& state = *state_;
  const bool whole_file = data.data() == state.file.data() && data.size() == state.file.size();
  if (state.backing && whole_file) return StreamData::in_file(state.backing, begin, length);
  const ByteView raw = data.subspan(begin, length);
  return StreamData(Bytes(raw.begin(), raw.end()));
}

// Takes the position just after the "stream" keyword and leaves pos after "endstream", or after
// the data and any whitespace and comments when that keyword is missing.
PdfObject Parser::read_stream(Dictionary dict, std::size_t after_keyword) {
  const std::size_t n = data.size();
  std::size_t start = after_keyword;
  // Accepts CR LF, LF or a lone CR after the keyword, and skips at most one of each so that data
  // starting with further line ends keeps them.
  if (start < n && data[start] == '\r') ++start;
  if (start < n && data[start] == '\n') ++start;
  const auto [begin, length] = locate_stream_data(dict, start);
  pos = begin + length;
  skip_whitespace_and_comments();
  if (parser::bytes_at(data, pos, "endstream")) pos += 9;

  // Cleared for streams that are not decoded too, so an earlier stream's failure is not taken for
  // this one's.
  state_->last_decode_error.reset();
  if (state_->probe) return PdfObject(Stream{std::move(dict), StreamData()});
  // Settled before the next line moves dict away.
  const bool decode_now = decodes_at_load(dict) && !defers_decoding(dict);
  Stream stream{std::move(dict), stream_bytes(begin, length)};
  if (decode_now) decode_at_load(stream);
  return PdfObject(std::move(stream));
}

}  // namespace quira
