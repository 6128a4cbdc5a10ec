// Helpers of the security-handler tests: hex text, files that qpdf encrypts
// (arguments passed through an argument file, so no password meets a shell)
// and the encryption values qpdf reports for a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdf/byte_fixtures.h"
#include "pdf/encryption.h"
#include "pdf/object.h"
#include "pdf/pdf_doc_encoding.h"
#include "pdf/text_string.h"
#include "support/test_support.h"

namespace quira::testing {

// The settings a test encrypts with; -4 allows everything, as the writer's default.
inline EncryptionConfig encryption_config(EncryptionAlgorithm algorithm, std::string user, std::string owner,
                                          std::int32_t permissions = -4) {
  EncryptionConfig c;
  c.algorithm = algorithm;
  c.user_password = std::move(user);
  c.owner_password = std::move(owner);
  c.permissions = permissions;
  return c;
}

inline std::string hex(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline Bytes unhex(std::string_view text) {
  Bytes out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  return out;
}


inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Runs qpdf with the arguments one per line of an argument file.
inline CommandResult run_qpdf(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  auto arg_file = folder / "qpdf-args.txt";
  std::string lines;
  for (const auto& a : args) lines += a + "\n";
  write_file(arg_file, lines);
  auto result = run_command("qpdf '@" + arg_file.string() + "'");
  std::filesystem::remove(arg_file);
  return result;
}

// Runs jobs in parallel; each job is a list of qpdf calls run in turn until
// one fails. Returns per job the exit code and output of its last call.
inline std::vector<CommandResult> run_qpdf_jobs(const std::filesystem::path& folder,
                                                const std::vector<std::vector<std::vector<std::string>>>& jobs) {
  auto work = folder / "qpdf-jobs";
  std::filesystem::create_directories(work);
  std::string list;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    std::string script = "set -e\n";
    for (std::size_t c = 0; c < jobs[j].size(); ++c) {
      auto arg_file = work / ("args-" + std::to_string(j) + "-" + std::to_string(c));
      std::string lines;
      for (const auto& a : jobs[j][c]) lines += a + "\n";
      write_file(arg_file, lines);
      script += "qpdf '@" + arg_file.string() + "' > '" + (work / ("out-" + std::to_string(j))).string() + "' 2>&1\n";
    }
    auto script_file = work / ("job-" + std::to_string(j) + ".sh");
    write_file(script_file, script);
    list += script_file.string() + "\n";
  }
  write_file(work / "jobs.txt", list);
  auto all = run_command("xargs -P 8 -n 1 sh -c 'sh \"$0\"; echo $? > \"$0.rc\"' < '" + (work / "jobs.txt").string() + "'");
  std::vector<CommandResult> results(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    auto script_file = work / ("job-" + std::to_string(j) + ".sh");
    auto rc = read_file(script_file.string() + ".rc");
    results[j].exit_code = rc.empty() ? -1 : std::stoi(rc);
    results[j].output = read_file(work / ("out-" + std::to_string(j)));
  }
  std::filesystem::remove_all(work);
  return results;
}

inline std::vector<std::string> qpdf_values_args(const std::filesystem::path& file, const std::string& password) {
  return {"--json", "--json-key=encrypt", "--json-key=qpdf", "--show-encryption-key", "--password=" + password,
          file.string()};
}

// The values of a qpdf-encrypted file as qpdf reads them with a password.
struct QpdfEncryption {
  long v = 0;
  long r = 0;
  long p = 0;
  Bytes o, u, oe, ue, perms, id0;
  std::string cfm;  // the crypt filter method name, V 4 and 5
  bool encrypt_metadata = true;
  Bytes key;
  bool user_matched = false;
  bool owner_matched = false;
};

// The value of the first `"key": value` in qpdf's JSON: a number, a boolean
// or a string with its escapes undone.
inline std::string json_value(const std::string& json, const std::string& key) {
  std::smatch m;
  const std::regex re("\"" + key + "\": (\"(?:[^\"\\\\]|\\\\.)*\"|-?[0-9]+|true|false)");
  if (!std::regex_search(json, m, re)) return "";
  const std::string v = m[1];
  return v.front() == '"' ? nlohmann::json::parse(v).get<std::string>() : v;
}

// A string value of qpdf's JSON as its bytes: "b:" and hex, or "u:" and the
// text of bytes qpdf found to read as PDFDocEncoding, which random key and
// ID bytes now and then do.
inline Bytes qpdf_string_bytes(const std::string& value) {
  if (value.rfind("u:", 0) != 0) return unhex(value.rfind("b:", 0) == 0 ? value.substr(2) : value);
  const std::string text = value.substr(2);
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    i += c.length;
    std::size_t code = 0;
    while (code < 256 && (!c.value || encodings::PDF_DOC_ENCODING[code] != *c.value)) ++code;
    EXPECT_LT(code, 256u) << "qpdf's text " << value << " is no PDFDocEncoding";
    out.push_back(static_cast<std::uint8_t>(code));
  }
  return out;
}

// Reads qpdf's JSON (qpdf_values_args) of an encrypted file.
inline QpdfEncryption parse_qpdf_values(const std::string& j) {
  QpdfEncryption e;
  auto number = [&](const std::string& key) {
    auto v = json_value(j, key);
    return v.empty() ? 0L : std::stol(v);
  };
  e.v = number("/V");
  e.r = number("/R");
  e.p = number("/P");
  e.o = qpdf_string_bytes(json_value(j, "/O"));
  e.u = qpdf_string_bytes(json_value(j, "/U"));
  e.oe = qpdf_string_bytes(json_value(j, "/OE"));
  e.ue = qpdf_string_bytes(json_value(j, "/UE"));
  e.perms = qpdf_string_bytes(json_value(j, "/Perms"));
  e.key = qpdf_string_bytes(json_value(j, "key"));
  e.cfm = json_value(j, "/CFM");
  if (!e.cfm.empty()) e.cfm = e.cfm.substr(1);
  e.encrypt_metadata = json_value(j, "/EncryptMetadata") != "false";
  e.user_matched = json_value(j, "userpasswordmatched") == "true";
  e.owner_matched = json_value(j, "ownerpasswordmatched") == "true";
  std::smatch m;
  if (std::regex_search(j, m, std::regex("\"/ID\": \\[\\s*(\"(?:[^\"\\\\]|\\\\.)*\")")))
    e.id0 = qpdf_string_bytes(nlohmann::json::parse(m[1].str()).get<std::string>());
  return e;
}

// /O, /U, /OE and /UE as qpdf writes them into a file it encrypts without
// object streams: hexadecimal strings in a plain dictionary.
inline QpdfEncryption values_in_file_bytes(const std::string& file_bytes) {
  QpdfEncryption e;
  auto grab = [&](const std::string& key) {
    std::smatch m;
    std::regex re("/" + key + " <([0-9a-fA-F]*)>");
    return std::regex_search(file_bytes, m, re) ? unhex(m[1].str()) : Bytes{};
  };
  e.o = grab("O");
  e.u = grab("U");
  e.oe = grab("OE");
  e.ue = grab("UE");
  return e;
}

inline QpdfEncryption qpdf_encryption(const std::filesystem::path& file, const std::string& password) {
  auto result = run_qpdf(file.parent_path(), qpdf_values_args(file, password));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return parse_qpdf_values(result.output);
}

// The encryption dictionary and trailer of a file, rebuilt from qpdf's view.
inline Dictionary encryption_dict_of(const QpdfEncryption& e) {
  using O = PdfObject;
  Dictionary d{{"Filter", O::name("Standard")}, {"V", O::integer(e.v)},       {"R", O::integer(e.r)},
               {"P", O::integer(e.p)},          {"O", O::string(text(e.o))}, {"U", O::string(text(e.u))}};
  if (!e.oe.empty()) d.set("OE", O::string(text(e.oe)));
  if (!e.ue.empty()) d.set("UE", O::string(text(e.ue)));
  if (!e.encrypt_metadata) d.set("EncryptMetadata", O::boolean(false));
  if (e.v >= 4) {
    d.set("CF", O::dict({{"StdCF", O::dict({{"CFM", O::name(e.cfm)}, {"AuthEvent", O::name("DocOpen")}})}}));
    d.set("StmF", O::name("StdCF"));
    d.set("StrF", O::name("StdCF"));
  }
  return d;
}

inline Dictionary trailer_of(const QpdfEncryption& e) {
  using O = PdfObject;
  return Dictionary{{"ID", O::array({O::string(text(e.id0)), O::string(text(e.id0))})}};
}

// Random passwords from a mix of letters, digits, punctuation and spaces.
inline std::string random_password(std::mt19937& rng, std::size_t max_length) {
  static const std::string chars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&()*+,-./:;<=>?@[]^_{|}~";
  std::uniform_int_distribution<std::size_t> length(1, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
  std::string out(length(rng), ' ');
  for (auto& c : out) c = chars[pick(rng)];
  if (out[0] == '-') out[0] = 'x';  // qpdf would read it as an option
  return out;
}

}  // namespace quira::testing
