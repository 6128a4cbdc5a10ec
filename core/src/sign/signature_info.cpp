/*
 * Supplies the PDF name of each sub-filter and the chained setters of SignatureInfo. The setters
 * work on an expiring object, change one field and move the whole object into the result.
 */
#include "sign/signature_info.h"

#include <algorithm>

namespace quira::signatures {

std::string_view sub_filter_name(SubFilter sub_filter) {
  switch (sub_filter) {
    case SubFilter::AdbePkcs7Detached: return "adbe.pkcs7.detached";
    case SubFilter::AdbePkcs7Sha1: return "adbe.pkcs7.sha1";
    case SubFilter::EtsiCadesDetached: return "ETSI.CAdES.detached";
  }
  return "adbe.pkcs7.detached";
}

SignatureInfo SignatureInfo::with_reason(std::string text) && {
  reason = std::move(text);
  return std::move(*this);
}

SignatureInfo SignatureInfo::with_location(std::string text) && {
  location = std::move(text);
  return std::move(*this);
}

SignatureInfo SignatureInfo::with_utc_offset_minutes(std::int32_t minutes) && {
  // An offset out of range is not refused: 900 becomes 840, -1000 becomes -840.
  utc_offset_minutes = std::clamp(minutes, -kMaxUtcOffsetMinutes, kMaxUtcOffsetMinutes);
  return std::move(*this);
}

}  // namespace quira::signatures
