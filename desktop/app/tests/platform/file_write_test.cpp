// A batch of files: no target touched before commit, all in place after it,
// no temporary file left whatever fails, rights kept on a replaced file.
#include "platform/file_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/test_support.h"

namespace quira::app {
namespace {

using quira::testing::read_file;
using quira::testing::TempDir;
using quira::testing::write_file;

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

ByteView text(const std::string& s) { return as_bytes(s); }

TEST(FileBatch, TargetsChangeOnlyAtCommitAndKeepTheirRights) {
  TempDir dir;
  write_file(dir.file("b.pdf"), "old b");
  ::chmod(dir.file("b.pdf").c_str(), 0640);
  FileBatch batch;
  const std::string a = "bytes of a", b = "bytes of b";
  batch.add(dir.file("a.pdf"), text(a));
  batch.add(dir.file("b.pdf"), text(b));
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.pdf")));
  EXPECT_EQ(read_file(dir.file("b.pdf")), "old b");
  batch.commit();
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_EQ(read_file(dir.file("a.pdf")), a);
  EXPECT_EQ(read_file(dir.file("b.pdf")), b);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("b.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(FileBatch, AFailureOrADroppedBatchLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string bytes = "x";
  {
    FileBatch dropped;
    dropped.add(dir.file("a.pdf"), text(bytes));
  }
  EXPECT_TRUE(names_in(dir.path()).empty());

  FileBatch missing_folder;
  missing_folder.add(dir.file("a.pdf"), text(bytes));
  EXPECT_THROW(missing_folder.add(dir.file("no/such/b.pdf"), text(bytes)), FileWriteError);
  EXPECT_TRUE(names_in(dir.path()).empty());

  // The second target is a folder that cannot be replaced: the first is in
  // place, the third never written.
  std::filesystem::create_directories(dir.file("b.pdf") / "inside");
  FileBatch blocked;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) blocked.add(dir.file(name), text(bytes));
  EXPECT_THROW(blocked.commit(), FileWriteError);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("b.pdf")));
}

// A file written in pieces, as a signature appended to a large file is:
// the pieces one after another, empty ones included, nothing left beside.
TEST(FileWrite, PiecesFollowOneAnother) {
  TempDir dir;
  write_file(dir.file("signed.pdf"), "old");
  const std::string head = "%PDF-opened ", tail = "appended";
  write_file_replacing(dir.file("signed.pdf"), {text(head), ByteView(), text(tail)});
  EXPECT_EQ(read_file(dir.file("signed.pdf")), head + tail);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"signed.pdf"}));
}

}  // namespace
}  // namespace quira::app
