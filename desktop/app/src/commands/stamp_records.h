// How the stamping dialogs' records are read from a command's arguments:
// WatermarkParams with snake_case keys, HeaderFooterConfig with camelCase
// keys, each also as an array of its values in field order; positions as
// bounded coordinates and sizes as bounded font sizes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/decode.h"
#include "session/stamping.h"

namespace quira::app::ipc {

// The order of the field calls matters as well as their names, because the record may also arrive
// as an array of values. In that form element 0 is text and element 1 is font_size, so moving a
// line or inserting one in the middle changes what existing arrays mean. Only text is required.
template <>
struct Decode<WatermarkParams> {
  static WatermarkParams from(Value& v, const DecodeContext& c) {
    return read_record(v, c, "WatermarkParams", [](RecordReader& r) {
      WatermarkParams p;
      p.text = r.field<std::string>("text");
      const auto size = r.field<std::optional<FontSize>>("font_size");
      // The size is decoded through the bounded FontSize type and has to be unwrapped to its
      // points. When it is absent, p.font_size keeps the value that WatermarkParams gives it; the
      // other optional fields are assigned directly, empty or not.
      if (size) p.font_size = size->points;
      p.rotation = r.field<std::optional<double>>("rotation");
      p.opacity = r.field<std::optional<double>>("opacity");
      p.color = r.field<std::optional<std::array<double, 3>>>("color");
      p.h_align = r.field<std::optional<std::string>>("h_align");
      p.v_align = r.field<std::optional<std::string>>("v_align");
      p.pages_type = r.field<std::optional<std::string>>("pages_type");
      p.custom_pages = r.field<std::optional<std::vector<std::uint64_t>>>("custom_pages");
      return p;
    });
  }
};

// No field is optional here: a dialog that leaves a header or footer part blank has to send an
// empty string for it. The order of the calls fixes the array form, as it does for
// WatermarkParams.
template <>
struct Decode<HeaderFooterConfig> {
  static HeaderFooterConfig from(Value& v, const DecodeContext& c) {
    return read_record(v, c, "HeaderFooterConfig", [](RecordReader& r) {
      HeaderFooterConfig h;
      h.header_left = r.field<std::string>("headerLeft");
      h.header_center = r.field<std::string>("headerCenter");
      h.header_right = r.field<std::string>("headerRight");
      h.footer_left = r.field<std::string>("footerLeft");
      h.footer_center = r.field<std::string>("footerCenter");
      h.footer_right = r.field<std::string>("footerRight");
      h.font_size = r.field<FontSize>("fontSize").points;
      h.font_name = r.field<std::string>("fontName");
      h.color = r.field<std::array<double, 3>>("color");
      // Margins are read as Coordinate, so they are held to the same bounded type as positions,
      // and only the points are stored.
      h.margin_top = r.field<Coordinate>("marginTop").points;
      h.margin_bottom = r.field<Coordinate>("marginBottom").points;
      h.margin_left = r.field<Coordinate>("marginLeft").points;
      h.margin_right = r.field<Coordinate>("marginRight").points;
      // Signed, so numbering may start at zero or below.
      h.start_page_number = r.field<std::int64_t>("startPageNumber");
      h.page_range = r.field<std::string>("pageRange");
      // A string in this record, whereas custom_pages in WatermarkParams is a list of page
      // numbers.
      h.custom_pages = r.field<std::string>("customPages");
      return h;
    });
  }
};

}  // namespace quira::app::ipc
