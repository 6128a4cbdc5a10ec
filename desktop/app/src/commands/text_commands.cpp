// Reading the document's text: plain text of a page or of all pages (also
// into a file), search with boxes, replace-all, the spans, lines and blocks
// of a page as the text editor's records, and the display-list dump.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/document_read.h"
#include "session/draw_dump.h"
#include "session/text_extraction.h"
#include "session/text_search.h"
#include "text_edit/page_text.h"

namespace quira::app::commands {
namespace {

using text_edit::TextBlock;
using text_edit::TextLine;
using text_edit::TextSpan;

// The three channels in the order in which Rgb stores them, as an array and not an object.
ipc::Json color_json(const text_edit::Rgb& c) { return ipc::Json::array({c[0], c[1], c[2]}); }

// The converters share the name text_json so that text_array_json can choose by record type. The
// raw_ values go out beside the plain ones because edit_text takes them back, as spanRawX,
// spanRawY and spanRawFontSize.
ipc::Json text_json(const TextSpan& s) {
  ipc::Json out = ipc::Json::object();
  out["text"] = s.text;
  out["font_name"] = s.font_name;
  out["base_font"] = s.base_font;
  out["font_size"] = s.font_size;
  out["x"] = s.x;
  out["y"] = s.y;
  out["width"] = s.width;
  out["height"] = s.height;
  out["raw_x"] = s.raw_x;
  out["raw_y"] = s.raw_y;
  out["raw_font_size"] = s.raw_font_size;
  out["color"] = color_json(s.color);
  out["index"] = s.index;
  // Both keys are present in each span, and they are either both numbers or both null: a span from
  // stream 12, generation 0 gives 12 and 0, and one without a source stream gives null twice.
  out["source_stream_id"] = s.source_stream ? ipc::Json(s.source_stream->id) : ipc::Json();
  out["source_stream_gen"] = s.source_stream ? ipc::Json(s.source_stream->gen) : ipc::Json();
  return out;
}

// A line carries its spans in full, each in the same form that get_text_spans returns, so the
// reader needs no second call to reach them.
ipc::Json text_json(const TextLine& l) {
  ipc::Json out = ipc::Json::object();
  out["text"] = l.text;
  out["font_name"] = l.font_name;
  out["base_font"] = l.base_font;
  out["font_size"] = l.font_size;
  out["x"] = l.x;
  out["y"] = l.y;
  out["width"] = l.width;
  out["height"] = l.height;
  out["raw_x"] = l.raw_x;
  out["raw_y"] = l.raw_y;
  out["raw_font_size"] = l.raw_font_size;
  out["color"] = color_json(l.color);
  out["line_index"] = l.line_index;
  ipc::Json spans = ipc::Json::array();
  for (const TextSpan& s : l.spans) spans.push_back(text_json(s));
  out["spans"] = std::move(spans);
  return out;
}

// Unlike a line, a block does not nest its parts as records: it gives the text of its lines alone.
// Those line texts, the leading and the raw position are also what edit_text_block asks for, as
// oldLineTexts, leading, rawX and rawY.
ipc::Json text_json(const TextBlock& b) {
  ipc::Json out = ipc::Json::object();
  out["text"] = b.text;
  out["x"] = b.x;
  out["y"] = b.y;
  out["width"] = b.width;
  out["height"] = b.height;
  out["raw_x"] = b.raw_x;
  out["raw_y"] = b.raw_y;
  out["leading"] = b.leading;
  out["font_size"] = b.font_size;
  out["raw_font_size"] = b.raw_font_size;
  out["font_name"] = b.font_name;
  out["base_font"] = b.base_font;
  out["color"] = color_json(b.color);
  out["block_index"] = b.block_index;
  out["line_texts"] = b.line_texts;
  return out;
}

// One hit: the page, the snippet and a single box.
ipc::Json text_json(const SearchHit& h) {
  ipc::Json out = ipc::Json::object();
  out["page_index"] = h.page_index;
  out["snippet"] = h.snippet;
  out["x"] = h.x;
  out["y"] = h.y;
  out["width"] = h.width;
  out["height"] = h.height;
  return out;
}

// Pages that failed are named next to the count, so a replacement that worked on only some pages
// is still an ordinary reply and not an error.
ipc::Json text_json(const ReplaceAllResult& r) {
  ipc::Json out = ipc::Json::object();
  out["count"] = r.count;
  out["failed_pages"] = r.failed_pages;
  return out;
}

// Keep this template below the text_json overloads. The converters sit in an unnamed namespace
// that argument-dependent lookup does not search for text_edit records, so an overload for such a
// record declared further down would not be found. An empty vector gives [].
template <class Record>
ipc::Json text_array_json(const std::vector<Record>& records) {
  ipc::Json out = ipc::Json::array();
  for (const Record& r : records) out.push_back(text_json(r));
  return out;
}

// A page's records from the engine, converted in its order.
template <class Read>
ipc::Result page_records(ipc::Args& a, Read read) {
  // The page index is decoded before the document is asked for. The records are converted inside
  // the callback, while the document is at hand, so what leaves it is finished JSON that does not
  // refer back to the document. Permission::None is what these reads pass as the permission they
  // need.
  auto state = a.state();
  const auto index = a.get<std::uint64_t>("pageIndex");
  return ipc::ok_json(with_active_document(
      *state, Permission::None, [&](const Document& doc) { return text_array_json(read(doc, index)); }));
}

}  // namespace

// The handlers differ mainly in how they wrap the result: ok_text for plain text, ok_json for
// records, ok for a simple value.
void bind_text_commands(ipc::CommandTable& t) {
  t.bind("extract_text", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_text(extract_text(*state, a.get<std::uint64_t>("pageIndex")));
  });
  t.bind("extract_all_text", [](ipc::Args& a) { return ipc::ok_text(extract_all_text(*a.state())); });
  t.bind("save_text_to_file", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok(save_text_to_file(*state, a.get<std::string>("savePath")));
  });
  t.bind("search_text", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(text_array_json(search_text(*state, a.get<std::string>("query"))));
  });
  // Named locals fix the order of decoding, search before replace. C++ leaves the evaluation order
  // of function arguments open, so with both reads inside the call it would not be settled which
  // of two bad arguments is reported.
  t.bind("replace_all_text", [](ipc::Args& a) {
    auto state = a.state();
    const auto search = a.get<std::string>("search");
    const auto replace = a.get<std::string>("replace");
    return ipc::ok_json(text_json(replace_all_text(*state, search, replace)));
  });
  // The three page listings differ only in the engine function they pass; page_records handles the
  // argument, the document and the encoding for all of them.
  t.bind("get_text_spans", [](ipc::Args& a) {
    return page_records(a,
                        [](const Document& d, std::uint64_t i) { return text_edit::get_text_spans(d, i); });
  });
  t.bind("get_text_lines", [](ipc::Args& a) {
    return page_records(a,
                        [](const Document& d, std::uint64_t i) { return text_edit::get_text_lines(d, i); });
  });
  t.bind("get_text_blocks", [](ipc::Args& a) {
    return page_records(a,
                        [](const Document& d, std::uint64_t i) { return text_edit::get_text_blocks(d, i); });
  });
  t.bind("debug_draw_commands", [](ipc::Args& a) {
    auto state = a.state();
    const std::vector<std::string> lines = debug_draw_commands(*state, a.get<std::uint64_t>("pageIndex"));
    // A vector of strings converts to a JSON array of strings, one element per line of the dump,
    // and to [] when there are none.
    return ipc::ok_json(ipc::Json(lines));
  });
}

}  // namespace quira::app::commands
