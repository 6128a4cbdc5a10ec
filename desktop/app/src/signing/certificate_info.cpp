/*
 * Fills certificate records from parsed summaries and writes them, listings and module entries as
 * compact JSON. Each to_json() builds its object from a format string and passes text through
 * quoted(), so values cannot break the syntax.
 */
#include "signing/certificate_info.h"

#include <fmt/format.h>

namespace quira::app::signing {

namespace {

// A JSON string: quotes, backslashes and control characters escaped; the
// text is UTF-8 already (names are decoded lossily).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a signed char would make UTF-8 bytes from 0x80 up negative, and the test
  // against 0x20 would then escape them.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// An absent value becomes null, while a present but empty one becomes a pair of quotes.
std::string optional_text(const std::optional<std::string>& text) { return text ? quoted(*text) : "null"; }
const char* boolean(bool value) { return value ? "true" : "false"; }

// The writer is a plain function pointer, so a lambda passed here must not capture, and callers
// name the item type because it cannot be deduced from a lambda.
template <class Item>
std::string array(const std::vector<Item>& items, std::string (*write)(const Item&)) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + write(items[i]);
  return out + "]";
}

}  // namespace

// Fields the summary does not supply keep their defaults, such as has_private_key being true and
// store being absent; the caller sets them afterwards where they differ.
CertificateInfo CertificateInfo::from_summary(const cms::CertificateSummary& summary, std::string source) {
  CertificateInfo info;
  info.subject = summary.subject;
  info.issuer = summary.issuer;
  info.serial = summary.serial;
  info.thumbprint = summary.sha1_thumbprint;
  // A missing date becomes empty text, which to_json() writes as an empty string and not as null.
  info.not_before = summary.not_before ? summary.not_before->to_iso8601() : "";
  info.not_after = summary.not_after ? summary.not_after->to_iso8601() : "";
  info.source = std::move(source);
  info.key_algorithm = std::string(cms::key_algorithm_text(summary.key_algorithm));
  return info;
}

// Doubled braces are literal ones to fmt. Placeholders are filled by position, so a new key needs
// its argument at the same place in the list.
std::string CertificateInfo::to_json() const {
  return fmt::format(
      "{{\"subject\":{},\"issuer\":{},\"serial\":{},\"thumbprint\":{},\"not_before\":{},\"not_after\":{},"
      "\"has_private_key\":{},\"store\":{},\"on_token\":{},\"source\":{},\"key_algorithm\":{},"
      "\"module_path\":{},\"slot_id\":{},\"token_label\":{},\"key_id\":{},\"login_required\":{}}}",
      quoted(subject), quoted(issuer), quoted(serial), quoted(thumbprint), quoted(not_before), quoted(not_after),
      boolean(has_private_key), optional_text(store), boolean(on_token), quoted(source), optional_text(key_algorithm),
      optional_text(module_path), slot_id ? std::to_string(*slot_id) : "null", optional_text(token_label),
      optional_text(key_id), boolean(login_required));
}

std::string CertificateListResult::to_json() const {
  return fmt::format("{{\"certificates\":{},\"readers\":{},\"warning\":{}}}",
                     array<CertificateInfo>(certificates, [](const CertificateInfo& c) { return c.to_json(); }),
                     array<std::string>(readers, [](const std::string& r) { return quoted(r); }),
                     optional_text(warning));
}

std::string ModuleInfo::to_json() const {
  return fmt::format("{{\"label\":{},\"path\":{}}}", quoted(label), quoted(path));
}

}  // namespace quira::app::signing
