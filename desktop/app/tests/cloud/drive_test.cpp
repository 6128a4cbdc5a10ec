// The drive adapters against velora-fake-cloud, both providers: what the
// list requests carry (escaped, then encoded; limits), how replies map
// (sizes, times), each error text, the retries (401 renews once, 429/503
// wait once), the Graph download's redirect without the token, the cache
// (no request unforced, a 0-byte copy fetched again, a cut download keeps
// the old copy, saved local edits kept aside), and uploads: the conflict
// check, overwrite, a dropped simple upload and resumable ones cut midway.
#include "cloud/drive.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/drive_requests.h"
#include "cloud/file_cache.h"
#include "cloud/url_coding.h"
#include "support/fake_drive.h"

namespace quira::app::cloud_drive {
namespace {

namespace fs = std::filesystem;
namespace t = quira::testing;
using testing::FakeDrive;
using testing::HeldFile;

// Tests that loop over these expect the same behaviour from both adapters.
const char* const kProviders[] = {"google", "onedrive"};

// Turns a thrown error into its text so that messages can be compared directly. An action that
// succeeds gives "(no error)", which tests also use with EXPECT_NE when any failure will do.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Makes repeatable bytes for large files. With seed 'a', byte 0 is 'a' and byte 1 is 'a' + 7, or
// 'h'. Without the i / 997 term the text would repeat every 61 bytes, and a chunk stored at a
// wrong offset could look right. Two neighbouring seeds differ at every position.
std::string pattern(std::size_t bytes, char seed) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>(seed + (i * 7 + i / 997) % 61);
  return out;
}

// Each test gets its own fake cloud, environment and folder through the fake member, so scripted
// replies and the request log do not carry over between tests.
class Drive : public ::testing::Test {
 protected:
  FakeDrive fake;
  // The latest logged request whose target starts with the path, as later matches replace earlier
  // ones. The result is a null value if there was none.
  const nlohmann::json last(const std::string& path) const {
    nlohmann::json found;
    for (const auto& r : fake.cloud.requests())
      if (r["target"].get<std::string>().rfind(path, 0) == 0) found = r;
    return found;
  }
  // Writes into the fake's own folder and returns the path as a string, the form upload_pdf takes.
  std::string write_local(const std::string& name, const std::string& bytes) const {
    const auto path = fake.dir.file(name);
    t::write_file(path, bytes);
    return path.string();
  }
};

// A blank query counts as no query, and a limit of 250 is cut to 100. For O'Brien\x a backslash
// goes before the apostrophe and before the backslash itself, giving O\'Brien\\x, and then the
// whole expression is percent-encoded. In the other order the added backslashes would reach the
// address unencoded.
TEST_F(Drive, GoogleListQueryIsEscapedThenEncodedAndLimited) {
  struct Case {
    std::optional<std::string> query;
    std::uint64_t limit;
    std::string expression;
    std::string page_size;
  };
  const Case cases[] = {
      {std::nullopt, 50, "mimeType='application/pdf' and trashed=false", "50"},
      {"   ", 250, "mimeType='application/pdf' and trashed=false", "100"},
      {"O'Brien\\x", 7, "mimeType='application/pdf' and trashed=false and name contains 'O\\'Brien\\\\x'", "7"},
  };
  for (const Case& c : cases) {
    list_pdfs(fake.env, "google", c.query, c.limit);
    // Comparing the whole target also pins the order of the parameters and the fields asked for.
    const std::string target = last("/drive/v3/files?")["target"];
    EXPECT_EQ(target, "/drive/v3/files?q=" + cloud_oauth::url_encode(c.expression) +
                          "&orderBy=modifiedTime%20desc&pageSize=" + c.page_size +
                          "&fields=files(id,name,modifiedTime,size)");
  }
}

// Graph needs a search text, so a blank query becomes .pdf. Here an apostrophe is escaped by
// doubling it and a backslash stays as it is, unlike in the Google expression.
TEST_F(Drive, GraphListSearchesForPdfWhenBlankAndDoublesApostrophes) {
  list_pdfs(fake.env, "onedrive", "  ", 250);
  EXPECT_EQ(last("/v1.0/me/drive/root/search")["target"],
            "/v1.0/me/drive/root/search(q='.pdf')?$select=id,name,size,lastModifiedDateTime,file&$top=100");
  list_pdfs(fake.env, "onedrive", "O'Brien\\x", 50);
  EXPECT_EQ(last("/v1.0/me/drive/root/search")["target"],
            "/v1.0/me/drive/root/search(q='" + cloud_oauth::url_encode("O''Brien\\x") +
                "')?$select=id,name,size,lastModifiedDateTime,file&$top=50");
}

TEST_F(Drive, ListsMapSizesAndTimes) {
  // Three entries cover a good one, one without size and time, and one whose values cannot be
  // read. Sizes arrive as text, and the third is larger than 64 bits can hold.
  fake.cloud.script({{"route", "list"},
                     {"body", nlohmann::json{{"files",
                                              {{{"id", "a"}, {"name", "a.pdf"}, {"size", "+12345"},
                                                {"modifiedTime", "2024-03-01T10:00:00.123+02:00"}},
                                               {{"id", "b"}, {"name", "b.pdf"}},
                                               {{"id", "c"}, {"name", "c.pdf"}, {"size", "99999999999999999999"},
                                                {"modifiedTime", "not a time"}}}}}}});
  const auto entries = list_pdfs(fake.env, "google", std::nullopt, 50);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size_bytes, 12345u);
  // 10:00:00.123 at +02:00 is 08:00:00 UTC, and the fraction is dropped.
  EXPECT_EQ(entries[0].modified, 1709280000);
  EXPECT_EQ(entries[1].size_bytes, 0u);
  EXPECT_EQ(entries[1].modified, 0);
  // A size out of range becomes 0, the same as a missing one, and does not make the whole list
  // fail.
  EXPECT_EQ(entries[2].size_bytes, 0u);
  EXPECT_EQ(entries[2].modified, 0);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(to_json(entries[0]).dump(),
            R"({"id":"a","name":"a.pdf","provider":"google","modified":1709280000,"size_bytes":12345})");
}

TEST_F(Drive, GraphListKeepsPdfsOfAHundredItems) {
  nlohmann::json items = nlohmann::json::array();
  // Three PDF names in different letter case sit among 97 others, the last at the very end of the
  // reply. The size equals the index, so entries[1] having 50 bytes shows that order and mapping
  // survive the filter.
  for (int i = 0; i < 100; ++i) {
    const std::string name = i == 5 ? "x.PDF" : i == 50 ? "y.pdf" : i == 99 ? "z.Pdf" : "n" + std::to_string(i) + ".docx";
    items.push_back({{"id", std::to_string(i)}, {"name", name}, {"size", i}});
  }
  fake.cloud.script({{"route", "list"}, {"body", nlohmann::json{{"value", items}}}});
  const auto entries = list_pdfs(fake.env, "onedrive", std::nullopt, 100);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "x.PDF");
  EXPECT_EQ(entries[1].size_bytes, 50u);
  EXPECT_EQ(entries[2].provider, "onedrive");
}

// An offset is subtracted to reach UTC: 03:30 at -04:30 is 08:00. The fraction .999999 is cut, not
// rounded up. Text without an offset, with month 13 or with anything after the Z gives 0, the same
// value as the epoch itself, so callers cannot tell the two apart.
TEST(DriveTimes, Rfc3339OffsetsAndFractions) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-03-01T08:00:00Z", 1709280000},
      {"2024-03-01T10:00:00+02:00", 1709280000},
      {"2024-03-01T03:30:00.999999-04:30", 1709280000},
      {"2024-03-01t08:00:00z", 1709280000},
      {"2024-03-01T08:00:00", 0},
      {"2024-13-01T08:00:00Z", 0},
      {"", 0},
      {"2024-03-01T08:00:00Zjunk", 0},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_rfc3339(text), seconds) << text;
}

TEST_F(Drive, RefusesBadIdsAndProvidersBeforeAnyRequest) {
  // The cases are the two dot names, one character over the length limit, a slash, a space, a
  // percent sign and an empty id. The refused id is repeated in the message.
  for (const std::string& id : {std::string("."), std::string(".."), std::string(257, 'a'), std::string("a/b"),
                               std::string("a b"), std::string("%2e"), std::string()})
    EXPECT_EQ(error_of([&] { download_pdf(fake.env, "google", id, "f.pdf", true); }), "Invalid cloud file id: " + id);
  EXPECT_EQ(error_of([&] { list_pdfs(fake.env, "dropbox", std::nullopt, 5); }), "Unknown cloud provider: dropbox");
  // An empty log shows that the checks come before the network, so a refused id never becomes part
  // of an address.
  EXPECT_EQ(fake.cloud.requests().size(), 0u);
  // 256 characters is the longest id accepted; 257 is refused above.
  EXPECT_NO_THROW(check_file_id(std::string(256, 'a')));
  EXPECT_NO_THROW(check_file_id("1A-b_c.d!e~f"));
}

TEST_F(Drive, ErrorTexts) {
  // Scripted for two requests, one per provider. The 250-character body is cut to 200 in the
  // message.
  fake.cloud.script({{"route", "list"}, {"status", 500}, {"body", std::string(250, 'x')}, {"times", 2}});
  EXPECT_EQ(error_of([&] { list_pdfs(fake.env, "google", std::nullopt, 5); }),
            "Google Drive list failed: " + std::string(200, 'x'));
  EXPECT_EQ(error_of([&] { list_pdfs(fake.env, "onedrive", std::nullopt, 5); }),
            "OneDrive search failed: " + std::string(200, 'x'));
  // Downloads report the status line, while the list errors above quote the body.
  EXPECT_EQ(error_of([&] { download_pdf(fake.env, "google", "missing", "m.pdf", true); }),
            "Google Drive download failed (HTTP 404 Not Found)");
  EXPECT_EQ(error_of([&] { download_pdf(fake.env, "onedrive", "missing", "m.pdf", true); }),
            "OneDrive download failed (HTTP 404 Not Found)");
  fake.put_file("google", "empty", "e.pdf", "");
  EXPECT_EQ(error_of([&] { download_pdf(fake.env, "google", "empty", "e.pdf", true); }), "Downloaded file is empty.");
  const std::string empty = write_local("empty.pdf", "");
  // The file f is not in the cloud yet, but the error is about the empty local file, so that check
  // comes before a missing cloud file could matter.
  EXPECT_EQ(error_of([&] { upload_pdf(fake.env, {"google", "f", "f.pdf", 1}, empty, true); }),
            "Cannot upload an empty PDF.");
  fake.put_file("google", "f", "f.pdf", "%PDF-old");
  // This reason in a 403 body adds advice to the message, because signing in again is what grants
  // the missing save access.
  fake.cloud.script({{"route", "upload"}, {"status", 403}, {"body", R"({"reason":"insufficientFilePermissions"})"}});
  const std::string local = write_local("f.pdf", "%PDF-new");
  // The last argument asks to overwrite, so the made-up modified time of 1 does not end in a
  // conflict before the upload is tried.
  EXPECT_EQ(error_of([&] { upload_pdf(fake.env, {"google", "f", "f.pdf", 1}, local, true); }),
            "Google Drive upload failed (HTTP 403 Forbidden): {\"reason\":\"insufficientFilePermissions\"}\n\nSign out "
            "of Google Drive in Open from Cloud, sign in again to grant save access, then re-open the PDF from cloud "
            "before saving.");
}

TEST_F(Drive, RetriesOnceWhenLimitedAndReportsALongWait) {
  for (const int status : {429, 503}) {
    // The counts below are per status, so the log has to start empty each time. Signing in again
    // follows the reset, as the fake then needs to know the token anew.
    fake.cloud.reset();
    fake.sign_in();
    // Answers one request with the limit status. The retry comes at once, because Retry-After is
    // 0, and gets the fake's normal reply, hence two requests.
    fake.cloud.script({{"route", "list"}, {"status", status}, {"headers", {{"Retry-After", "0"}}}});
    EXPECT_NO_THROW(list_pdfs(fake.env, "google", std::nullopt, 5));
    EXPECT_EQ(fake.count("GET", "/drive/v3/files?"), 2u);
    // A wait of 60 seconds is passed on to the user in the message instead of being slept through.
    fake.cloud.script({{"route", "list"}, {"status", status}, {"body", "slow down"}, {"headers", {{"Retry-After", "60"}}}});
    EXPECT_EQ(error_of([&] { list_pdfs(fake.env, "google", std::nullopt, 5); }),
              "Google Drive list failed: slow down\n\nThe service is limiting requests; try again in 60 seconds.");
    // Two requests from the first call and one from this one, so the long wait led to no retry.
    EXPECT_EQ(fake.count("GET", "/drive/v3/files?"), 3u);
  }
  // Uploads are not retried.
  fake.put_file("onedrive", "u", "u.pdf", "%PDF-old");
  // Retry-After of 0 would make a list request try again at once. The single PUT counted below
  // shows that an upload does not.
  fake.cloud.script({{"route", "upload"}, {"status", 503}, {"body", "busy"}, {"headers", {{"Retry-After", "0"}}}});
  EXPECT_EQ(error_of([&] { upload_pdf(fake.env, {"onedrive", "u", "u.pdf", 1}, write_local("u.pdf", "%PDF-1"), true); }),
            "OneDrive upload failed (HTTP 503 Service Unavailable): busy");
  EXPECT_EQ(fake.count("PUT", "/v1.0/me/drive/items/u/content"), 1u);
}

TEST_F(Drive, UnexpiredButRefusedTokenIsRenewedOnce) {
  // Valid for an hour by the store, unknown to the fake.
  cloud_oauth::TokenStore store = cloud_oauth::load_tokens(fake.env);
  store.google->access_token = "revoked-token";
  // An expiry an hour ahead keeps the token from being renewed before use, so the renewal has to
  // come from the refused request.
  store.google->expires_at = fake.env.now() + 3600;
  cloud_oauth::save_tokens(fake.env, store);
  EXPECT_NO_THROW(list_pdfs(fake.env, "google", std::nullopt, 5));
  // One renewal and two list requests: the refused one and its repeat with the new token.
  EXPECT_EQ(fake.count("POST", "/token"), 1u);
  EXPECT_EQ(fake.count("GET", "/drive/v3/files?"), 2u);
  // The renewed token is also saved, so the next call does not start with the refused one again.
  EXPECT_NE(cloud_oauth::load_tokens(fake.env).google->access_token, "revoked-token");
}

TEST_F(Drive, GraphDownloadFollowsTheRedirectWithoutTheToken) {
  fake.put_file("onedrive", "od1", "Report.pdf", "%PDF-graph", 1'700'000'000);
  const auto result = download_pdf(fake.env, "onedrive", "od1", "Report.pdf", true);
  EXPECT_EQ(t::read_file(result.path), "%PDF-graph");
  EXPECT_EQ(result.remote_modified, 1'700'000'000);
  const auto content = last("/fake/content/onedrive/od1");
  // The content is served from another port than the API, so the log shows that the redirect was
  // really followed.
  EXPECT_EQ(content["port"], fake.cloud.other_port());
  // The token belongs to the API alone and must not travel to the address the redirect names. The
  // next line shows that the first request did carry it.
  EXPECT_FALSE(content["headers"].contains("Authorization"));
  EXPECT_TRUE(last("/v1.0/me/drive/items/od1/content")["headers"].contains("Authorization"));
}

TEST_F(Drive, CacheIsReusedOnlyUnforcedAndNonEmpty) {
  fake.put_file("google", "g1", "My file (1).pdf", "%PDF-one", 1'700'000'000);
  const auto first = download_pdf(fake.env, "google", "g1", "My file (1).pdf", true);
  // The cache name is the id, an underscore and the file name with unsuitable characters replaced:
  // the space and the opening bracket give the two underscores before the 1.
  EXPECT_EQ(fs::path(first.path).filename(), "g1_My_file__1_.pdf");
  // The file beside the copy keeps the original name, the cloud's modified time and a hash of the
  // copy. The hash is what later reveals local edits.
  EXPECT_EQ(t::read_file(first.path + ".meta.json"),
            R"({"file_id":"g1","file_name":"My file (1).pdf","remote_modified":1700000000,"sha256":")" +
                *file_sha256(first.path) + "\"}");
  // The copy is readable and writable by its owner alone, and its folder can be entered by the
  // owner alone.
  EXPECT_EQ(fs::status(first.path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(first.path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The cloud now holds newer content, so the unforced call below would show it if it asked the
  // cloud at all.
  fake.put_file("google", "g1", "My file (1).pdf", "%PDF-two", 1'700'000'100);
  const std::size_t before = fake.cloud.requests().size();
  const auto cached = download_pdf(fake.env, "google", "g1", "My file (1).pdf", false);
  EXPECT_EQ(fake.cloud.requests().size(), before);
  EXPECT_EQ(t::read_file(cached.path), "%PDF-one");
  // The time is that of the cached copy, not the newer one in the cloud, so a later upload can
  // still notice the change.
  EXPECT_EQ(cached.remote_modified, 1'700'000'000);
  // An emptied copy is no use as a cache, so the same unforced call now downloads the newer file.
  t::write_file(cached.path, "");
  EXPECT_EQ(t::read_file(download_pdf(fake.env, "google", "g1", "My file (1).pdf", false).path), "%PDF-two");
}

TEST_F(Drive, CutDownloadLeavesTheOldCopyAndNoPart) {
  for (const char* provider : kProviders) {
    fake.put_file(provider, "cut", "cut.pdf", pattern(100'000, 'a'));
    const auto copy = download_pdf(fake.env, provider, "cut", "cut.pdf", true).path;
    // The new content differs from the cached copy at every byte, so even a few bytes written over
    // the old copy would be seen.
    fake.put_file(provider, "cut", "cut.pdf", pattern(100'000, 'b'));
    // The cut applies to one request. A retry would have succeeded, so the error below also shows
    // that a cut download is not tried again.
    fake.cloud.script({{"route", "download"}, {"drop_after_bytes", 1000}});
    EXPECT_NE(error_of([&] { download_pdf(fake.env, provider, "cut", "cut.pdf", true); }), "(no error)");
    // EXPECT_TRUE on the comparison keeps a failure from printing 100,000 bytes.
    EXPECT_TRUE(t::read_file(copy) == pattern(100'000, 'a')) << provider;
    EXPECT_FALSE(fs::exists(copy + ".part")) << provider;
  }
}

TEST_F(Drive, ForcedDownloadKeepsSavedEditsTheCloudNeverGot) {
  fake.put_file("google", "k", "k.pdf", "%PDF-cloud-1");
  const auto copy = download_pdf(fake.env, "google", "k", "k.pdf", true).path;
  // Changes the cached copy directly, so its hash no longer matches the one recorded at download.
  // This is how a save that was not uploaded looks to the cache.
  t::write_file(copy, "%PDF-local-edit");
  fake.put_file("google", "k", "k.pdf", "%PDF-cloud-2");
  const auto again = download_pdf(fake.env, "google", "k", "k.pdf", true);
  // The result names the file kept aside, so that a caller can tell the user where the edits went.
  ASSERT_TRUE(again.kept_local_copy);
  EXPECT_EQ(t::read_file(*again.kept_local_copy), "%PDF-local-edit");
  EXPECT_NE(again.kept_local_copy->find("k_k.unsynced-"), std::string::npos);
  EXPECT_EQ(t::read_file(copy), "%PDF-cloud-2");
  // In sync now: the next forced download keeps nothing.
  EXPECT_FALSE(download_pdf(fake.env, "google", "k", "k.pdf", true).kept_local_copy);
}

TEST_F(Drive, UploadRefusesWhenTheFileChangedAndOverwriteWins) {
  for (const char* provider : kProviders) {
    fake.put_file(provider, "c", "c.pdf", "%PDF-theirs", 1'700'000'000);
    const CloudSource origin{provider, "c", "c.pdf", 1'700'000'000};
    const std::string local = write_local(std::string(provider) + "-c.pdf", "%PDF-mine");
    // Gives the cloud file a newer time and leaves its bytes alone, so the conflict rests on the
    // time and not on the content.
    const std::int64_t touched = fake.touch(provider, "c");
    // A plain try block is used because both the message and the time carried by the exception are
    // checked.
    try {
      upload_pdf(fake.env, origin, local, false);
      ADD_FAILURE() << "no conflict";
    } catch (const UploadConflict& e) {
      EXPECT_EQ(std::string(e.what()), cloud_label(origin) + " changed since it was opened. Your changes are saved at " +
                                           local + "; nothing was uploaded.");
      EXPECT_EQ(e.remote_modified, touched);
    }
    EXPECT_EQ(fake.file(provider, "c").bytes, "%PDF-theirs");
    // An unknown time is a conflict too.
    EXPECT_THROW(upload_pdf(fake.env, {provider, "c", "c.pdf", 0}, local, false), UploadConflict);
    // With overwrite set, the same outdated origin goes through.
    const auto result = upload_pdf(fake.env, origin, local, true);
    const HeldFile held = fake.file(provider, "c");
    EXPECT_EQ(held.bytes, "%PDF-mine");
    // The result carries the time the cloud gave the new content. It has to replace the old one as
    // the base of the next upload, or that upload would conflict with this one.
    EXPECT_EQ(result.remote_modified, held.modified);
    EXPECT_GT(held.modified, touched);
    EXPECT_EQ(result.message, "Uploaded to " + cloud_label(origin));
    // Unchanged since: a plain upload goes through.
    t::write_file(local, "%PDF-mine-2");
    EXPECT_NO_THROW(upload_pdf(fake.env, {provider, "c", "c.pdf", result.remote_modified}, local, false));
    EXPECT_EQ(fake.file(provider, "c").bytes, "%PDF-mine-2");
  }
}

TEST_F(Drive, DroppedSimpleUploadLeavesTheCloudFile) {
  for (const char* provider : kProviders) {
    fake.put_file(provider, "d", "d.pdf", "%PDF-theirs", 1'700'000'000);
    // The connection drops before any of the body is taken. The modified time passed below matches
    // the cloud's, so the failure comes from the upload and not from the conflict check.
    fake.cloud.script({{"route", "upload"}, {"drop_after_bytes", 0}});
    EXPECT_NE(error_of([&] {
                upload_pdf(fake.env, {provider, "d", "d.pdf", 1'700'000'000}, write_local("d.pdf", "%PDF-mine"), false);
              }),
              "(no error)");
    EXPECT_EQ(fake.file(provider, "d").bytes, "%PDF-theirs") << provider;
    // The cache's duplicate of the file goes with the failed upload.
    const auto folder = fake.dir.path() / "cloud-cache" / provider;
    // The first name is the working copy made for the upload, the second the cache entry itself.
    // Neither may remain, since a left-over entry would be served by an unforced download as if
    // the cloud had it.
    EXPECT_FALSE(fs::exists(folder / "d_d.pdf.upload")) << provider;
    EXPECT_FALSE(fs::exists(folder / "d_d.pdf")) << provider;
  }
}

TEST_F(Drive, ResumableUploadResumesACutChunkOnce) {
  // 6 MiB, or 6,291,456 bytes, is large enough for an upload in a session; the small files above
  // go in a single request.
  const std::string bytes = pattern(6u << 20, 'p');
  const std::string local = write_local("big.pdf", bytes);
  for (const char* provider : kProviders) {
    fake.put_file(provider, "big", "big.pdf", "%PDF-small", 1'700'000'000);
    // Cuts the first session request after 1 MiB. The upload has to ask how much arrived and send
    // on from there.
    fake.cloud.script({{"route", "session"}, {"drop_after_bytes", 1 << 20}});
    // The log still holds the earlier provider's requests, so counting starts from its present
    // length.
    const std::size_t logged = fake.cloud.requests().size();
    const auto result = upload_pdf(fake.env, {provider, "big", "big.pdf", 1'700'000'000}, local, false);
    const HeldFile held = fake.file(provider, "big");
    EXPECT_TRUE(held.bytes == bytes) << provider << " holds " << held.bytes.size() << " bytes";
    EXPECT_EQ(result.remote_modified, held.modified);
    const auto cache = fake.dir.path() / "cloud-cache" / provider / "big_big.pdf";
    // After a successful upload the cache holds the bytes that were sent, so opening the file
    // again needs no download.
    EXPECT_TRUE(t::read_file(cache) == bytes);
    // The cut chunk, the status query, the rest: Drive's carry the token,
    // Graph's upload address is its own credential.
    const auto log = fake.cloud.requests();
    std::size_t session_requests = 0;
    for (std::size_t i = logged; i < log.size(); ++i) {
      if (log[i]["target"].get<std::string>().rfind("/fake/session/", 0) != 0) continue;
      ++session_requests;
      EXPECT_EQ(log[i]["headers"].contains("Authorization"), std::string(provider) == "google") << provider;
    }
    EXPECT_EQ(session_requests, 3u) << provider;
  }
}

TEST_F(Drive, ResumableUploadFailsWhenTheSameChunkIsCutTwice) {
  const std::string local = write_local("big.pdf", pattern(5u << 20, 'q'));
  fake.put_file("google", "big", "big.pdf", "%PDF-small", 1'700'000'000);
  // The second cut comes at the resumed chunk itself.
  fake.cloud.script({{"route", "session"}, {"drop_after_bytes", 1 << 20}});
  fake.cloud.script({{"route", "session"}});  // the status query
  fake.cloud.script({{"route", "session"}, {"drop_after_bytes", 1 << 20}});
  EXPECT_NE(error_of([&] { upload_pdf(fake.env, {"google", "big", "big.pdf", 1'700'000'000}, local, false); }),
            "(no error)");
  // The pieces that did arrive must not replace the cloud file, which changes once the session is
  // complete.
  EXPECT_TRUE(fake.file("google", "big").bytes == "%PDF-small");
}

}  // namespace
}  // namespace quira::app::cloud_drive
