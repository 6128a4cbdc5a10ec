// Stamping commands: watermarks, images, headers and footers (and their
// removal) and Bates numbers. Decode (positions
// as bounded coordinates, the two dialog records through read_record),
// call the session's stamping operation, encode.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/stamp_records.h"
#include "commands/values.h"
#include "session/stamping.h"

namespace quira::app::commands {

// The commands that change the document without a result answer with a plain ok(); only the Bates
// command returns a number.
void bind_stamp_commands(ipc::CommandTable& t) {
  t.bind("add_watermark", [](ipc::Args& a) {
    auto state = a.state();
    add_watermark(*state, a.get<WatermarkParams>("params"));
    return ipc::ok();
  });
  // The four position values go through coordinate(), which keeps them bounded, and the image text
  // is read last, after page and box have been accepted.
  t.bind("insert_image_at", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const double x = coordinate(a, "x");
    const double y = coordinate(a, "y");
    const double width = coordinate(a, "width");
    const double height = coordinate(a, "height");
    insert_image_at(*state, page, x, y, width, height, a.get<std::string>("imageBase64"));
    return ipc::ok();
  });
  t.bind("add_header_footer", [](ipc::Args& a) {
    auto state = a.state();
    // utc_today() is evaluated once per command, so a run that crosses midnight still works with a
    // single date.
    add_header_footer(*state, a.get<HeaderFooterConfig>("config"), utc_today());
    return ipc::ok();
  });
  t.bind("remove_header_footer", [](ipc::Args& a) {
    remove_header_footer(*a.state());
    return ipc::ok();
  });
  t.bind("add_bates_numbers", [](ipc::Args& a) {
    auto state = a.state();
    const auto prefix = a.get<std::string>("prefix");
    const auto suffix = a.get<std::string>("suffix");
    const auto start = a.get<std::uint64_t>("start");
    const auto digits = a.get<std::uint64_t>("digits");
    const auto size = a.get<ipc::FontSize>("fontSize").points;
    const auto position = a.get<std::string>("position");
    // The call is positional, with prefix and suffix both strings and start and digits both
    // unsigned integers, so swapping either pair would still compile. Start and digits cannot be
    // negative because they are decoded as unsigned.
    return ipc::ok_unsigned(add_bates_numbers(*state, prefix, suffix, start, digits, size, position));
  });
}

}  // namespace quira::app::commands
