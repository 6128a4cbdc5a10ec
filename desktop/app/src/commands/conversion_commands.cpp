// The conversion-to-PDF command: decode, call, encode.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/registry.h"
#include "convert/convert_file.h"

namespace quira::app::commands {

void bind_conversion_commands(ipc::CommandTable& t) {
  t.bind("convert_file_to_pdf", [](ipc::Args& a) {
    const auto input = a.get<std::string>("inputPath");
    const auto output = a.get<std::optional<std::string>>("outputPath");
    return ipc::ok_json(ipc::Json(convert_file_to_pdf(input, output)));
  });
}

}  // namespace quira::app::commands
