// A streamed file: private from its first byte even over an older file of
// its name, gone when dropped unrenamed, and in place of its target after
// the rename while the replaced bytes are still held.
#include "platform/streamed_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_write.h"
#include "support/test_support.h"

namespace quira::app {
namespace {

namespace fs = std::filesystem;
using quira::testing::read_file;
using quira::testing::TempDir;
using quira::testing::write_file;

TEST(StreamedFile, IsPrivateOverAnOlderFileAndGoesWhenDroppedUnrenamed) {
  TempDir dir;
  const std::string part = dir.file("copy.pdf.part");
  write_file(part, "left by a crash");
  ::chmod(part.c_str(), 0644);
  {
    StreamedFile file(part);
    EXPECT_EQ(fs::status(part).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(part), 0u);
    file.write("partial");
  }
  EXPECT_FALSE(fs::exists(part));
}

TEST(StreamedFile, ReplacesItsTargetWhileTheOldBytesAreHeld) {
  TempDir dir;
  const std::string copy = dir.file("copy.pdf"), part = copy + ".part";
  write_file(copy, "old bytes");
  const std::string piece((1u << 20) + 3, 'x');
  {
    StreamedFile file(part);
    file.write(piece);
    file.write(piece);
    const ReplacedFile old = file.rename_over(copy);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(fs::file_size(copy), 2 * piece.size());
  }
  EXPECT_EQ(read_file(copy), piece + piece);
  EXPECT_FALSE(fs::exists(part));
}

TEST(StreamedFile, AFolderThatCannotBeWrittenIsAnError) {
  TempDir dir;
  EXPECT_THROW(StreamedFile(dir.file("missing/copy.pdf.part")), FileWriteError);
}

}  // namespace
}  // namespace quira::app
