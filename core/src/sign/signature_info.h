// What a new signature says about itself (name, reason, location, contact,
// time and offset, sub-filter) and where it shows (placements). Plain
// records the caller owns and the engine only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sign/utc_date_time.h"

namespace quira::signatures {

enum class SubFilter { AdbePkcs7Detached, AdbePkcs7Sha1, EtsiCadesDetached };

// "adbe.pkcs7.detached", "adbe.pkcs7.sha1", "ETSI.CAdES.detached".
std::string_view sub_filter_name(SubFilter sub_filter);

// Offsets beyond fourteen hours either way are clamped.
inline constexpr std::int32_t kMaxUtcOffsetMinutes = 840;

struct SignatureInfo {
  std::string name;
  std::string reason;
  std::string location;
  std::string contact_info;
  std::optional<cms::UtcDateTime> signing_time;
  std::optional<std::int32_t> utc_offset_minutes;
  SubFilter sub_filter = SubFilter::AdbePkcs7Detached;

  explicit SignatureInfo(std::string signer_name) : name(std::move(signer_name)) {}
  SignatureInfo with_reason(std::string text) &&;
  SignatureInfo with_location(std::string text) &&;
  SignatureInfo with_utc_offset_minutes(std::int32_t minutes) &&;
};

// One visible appearance: a 0-based page and x1, y1, x2, y2 in that page's
// user space, corners in any order.
struct SignaturePlacement {
  std::uint64_t page_index = 0;
  double rect[4] = {0, 0, 0, 0};
};

}  // namespace quira::signatures
