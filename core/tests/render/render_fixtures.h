// Small PDF files for the render tests, written as readable object bodies
// with computed offsets, and the comparison of our pixels with pdftoppm's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/object.h"
#include "support/test_support.h"

namespace quira::testing {

// Object i + 1 is bodies[i]; object 1 must be the catalog.
inline std::string pdf_file(const std::vector<std::string>& bodies) {
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::string stream_body(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// A one-page file: catalog 1, pages 2, page 3 with the given extra page
// entries, content 4, then the further objects from number 5 on.
inline std::string one_page_file(const std::string& page_entries, const std::string& content,
                                 const std::vector<std::string>& more = {}) {
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R " + page_entries + " /Contents 4 0 R >>",
      stream_body("", content),
  };
  bodies.insert(bodies.end(), more.begin(), more.end());
  return pdf_file(bodies);
}

// The file a Debian package installs under that name, read; empty when the
// package or the file is missing.
inline std::string installed_file(const std::string& package, const std::string& name) {
  auto r = run_command("dpkg -L " + package + " 2>/dev/null | grep '/" + name + "$' | head -1");
  std::string path = r.output;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path.empty() ? std::string() : read_file(path);
}

// The /Length1 /Length2 /Length3 entries of a Type 1 program in PFA form:
// clear text up to the end of line after "eexec", the rest encrypted.
inline std::string type1_length_entries(const std::string& program) {
  const auto eexec = program.find("eexec");
  if (eexec == std::string::npos) return {};
  std::size_t clear = eexec + 5;
  while (clear < program.size() && (program[clear] == '\r' || program[clear] == '\n')) ++clear;
  return "/Length1 " + std::to_string(clear) + " /Length2 " + std::to_string(program.size() - clear) +
         " /Length3 0";
}

}  // namespace quira::testing
