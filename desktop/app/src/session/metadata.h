// The document information entries the interface shows and edits: reading
// the six text entries, and setting one entry as an edit transaction. Text
// strings go through the engine's decoder and encoder (PDFDocEncoding or
// UTF-16BE with a byte-order mark), so other readers see the same text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "session/app_state.h"

namespace quira::app {

// (key, text) for each of Title, Author, Subject, Keywords, Creator and
// Producer that the information dictionary holds as a string.
using Metadata = std::vector<std::pair<std::string, std::string>>;

Metadata get_metadata(AppState& state);
// Any key is written as given; needs the modify permission; one undo step.
void set_metadata(AppState& state, const std::string& key, const std::string& value);

}  // namespace quira::app
