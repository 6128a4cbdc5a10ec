// The saved-signature library through the dispatcher (and its clock
// injected where ids collide): names, ids, the index's exact form, bad ids
// refused before any file access, lenient reading, private files.
#include "session/signature_library.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "support/ipc_harness.h"
#include "support/test_support.h"

namespace quira::app {
namespace {

namespace fs = std::filesystem;

fs::path library() { return settings::data_home() / "com.quira.desktop" / "signatures"; }

// If stat fails, the zeroed struct gives mode 0, which matches none of the expected modes. The
// mask drops the file type bits.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class SignatureLibrary : public ::testing::Test {
 protected:
  // Removes the whole application folder above the library, so no index is left from an earlier
  // test. The harness member already exists when this runs.
  void SetUp() override { fs::remove_all(library().parent_path()); }
  testing::IpcHarness ipc;
};

TEST_F(SignatureLibrary, FirstSaveNamesItAndWritesPrivateFiles) {
  // The name is only blanks, so the library supplies "Signature 1". The base64 text decodes to
  // four bytes, 0x89 and "PNG", so the picture need not be a complete image.
  const testing::Answer saved =
      ipc.call("save_signature_image", R"({"name":"  ","pngBase64":"iVBORw==","width":120,"height":40})");
  ASSERT_TRUE(saved.ok) << saved.text;
  const auto meta = ipc::Json::parse(saved.text);
  EXPECT_EQ(meta["name"], "Signature 1");
  const std::string id = meta["id"];
  // The id is the creation time behind a prefix, so both must come from the same clock reading.
  EXPECT_EQ(id, "sig-" + std::to_string(meta["created_at"].get<std::uint64_t>()));
  EXPECT_EQ(quira::testing::read_file(library() / (id + ".png")), "\x89PNG");
  // The index is compared as text: two-space indent, this key order and no newline at the end.
  EXPECT_EQ(quira::testing::read_file(library() / "index.json"),
            "[\n  {\n    \"id\": \"" + id + "\",\n    \"name\": \"Signature 1\",\n    \"width\": 120,\n    \"height\": 40,\n"
            "    \"created_at\": " + std::to_string(meta["created_at"].get<std::uint64_t>()) + "\n  }\n]");
  // The folder and both files must be closed to group and others.
  EXPECT_EQ(mode_of(library()), 0700u);
  EXPECT_EQ(mode_of(library() / "index.json"), 0600u);
  EXPECT_EQ(mode_of(library() / (id + ".png")), 0600u);
  EXPECT_EQ(ipc.call("load_signature_image", R"({"id":")" + id + R"("})").text, "\"iVBORw==\"");
  // The listing must repeat the save reply exactly, key order and spacing included.
  EXPECT_EQ(ipc.call("list_saved_signatures").text, "[" + saved.text + "]");
}

TEST_F(SignatureLibrary, SameMillisecondGetsACounterAndStandsFirst) {
  // A fixed clock forces two saves into the same millisecond. The second id gets "-1" appended,
  // and the newest entry is listed first.
  const auto clock = [] { return std::uint64_t{1700000000123}; };
  signature_library::save("A", "", 1, 1, clock);
  signature_library::save("B", "", 1, 1, clock);
  const auto entries = signature_library::list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "sig-1700000000123-1");
  EXPECT_EQ(entries[1].id, "sig-1700000000123");
}

TEST_F(SignatureLibrary, BadIdsAreRefusedBeforeAnyFileAccess) {
  // A slash, a dot and an empty id are each refused, by loading and by deleting alike.
  for (const char* id : {"a/b", "a.b", ""}) {
    for (const char* command : {"load_signature_image", "delete_signature_image"}) {
      const testing::Answer answer = ipc.call(command, std::string(R"({"id":")") + id + R"("})");
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, "Invalid signature id") << command << " " << id;
    }
  }
  EXPECT_FALSE(fs::exists(library()));  // not even the folder was made
}

TEST_F(SignatureLibrary, LenientIndexAndRewrites) {
  // The index is written by hand, so the folder must be made first. An entry that lacks a field
  // leads to an empty list and not to an error.
  fs::create_directories(library());
  quira::testing::write_file(library() / "index.json",
                             R"([{"id":"sig-1","name":"Old","width":1,"height":1}])");  // no created_at
  EXPECT_EQ(ipc.call("list_saved_signatures").text, "[]");
  // Renaming an unknown id still rewrites the index, as read (empty).
  EXPECT_EQ(ipc.call("rename_signature_image", R"({"id":"nope","name":"X"})").text, "null");
  EXPECT_EQ(quira::testing::read_file(library() / "index.json"), "[]");
  // A save after it holds only the new entry; deleting with the PNG gone still unlists it.
  const auto saved = ipc::Json::parse(ipc.call("save_signature_image", R"({"name":"Mine","pngBase64":"","width":2,"height":3})").text);
  const std::string id = saved["id"];
  ASSERT_EQ(ipc::Json::parse(ipc.call("list_saved_signatures").text).size(), 1u);
  // Renaming keeps an empty name as given, unlike saving, which replaced a blank one in the first
  // test.
  EXPECT_EQ(ipc.call("rename_signature_image", R"({"id":")" + id + R"(","name":""})").text, "null");
  EXPECT_EQ(ipc::Json::parse(ipc.call("list_saved_signatures").text)[0]["name"], "");
  // With the picture gone, loading must fail while deleting still succeeds and clears the index
  // entry.
  fs::remove(library() / (id + ".png"));
  const testing::Answer missing = ipc.call("load_signature_image", R"({"id":")" + id + R"("})");
  // rfind with position 0 asks whether the text starts with the prefix; what follows depends on
  // the system's error text.
  EXPECT_EQ(missing.text.rfind("Cannot read signature: ", 0), 0u) << missing.text;
  EXPECT_EQ(ipc.call("delete_signature_image", R"({"id":")" + id + R"("})").text, "null");
  EXPECT_EQ(ipc.call("list_saved_signatures").text, "[]");
}

// The folder exists by the time decoding fails, but neither a picture nor an index may be left in
// it.
TEST_F(SignatureLibrary, InvalidBase64WritesNothingButMakesTheFolder) {
  const testing::Answer answer =
      ipc.call("save_signature_image", R"({"name":"A","pngBase64":"no*base64!","width":1,"height":1})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text.rfind("Invalid PNG base64: ", 0), 0u) << answer.text;
  EXPECT_TRUE(fs::is_directory(library()));
  EXPECT_TRUE(fs::is_empty(library()));
}

}  // namespace
}  // namespace quira::app
