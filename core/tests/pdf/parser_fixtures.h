// Readable PDF templates for the reader's tests: objects, tables, streams and
// trailers are appended as text and every offset is taken from the buffer,
// never counted by hand.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "pdf/parser.h"

namespace quira::testing {

struct TableEntry {
  std::uint64_t number;
  std::uint64_t offset;
  std::uint16_t gen = 0;
  char type = 'n';
};

class PdfBuilder {
 public:
  explicit PdfBuilder(std::string header = "%PDF-1.7\n") : bytes_(std::move(header)) {}

  std::size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }
  ByteView view() const { return as_bytes(bytes_); }

  std::size_t raw(const std::string& text) {
    std::size_t at = bytes_.size();
    bytes_ += text;
    return at;
  }

  // "N G obj\n{body}\nendobj\n"; remembers the offset of the latest copy.
  std::size_t object(std::uint64_t number, const std::string& body, std::uint16_t gen = 0) {
    std::size_t at = raw(fmt::format("{} {} obj\n{}\nendobj\n", number, gen, body));
    offsets_[number] = at;
    return at;
  }
  // A stream object whose /Length is the data's size.
  std::size_t stream(std::uint64_t number, const std::string& dict_entries, const std::string& data) {
    return object(number, fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict_entries, data.size(), data));
  }
  std::size_t offset(std::uint64_t number) const { return offsets_.at(number); }

  // Entries for the given numbers at their latest offsets.
  std::vector<TableEntry> entries(const std::vector<std::uint64_t>& numbers) const {
    std::vector<TableEntry> out;
    for (auto n : numbers) out.push_back({n, offset(n)});
    return out;
  }

  // A classic table with one subsection per run of consecutive numbers.
  std::size_t table(std::vector<TableEntry> list, const std::string& trailer) {
    std::size_t at = raw("xref\n");
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.number < b.number; });
    for (std::size_t i = 0; i < list.size();) {
      std::size_t j = i + 1;
      while (j < list.size() && list[j].number == list[j - 1].number + 1) ++j;
      raw(fmt::format("{} {}\n", list[i].number, j - i));
      for (std::size_t k = i; k < j; ++k)
        raw(fmt::format("{:010} {:05} {} \n", list[k].offset, list[k].gen, list[k].type));
      i = j;
    }
    raw("trailer\n" + trailer + "\n");
    return at;
  }

  // A cross-reference stream object, uncompressed, with /W [1 4 2]. Entry
  // type 'n' is 1, 'f' is 0, 'c' is 2 (offset = object stream, gen = index).
  std::size_t xref_stream(std::uint64_t number, std::vector<TableEntry> list, const std::string& extra,
                          bool list_itself = true) {
    std::size_t at = bytes_.size();
    if (list_itself) list.push_back({number, at});
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.number < b.number; });
    std::string data, index;
    for (std::size_t i = 0; i < list.size();) {
      std::size_t j = i + 1;
      while (j < list.size() && list[j].number == list[j - 1].number + 1) ++j;
      index += fmt::format("{} {} ", list[i].number, j - i);
      for (std::size_t k = i; k < j; ++k) {
        const auto& e = list[k];
        data += static_cast<char>(e.type == 'n' ? 1 : e.type == 'c' ? 2 : 0);
        for (int b = 3; b >= 0; --b) data += static_cast<char>((e.offset >> (8 * b)) & 0xFF);
        data += static_cast<char>(e.gen >> 8);
        data += static_cast<char>(e.gen & 0xFF);
      }
      i = j;
    }
    std::uint64_t size = list.empty() ? 1 : list.back().number + 1;
    stream(number, fmt::format("/Type /XRef /W [1 4 2] /Index [{}] /Size {} {}", index, size, extra), data);
    return at;
  }

  // An object stream holding the given objects in order; `encode` turns
  // the plain data into what is stored (with `entries` naming its filter).
  std::size_t object_stream(std::uint64_t number, const std::vector<std::pair<std::uint64_t, std::string>>& objects,
                            const std::string& entries = "/Type /ObjStm",
                            std::string (*encode)(const std::string&) = nullptr) {
    std::string header, body;
    for (const auto& [n, text] : objects) {
      header += fmt::format("{} {} ", n, body.size());
      body += text + " ";
    }
    const std::string plain = header + body;
    return stream(number, fmt::format("{} /N {} /First {}", entries, objects.size(), header.size()),
                  encode ? encode(plain) : plain);
  }

  void startxref(std::size_t offset) { raw(fmt::format("startxref\n{}\n%%EOF\n", offset)); }

 private:
  std::string bytes_;
  std::map<std::uint64_t, std::size_t> offsets_;
};

// Catalog 1, page tree 2, one page 3: the objects most fixtures start with.
inline void add_basic_objects(PdfBuilder& pdf) {
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
}

// A trailer for the basic objects, with room in /Size for a few more.
inline const std::string kBasicTrailer = "<< /Root 1 0 R /Size 10 >>";

inline ParsedPdf read_pdf(const PdfBuilder& pdf, const parser::ReadLimits& limits = {}) {
  Parser parser(pdf.view(), limits);
  return parser.parse();
}

inline const PdfObject* find(const ParsedPdf& parsed, ObjectId id) {
  auto it = parsed.objects.find(id);
  return it == parsed.objects.end() ? nullptr : &it->second;
}

}  // namespace quira::testing
