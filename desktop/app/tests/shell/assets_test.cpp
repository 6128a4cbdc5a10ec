// The embedded asset store: the generated table of the shell's test page,
// served byte-exact with its media types, the index fallback, path decoding,
// script hashes, and a damaged entry.
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so it shows up only in the caller's comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The size variable goes in as the buffer's capacity and comes back as the length written, so the
// final resize cuts off the unused tail. Without it, the padding would count as part of the
// stream.
std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, EveryTestPageFileIsServedByteExactWithItsMediaType) {
  const fs::path dir = QUIRA_TEST_PAGE_DIR;
  AssetStore store = embedded_asset_store();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Builds the request path from the place on disk: assets/shell-check.css under the page folder
    // becomes "/assets/shell-check.css". generic_string keeps forward slashes on every platform.
    std::string key = "/" + fs::relative(entry.path(), dir).generic_string();
    auto served = serve_asset(store, key);
    ASSERT_TRUE(served) << key;
    EXPECT_EQ(served->path, key);
    EXPECT_EQ(served->bytes, read_file(entry.path())) << key;
    // Whatever is neither .html nor .css is expected to be a script, so a page file of another
    // kind needs its own branch here.
    std::string expected_type = key.ends_with(".html")  ? "text/html"
                                : key.ends_with(".css") ? "text/css"
                                                        : "text/javascript";
    EXPECT_EQ(served->mime_type, expected_type) << key;
  }
  // The loop shows that each file on disk is in the store; equal counts also rule out stale
  // entries that have no file. The minimum below keeps an empty folder from passing unnoticed.
  EXPECT_EQ(store.assets.size(), files);
  EXPECT_GE(files, 3u);
}

TEST(EmbeddedAssets, RootAndUnknownRoutesGiveTheEntryPage) {
  AssetStore store = embedded_asset_store();
  const std::string index = read_file(fs::path(QUIRA_TEST_PAGE_DIR) / "index.html");
  // Unknown paths get the entry page, even one ending in .js, and the path and media type describe
  // what is served, not what was asked for. The malformed escape and the trailing slash after
  // index.html end up there too.
  for (const char* path : {"/", "", "/settings", "/settings/", "/assets/missing.js", "/%zz", "/index.html/"}) {
    auto served = serve_asset(store, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, "/index.html") << path;
    EXPECT_EQ(served->bytes, index) << path;
    EXPECT_EQ(served->mime_type, "text/html") << path;
  }
}

TEST(EmbeddedAssets, PercentEscapesAreDecodedBeforeTheLookup) {
  // %2D is "-" and %2e is ".", so this covers hex digits in both cases; the reported path is the
  // decoded one.
  auto served = serve_asset(embedded_asset_store(), "/assets/shell%2Dcheck%2ecss");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->path, "/assets/shell-check.css");
  EXPECT_EQ(served->mime_type, "text/css");
}

TEST(EmbeddedAssets, PercentDecodingKeepsBadEscapesAndReplacesInvalidUtf8) {
  // Incomplete or non-hex escapes stay as written. Bytes that are not valid UTF-8 turn into U+FFFD
  // (EF BF BD), and the cut-off pair %e2%82 gives one such mark, not two. Dot segments are left
  // alone: "/%2F..%2F" becomes "//../".
  struct Case {
    const char* raw;
    const char* decoded;
  } cases[] = {
      {"/a%20b", "/a b"},        {"/%41%42", "/AB"},         {"/100%", "/100%"},
      {"/%4", "/%4"},            {"/%zz", "/%zz"},           {"/%ff", "/\xEF\xBF\xBD"},
      {"/%C3%A9", "/\xC3\xA9"},  {"/%e2%82", "/\xEF\xBF\xBD"}, {"/%2F..%2F", "//../"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_path(c.raw), c.decoded) << c.raw;
}

TEST(EmbeddedAssets, EachScriptHashIsTheSha256OfTheServedScript) {
  AssetStore store = embedded_asset_store();
  std::size_t scripts = 0;
  for (const auto& asset : store.assets) scripts += asset.path.ends_with(".js");
  ASSERT_EQ(store.script_hashes.size(), scripts);
  for (const auto& hash : store.script_hashes) {
    // The hash is taken over the decompressed bytes that are served, because a browser hashes the
    // script text it receives.
    auto served = serve_asset(store, hash.path);
    ASSERT_TRUE(served);
    unsigned char digest[32];
    unsigned int length = 0;
    ASSERT_TRUE(EVP_Digest(served->bytes.data(), served->bytes.size(), digest, &length, EVP_sha256(), nullptr));
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
    std::string expected = "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
    EXPECT_EQ(hash.source_expression, expected);
    // A SHA-256 digest of 32 bytes is 44 characters in base64; with the 8 of 'sha256- including
    // its opening quote, and the closing quote, that makes 53.
    EXPECT_EQ(hash.source_expression.size(), 53u);
  }
}

TEST(EmbeddedAssets, FolderIndexAndDamagedEntriesInAHandBuiltStore) {
  const std::string page = "<p>docs</p>", index = "<p>index</p>";
  const std::string page_z = compress(page), index_z = compress(index);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The last two numbers are the compressed and the original size. The page has 11 bytes, so the
  // first entry claims 12 for a stream that is intact, while the last one offers only half of the
  // stream.
  const EmbeddedAsset assets[] = {
      {"/broken.js", bytes(page_z), page_z.size(), page.size() + 1},  // recorded size disagrees
      {"/docs/index.html", bytes(page_z), page_z.size(), page.size()},
      {"/index.html", bytes(index_z), index_z.size(), index.size()},
      {"/truncated.css", bytes(page_z), page_z.size() / 2, page.size()},
  };
  AssetStore store{assets, {}};
  // A folder path finds the index page inside that folder before the store's root index is
  // considered.
  auto docs = serve_asset(store, "/docs/");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->bytes, page);
  EXPECT_EQ(docs->path, "/docs/index.html");
  // A damaged entry gives nothing at all. It does not fall back to the entry page, although this
  // store has one, so damage is not hidden behind a normal answer.
  EXPECT_FALSE(serve_asset(store, "/broken.js"));
  EXPECT_FALSE(serve_asset(store, "/truncated.css"));
  // The span covers only the first two entries, which leaves out /index.html, so an unknown path
  // has nothing to fall back on.
  AssetStore no_index{std::span<const EmbeddedAsset>(assets, 2), {}};
  EXPECT_FALSE(serve_asset(no_index, "/elsewhere"));
}

TEST(EmbeddedAssets, MediaTypesFollowTheExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/a/b.css"), "text/css");
  EXPECT_EQ(mime_type_for("/a/b.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
  // Only the last extension counts, so a source map is not taken for a script.
  EXPECT_EQ(mime_type_for("/x.js.map"), "application/octet-stream");
}

}  // namespace
}  // namespace quira::app::shell
