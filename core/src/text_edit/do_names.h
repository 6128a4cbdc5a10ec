// The XObject names a content stream paints with Do, read by a byte scan so
// that the editor can walk into nested forms without interpreting them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quira::text_edit {

// Every name that stands right before a Do, in stream order, duplicates
// kept; the name's bytes as UTF-8 (invalid sequences replaced), with no
// #xx decoding. A string, number or other operator between the two drops it.
std::vector<std::string> scan_form_do_names(std::string_view stream);

}  // namespace quira::text_edit
