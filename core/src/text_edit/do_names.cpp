/*
 * Reads a content stream once, token by token, holding the latest name until the next string,
 * number or operator shows whether it was the operand of Do.
 */
#include "text_edit/do_names.h"

#include <algorithm>
#include <optional>

#include "pdf/text_string.h"
#include "text_edit/string_tokens.h"

namespace quira::text_edit {

std::vector<std::string> scan_form_do_names(std::string_view s) {
  std::vector<std::string> names;
  std::optional<std::string> pending;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c == 0 || is_scan_white(c)) {
      ++pos;
    } else if (c == '%') {
      // Without a line end the search gives npos, which min turns into the end of the stream.
      pos = std::min(s.find_first_of("\r\n", pos), s.size());
    } else if (c == '/') {
      std::size_t end = pos + 1;
      while (end < s.size() && !is_scan_delimiter(static_cast<unsigned char>(s[end]))) ++end;
      pending = utf8_lossy(s.substr(pos + 1, end - pos - 1));
      pos = end;
    } else if (c == '(') {
      pos = read_string_token(s, pos).end;
      pending.reset();
    } else if (starts_number(s, pos)) {
      pos = number_end(s, pos, "-.");
      pending.reset();
    } else if (is_scan_letter(c)) {
      const std::size_t end = operator_end(s, pos);
      // Another operator drops the name, as in "/GS0 gs". A name drawn twice is listed twice, in
      // stream order.
      if (pending && s.substr(pos, end - pos) == "Do") names.push_back(std::move(*pending));
      pending.reset();
      pos = end;
    } else {
      ++pos;
    }
  }
  return names;
}

}  // namespace quira::text_edit
