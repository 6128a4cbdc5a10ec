// Commands that write new files from pages: extract, split and combine.
// Decode, call the session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/page_files.h"

namespace quira::app::commands {

// Writes pages out to new files, by extracting a selection, splitting the document or combining
// several files. The wrappers decode the page choice and the destination, then leave the reading
// and writing to the session. Commands with a single destination take a full path, while the two
// that can produce many files take a directory and a base name.
void bind_page_file_commands(ipc::CommandTable& t) {
  t.bind("extract_pages", [](ipc::Args& a) {
    auto state = a.state();
    const auto indices = a.get<std::vector<std::uint64_t>>("indices");
    const auto path = a.get<std::string>("savePath");
    return ipc::ok(extract_pages(*state, indices, path));
  });
  t.bind("split_pdf", [](ipc::Args& a) {
    auto state = a.state();
    const auto index = a.get<std::uint64_t>("pageIndex");
    const auto path = a.get<std::string>("savePath");
    return ipc::ok(split_pdf(*state, index, path));
  });
  t.bind("split_pdf_every", [](ipc::Args& a) {
    auto state = a.state();
    const auto per_chunk = a.get<std::uint64_t>("pagesPerChunk");
    const auto dir = a.get<std::string>("outputDir");
    const auto base = a.get<std::string>("baseName");
    // The returned value becomes JSON directly, with no record encoder between, and
    // split_pdf_all_pages answers in the same form.
    return ipc::ok_json(ipc::Json(split_pdf_every(*state, per_chunk, dir, base)));
  });
  t.bind("split_pdf_all_pages", [](ipc::Args& a) {
    auto state = a.state();
    const auto dir = a.get<std::string>("outputDir");
    const auto base = a.get<std::string>("baseName");
    return ipc::ok_json(ipc::Json(split_pdf_all_pages(*state, dir, base)));
  });
  t.bind("combine_pdfs", [](ipc::Args& a) {
    auto state = a.state();
    const auto paths = a.get<std::vector<std::string>>("paths");
    const auto output = a.get<std::string>("outputPath");
    // The paths are passed in the order the caller sent them.
    return ipc::ok(combine_pdfs(*state, paths, output));
  });
}

}  // namespace quira::app::commands
