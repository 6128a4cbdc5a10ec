// Files that qpdf writes in its four forms open with the objects that
// `qpdf --json` reports for them (values and decoded stream data), and a
// full save of each passes qpdf --check and reopens to the same objects.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>

#include "pdf/document.h"
#include "pdf/lexer.h"
#include "pdf/parser.h"
#include "pdf/text_string.h"
#include "support/test_support.h"

namespace quira {
namespace {

using nlohmann::json;
using testing::run_command;

// Varied content for ghostscript: text in several fonts, vector graphics,
// an image, a link, an outline and document information.
const char* kPostScript = R"PS(%!PS
[ /Title (Reader oracle) /Author (Test) /DOCINFO pdfmark
[ /Title (Second page) /Page 2 /OUT pdfmark
/Helvetica findfont 24 scalefont setfont
72 700 moveto (Hello, reader) show
/Times-Roman findfont 12 scalefont setfont
72 680 moveto (Line two with (parentheses) and a backslash \\) show
0.2 0.4 0.6 setrgbcolor 100 100 moveto 300 400 lineto 500 120 lineto closepath fill
gsave 300 500 translate 64 64 scale
/pixels 256 string def 0 1 255 { pixels exch dup put } for
16 16 8 [16 0 0 -16 0 16] { pixels } image
grestore
[ /Rect [72 690 200 720] /Border [0 0 1] /Dest [ 2 /XYZ null null null ] /Subtype /Link /ANN pdfmark
showpage
/Courier findfont 10 scalefont setfont
1 1 40 { 72 exch 15 mul 100 add moveto (Repeated line of text) show } for
showpage
/Symbol findfont 30 scalefont setfont 72 500 moveto (abcdef) show
showpage
)PS";


// PDFDocEncoding to UTF-8 for the bytes qpdf turns into text.
std::string pdfdoc_to_utf8(const std::string& bytes) {
  // Indexed by byte minus 0x80, so 0x92 takes slot 18, which is 0x2122. The last slot, for 0x9F,
  // holds the replacement character because the encoding leaves that byte undefined.
  static const char16_t high[32] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,
                                    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
                                    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,
                                    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD};
  static const char16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
  std::string out;
  // Reading each byte as unsigned keeps values from 0x80 up positive; as negative numbers they
  // would miss the range tests. Bytes outside the ranges, apart from 0xA0, keep their value as the
  // code point.
  for (unsigned char c : bytes) {
    char32_t cp = c;
    if (c >= 0x18 && c <= 0x1F) cp = low[c - 0x18];
    if (c >= 0x80 && c <= 0x9F) cp = high[c - 0x80];
    if (c == 0xA0) cp = 0x20AC;
    append_utf8(out, cp);
  }
  return out;
}

// The bytes FE FF at the front mark UTF-16BE and are cut off before decoding; any other string is
// taken as PDFDocEncoding. Both end as UTF-8, the form in which qpdf reports text.
std::string text_of(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF)
    return utf16be_to_utf8(bytes.substr(2));
  return pdfdoc_to_utf8(bytes);
}

std::string hex_of(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Drops the leading slash and decodes the escapes, giving the form in which Dictionary holds its
// keys. The argument must not be empty, or substr(1) throws.
std::string name_of(const std::string& j) { return parser::decode_name_escapes(j.substr(1)); }

// Walks a value from qpdf's JSON and one of ours side by side and returns the first difference as
// text. value() calls itself for array items and goes through dict() for dictionaries; stream()
// compares the dictionary with dict() and then the data. The where text grows on the way down, as
// in trailer/ID[0], so the message tells the place. The document is held by reference and must
// outlive the comparer.
class JsonComparer {
 public:
  explicit JsonComparer(const Document& doc) : doc_(doc) {}

  // Empty when equal, else where they first differ.
  std::string value(const json& j, const PdfObject& o, const std::string& where) const {
    switch (j.type()) {
      case json::value_t::null:
        return o.is_null() ? "" : where + ": expected null, got " + o.debug_text();
      case json::value_t::boolean:
        return o.is_bool() && o.as_bool() == j.get<bool>() ? "" : where + ": boolean differs";
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
        if (o.is_integer() && o.as_i64() == j.get<std::int64_t>()) return "";
        if (o.is_real() && o.as_number() == j.get<double>()) return "";
        return where + ": integer " + j.dump() + " vs " + o.debug_text();
      case json::value_t::number_float: {
        auto n = o.number_if();
        // The tolerance is 1e-9 up to a size of 1 and grows with the number beyond that: about
        // 6e-7 for 612.5.
        if (n && std::fabs(*n - j.get<double>()) <= 1e-9 * std::max(1.0, std::fabs(*n))) return "";
        return where + ": real " + j.dump() + " vs " + o.debug_text();
      }
      case json::value_t::string:
        return scalar(j.get<std::string>(), o, where);
      case json::value_t::array: {
        const auto* items = o.array_if();
        if (!items || items->size() != j.size()) return where + ": array differs: " + o.debug_text();
        for (std::size_t i = 0; i < j.size(); ++i)
          if (auto d = value(j[i], (*items)[i], where + "[" + std::to_string(i) + "]"); !d.empty()) return d;
        return "";
      }
      case json::value_t::object:
        if (!o.is_dict()) return where + ": expected a dictionary, got " + o.debug_text();
        return dict(j, o.as_dict(), where, {});
      default:
        return where + ": unexpected json";
    }
  }

  // Looks up each JSON key in d, then counts d's own keys to catch extras. Names in ignored carry
  // no slash and are left out on both sides.
  std::string dict(const json& j, const Dictionary& d, const std::string& where,
                   const std::vector<std::string>& ignored) const {
    auto skip = [&](const std::string& key) { return std::find(ignored.begin(), ignored.end(), key) != ignored.end(); };
    std::size_t compared = 0;
    for (const auto& [key, item] : j.items()) {
      std::string k = name_of(key);
      if (skip(k)) continue;
      const PdfObject* mine = d.get(k);
      if (!mine) return where + ": missing key /" + k;
      if (auto diff = value(item, *mine, where + "/" + k); !diff.empty()) return diff;
      ++compared;
    }
    // qpdf leaves out keys whose value is, or refers to, null.
    std::size_t own = 0;
    // Each compared key was found in d, so a higher count here means that d holds more. With /A 1
    // and /B null, own is 1 and matches a JSON that has /A alone; a further /C 2 makes it 2.
    for (const auto& entry : d) own += !skip(entry.key) && !doc_.resolve(entry.value).is_null();
    return own == compared ? "" : where + ": extra keys in " + PdfObject::dict(d).debug_text();
  }

  std::string stream(const json& j, const Stream& s, const std::string& where) const {
    const json& jdict = j.at("dict");
    // With --decode-level=generalized qpdf drops /Filter when it has decoded the data. If the key
    // is still there, the data is compared in its encoded form.
    const bool qpdf_decoded = !jdict.contains("/Filter");
    std::vector<std::string> ignored = {"Length"};
    std::string data(s.data.bytes().begin(), s.data.bytes().end());
    if (qpdf_decoded && s.dict.contains("Filter")) {
      // Kept as found at load (an image with parameters): decode on demand.
      Parser parser(ByteView{});
      Bytes decoded = parser.decode_stream_data(s.dict, s.data.view());
      data.assign(decoded.begin(), decoded.end());
      ignored.push_back("Filter");
      ignored.push_back("DecodeParms");
    }
    if (auto d = dict(jdict, s.dict, where, ignored); !d.empty()) return d;
    std::string expected = testing::base64_decode(j.at("data").get<std::string>());
    if (data != expected)
      return where + ": stream data differs (" + std::to_string(data.size()) + " vs " +
             std::to_string(expected.size()) + " bytes)";
    return "";
  }

 private:
  // The prefix settles the kind: / is a name, u: is text in UTF-8, b: is bytes in hex. What is
  // left is tried as a reference, 12 0 R giving id 12 and gen 0, and a string that fits none of
  // these counts as a difference.
  std::string scalar(const std::string& j, const PdfObject& o, const std::string& where) const {
    if (!j.empty() && j[0] == '/') return o.is_name() && o.as_name() == name_of(j) ? "" : where + ": name " + j;
    if (j.rfind("u:", 0) == 0) return o.is_string() && text_of(o.as_string()) == j.substr(2) ? "" : where + ": text " + j;
    if (j.rfind("b:", 0) == 0) return o.is_string() && hex_of(o.as_string()) == j.substr(2) ? "" : where + ": bytes " + j;
    unsigned long long id = 0;
    unsigned gen = 0;
    if (std::sscanf(j.c_str(), "%llu %u R", &id, &gen) == 2 && o.is_reference() &&
        o.as_reference() == ObjectId{id, static_cast<std::uint16_t>(gen)})
      return "";
    return where + ": " + j + " vs " + o.debug_text();
  }

  const Document& doc_;
};

std::string compare_with_qpdf(const std::filesystem::path& file) {
  auto bytes = testing::read_file(file);
  Document doc = Document::from_bytes(as_bytes(bytes));
  // Warnings go to the null device so they cannot mix into the JSON.
  auto result = run_command("(qpdf --json --json-stream-data=inline --decode-level=generalized '" + file.string() +
                            "' 2>/dev/null)");
  // qpdf exits with 3 when it had warnings but no errors, and that output is used as well.
  if (result.exit_code != 0 && result.exit_code != 3) return "qpdf --json failed: " + result.output;
  json j = json::parse(result.output);
  // The second element of the qpdf array maps keys such as obj:6 0 R, and trailer, to their
  // entries.
  const json& objects = j.at("qpdf").at(1);
  JsonComparer compare(doc);
  std::size_t seen = 0;
  for (const auto& [key, entry] : objects.items()) {
    if (key == "trailer") {
      const json& t = entry.at("value");
      // The keys compared are those that do not depend on the file's layout, as /Size and /Prev
      // do.
      for (std::string k : {"/Root", "/Info", "/ID", "/Encrypt"}) {
        if (!t.contains(k)) continue;
        const PdfObject* mine = doc.trailer.get(k.substr(1));
        if (!mine) return "trailer lacks " + k;
        if (auto d = compare.value(t.at(k), *mine, "trailer" + k); !d.empty()) return d;
      }
      continue;
    }
    unsigned long long id = 0;
    unsigned gen = 0;
    if (std::sscanf(key.c_str(), "obj:%llu %u R", &id, &gen) != 2) return "odd key " + key;
    const PdfObject* mine = doc.get_object({id, static_cast<std::uint16_t>(gen)});
    if (!mine) return key + " missing";
    ++seen;
    std::string diff = entry.contains("stream")
                           ? (mine->is_stream() ? compare.stream(entry.at("stream"), mine->as_stream(), key)
                                                : key + ": expected a stream")
                           : compare.value(entry.at("value"), *mine, key);
    if (!diff.empty()) return diff;
  }
  // The loop above finds what we lack; this one finds what we have beyond qpdf's list. Only object
  // streams and cross-reference streams may be extra.
  for (const auto& [id, object] : doc.objects()) {
    if (objects.contains(fmt::format("obj:{} {} R", id.id, id.gen))) continue;
    auto type = object.get_name("Type");
    if (!(object.is_stream() && (type == "ObjStm" || type == "XRef")))
      return fmt::format("object {} {} is not in qpdf's list", id.id, id.gen);
  }
  // At least 11 objects must have been compared, or a nearly empty JSON would pass as a match.
  return seen > 10 ? "" : "too few objects compared";
}

// What a full save keeps of an opened object: everything but /Length,
// which the writer sets anew.
PdfObject without_length(const PdfObject& object) {
  if (const Stream* s = object.stream_if()) {
    Stream copy = *s;
    copy.dict.remove("Length");
    return PdfObject(std::move(copy));
  }
  return object;
}

// Saves the file, has qpdf check the result, opens it again and compares by object number, so a
// save that renumbers objects fails. Returns the first problem, or an empty string.
std::string round_trip(const std::filesystem::path& file, const testing::TempDir& dir) {
  Document opened = Document::from_bytes(as_bytes(testing::read_file(file)));
  Bytes saved = opened.to_bytes();
  auto saved_path = dir.file(file.stem().string() + "-saved.pdf");
  testing::write_file(saved_path, std::string(saved.begin(), saved.end()));
  auto check = run_command("qpdf --check '" + saved_path.string() + "'");
  // Here even exit code 3, for warnings alone, counts as a refusal.
  if (check.exit_code != 0) return "qpdf --check refused the saved file: " + check.output;
  Document reopened = Document::from_bytes(saved);
  std::size_t kept = 0;
  for (const auto& [id, object] : opened.objects()) {
    auto type = object.get_name("Type");
    // Object streams, cross-reference streams and the linearization dictionary describe the old
    // file's layout; their numbers must be unused after the save.
    const bool structure = (object.is_stream() && (type == "ObjStm" || type == "XRef")) ||
                           (object.is_dict() && object.get("Linearized"));
    const PdfObject* again = reopened.get_object(id);
    if (structure) {
      if (again) return fmt::format("file-structure object {} {} was written", id.id, id.gen);
      continue;
    }
    if (!again) return fmt::format("object {} {} lost in the save", id.id, id.gen);
    if (without_length(*again) != without_length(object))
      return fmt::format("object {} {} changed: {}", id.id, id.gen, again->debug_text().substr(0, 200));
    ++kept;
  }
  // Up to three objects beyond those matched are allowed: with 20 kept, 23 pass and 24 fail.
  if (kept + 3 < reopened.objects().size()) return "the save added objects";
  return reopened.root() == opened.root() ? "" : "the catalog moved";
}

// Ghostscript makes one base file and qpdf rewrites it in each form, so all of them must give the
// same three pages. If either program is missing, the test ends early.
TEST(QpdfOracle, EveryFormOpensWithTheObjectsQpdfReports) {
  if (!testing::require_program("qpdf") || !testing::require_program("gs")) return;
  testing::TempDir dir;
  testing::write_file(dir.file("in.ps"), kPostScript);
  auto gs = run_command(fmt::format("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile='{}' '{}'",
                                    dir.file("base.pdf").string(), dir.file("in.ps").string()));
  ASSERT_EQ(gs.exit_code, 0) << gs.output;
  // The last form still packs objects into object streams but tells qpdf not to compress streams,
  // so packing is tested apart from filtering.
  const std::pair<std::string, std::string> forms[] = {
      {"classic", "--object-streams=disable"},
      {"objstm", "--object-streams=generate"},
      {"linear", "--linearize"},
      {"qdf", "--qdf"},
      {"uncompressed", "--compress-streams=n --object-streams=generate"},
  };
  for (const auto& [name, options] : forms) {
    auto path = dir.file(name + ".pdf");
    auto made = run_command(fmt::format("qpdf {} '{}' '{}'", options, dir.file("base.pdf").string(), path.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_EQ(compare_with_qpdf(path), "") << name;
    EXPECT_EQ(round_trip(path, dir), "") << name;
    Document doc = Document::from_bytes(as_bytes(testing::read_file(path)));
    EXPECT_EQ(doc.page_count(), 3u) << name;
    EXPECT_EQ(doc.linearization.has_value(), name == "linear") << name;
  }
}

}  // namespace
}  // namespace quira
