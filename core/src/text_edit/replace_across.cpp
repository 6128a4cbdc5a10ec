#include "text_edit/replace_across.h"

#include <optional>
#include <utility>
#include <vector>

#include "text_edit/codecs.h"
#include "text_edit/text_ops.h"

namespace quira::text_edit {

namespace {

bool only_spaces(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// The first matching run as indexes into ops. Operators that show nothing
// or only spaces neither start nor extend a run (the space-free test sees
// through them), so each start costs at most the old text's length plus the
// slack in steps.
std::optional<std::pair<std::size_t, std::size_t>> find_run(const std::vector<TextOp>& ops, std::string_view target) {
  const std::string target_bare = remove_spaces(target);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (only_spaces(ops[i].text)) continue;
    std::string accumulated, bare;
    for (std::size_t j = i; j < ops.size(); ++j) {
      if (only_spaces(ops[j].text)) {
        accumulated += ops[j].text;
        continue;
      }
      accumulated += ops[j].text;
      bare += remove_spaces(ops[j].text);
      const std::string_view k = trim_ws(accumulated);
      if (k == target || trim_ws(bare) == target_bare) return std::pair{i, j};
      if (k.size() > target.size() + kAcrossSlackBytes) break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string replace_text_across_operations(std::string_view stream, std::string_view old_text,
                                           std::string_view new_text) {
  const std::vector<TextOp> ops = find_text_ops(stream);
  const auto run = find_run(ops, trim_ws(old_text));
  if (!run) return std::string(stream);
  const auto [first, last] = *run;
  const std::string shown = "(" + encode_literal_string(new_text) + ") Tj";
  std::string out;
  out.reserve(stream.size() + shown.size());
  out.append(stream.substr(0, ops[first].start));
  out += shown;
  for (std::size_t k = first + 1; k <= last; ++k) {
    out.append(stream.substr(ops[k - 1].end, ops[k].start - ops[k - 1].end));
    out += "() Tj";
  }
  out.append(stream.substr(ops[last].end));
  return out;
}

}  // namespace quira::text_edit
