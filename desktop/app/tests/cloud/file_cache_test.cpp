// The cache's names and records: sanitised names, the record's exact text
// and strict reading, and the folders' and record's rights.
#include "cloud/file_cache.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quira::app::cloud_drive {
namespace {

namespace fs = std::filesystem;
namespace t = quira::testing;

// Pins down how cached cloud files are named, described and protected on disk. cache_file_path
// builds the place of a copy from provider, file id and sanitised name, and creates its folders;
// cache_meta_path gives the place of the record that belongs to the copy. The record is a small
// JSON text that is written from a CacheMeta and read back strictly, with an empty result for text
// that does not fit.
TEST(FileCache, SanitizedNames) {
  // One underscore replaces one character, not one byte: the two bytes of é and the four of the
  // emoji each give a single "_". The cut to 120 comes after ".pdf" is added, so 118 x's and
  // ".pdf", 122 in all, end in ".p".
  const std::pair<std::string, std::string> cases[] = {
      {"", ".pdf"},
      {"a.PDF", "a.PDF"},
      {"report", "report.pdf"},
      {"my report.pdf", "my_report.pdf"},
      {"[draft] (v2).pdf", "_draft___v2_.pdf"},
      {"r\xC3\xA9sum\xC3\xA9.pdf", "r_sum_.pdf"},
      {"\xF0\x9F\x93\x84.pdf", "_.pdf"},
      {"a_b.pdf", "a_b.pdf"},
      {std::string(130, 'x'), std::string(120, 'x')},
      {std::string(118, 'x') + ".pdf", std::string(118, 'x') + ".p"},
  };
  for (const auto& [name, sanitized] : cases) EXPECT_EQ(sanitize_filename(name), sanitized) << name;
}

TEST(FileCache, RecordTextAndStrictReading) {
  // The absent fourth field is left out of the text instead of being written as null, and é stays
  // as UTF-8.
  const CacheMeta meta{"id-1", "Caf\xC3\xA9.pdf", 0, std::nullopt};
  EXPECT_EQ(cache_meta_text(meta), R"({"file_id":"id-1","file_name":"Café.pdf","remote_modified":0})");
  EXPECT_EQ(read_cache_meta_text(cache_meta_text(meta)), meta);
  const CacheMeta synced{"id-2", "b.pdf", 1'700'000'000, "ab12"};
  EXPECT_EQ(read_cache_meta_text(cache_meta_text(synced)), synced);
  // The last number is 2^64 - 1, which does not fit a signed 64-bit integer and must be refused,
  // not wrapped to -1.
  for (const char* bad : {"", "[]", R"({"file_id":"a","file_name":"b"})", R"({"file_id":1,"file_name":"b","remote_modified":0})",
                          R"({"file_id":"a","file_name":"b","remote_modified":"0"})",
                          R"({"file_id":"a","file_name":"b","remote_modified":18446744073709551615})"})
    EXPECT_FALSE(read_cache_meta_text(bad)) << bad;
}

TEST(FileCache, FoldersAndRecordsArePrivate) {
  t::TempDir dir;
  const fs::path copy = cache_file_path(dir.path(), "onedrive", "id", "a.pdf");
  EXPECT_EQ(copy, dir.path() / "cloud-cache" / "onedrive" / "id_a.pdf");
  // cache_file_path has already created both folders. The mask drops the special mode bits, so
  // only the rwx rights are compared.
  for (const fs::path& folder : {dir.path() / "cloud-cache", dir.path() / "cloud-cache" / "onedrive"})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  // The record can be written before the copy exists; the copy's bytes follow further down.
  write_cache_meta(copy, {"id", "a.pdf", 5, std::nullopt});
  EXPECT_EQ(fs::status(cache_meta_path(copy)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_cache_meta(copy)->remote_modified, 5);
  t::write_file(copy, "bytes");
  // sha256sum of the same five bytes.
  EXPECT_EQ(file_sha256(copy), "277089d91c0bdf4f2e6862ba7e4a07605119431f5d13f726dd352b06f1b206a9");
  EXPECT_FALSE(file_sha256(dir.path() / "missing.pdf"));
}

}  // namespace
}  // namespace quira::app::cloud_drive
