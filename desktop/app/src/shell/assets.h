// The store of embedded interface files: URL path -> Brotli-compressed bytes,
// generated at build time from the interface's build output, plus the
// script-source hashes of its script files. Serving a request (decoding the
// path, the index fallback, the media type) lives here; the web view's scheme
// handler only hands the result over.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quira::app::shell {

struct EmbeddedAsset {
  std::string_view path;  // the key, beginning with "/"
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t served_size;  // bytes after decompression
};

// "'sha256-{base64}'" for one script file of the store.
struct ScriptHash {
  std::string_view path;
  std::string_view source_expression;
};

struct AssetStore {
  std::span<const EmbeddedAsset> assets;  // sorted by path, byte order
  std::span<const ScriptHash> script_hashes;

  const EmbeddedAsset* find(std::string_view path) const;
};

// The table the build generated from the interface's files.
AssetStore embedded_asset_store();

struct ServedAsset {
  std::string path;  // the key that was served
  std::string bytes;
  std::string mime_type;
};

// Percent-decodes a request path; each invalid sequence becomes U+FFFD.
std::string percent_decode_path(std::string_view raw);

std::string_view mime_type_for(std::string_view path);

// Serves a request path of the app scheme: the exact path, then path +
// "/index.html", then "/index.html" itself (a route inside the single-page
// application). Nothing only when the store has no index or a stored file
// does not decompress to its recorded size.
std::optional<ServedAsset> serve_asset(const AssetStore& store, std::string_view raw_path);

}  // namespace quira::app::shell
