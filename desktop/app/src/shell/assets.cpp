/*
 * Turns a request path into an embedded file ready to hand to the web view. serve_asset decodes
 * the path, asks the store for it, tries two index fallbacks, then decompresses the entry it
 * settled on and takes the media type from that entry's own key. Lookup relies on the table being
 * sorted by path; the result owns copies, so it does not depend on the table.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "pdf/text_string.h"
#include "strings/percent_decode.h"

namespace quira::app::shell {

const EmbeddedAsset* AssetStore::find(std::string_view path) const {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound stops at the first key not less than the path, which may be a different, larger
  // key, hence the equality check.
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

namespace {

// The recorded size bounds the output, so a damaged table cannot make us
// allocate more than the build measured.
std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.served_size, '\0');
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  // Longer output fails in the decoder because the buffer is full; shorter output succeeds but is
  // caught by the size comparison.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.served_size) return std::nullopt;
  return out;
}

}  // namespace

std::string percent_decode_path(std::string_view raw) { return quira::utf8_lossy(percent_decode(raw)); }

std::string_view mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view extension, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},      {".css", "text/css"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},       {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  for (const auto& [extension, type] : kTypes) {
    // The match is case-sensitive, and the leading dot keeps ".js" from matching "x.mjs".
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetStore& store, std::string_view raw_path) {
  std::string path = percent_decode_path(raw_path);
  // "/" becomes "", so the next fallback looks up "/index.html" and the start page is served
  // without the warning.
  if (path.ends_with('/')) path.pop_back();
  const EmbeddedAsset* asset = store.find(path);
  if (!asset) asset = store.find(path + "/index.html");
  if (!asset) {
    spdlog::warn("asset {} not found, serving /index.html", path);
    asset = store.find("/index.html");
  }
  if (!asset) return std::nullopt;
  auto bytes = decompress(*asset);
  if (!bytes) {
    spdlog::warn("embedded asset {} does not decompress", asset->path);
    return std::nullopt;
  }
  return ServedAsset{std::string(asset->path), std::move(*bytes), std::string(mime_type_for(asset->path))};
}

}  // namespace quira::app::shell
