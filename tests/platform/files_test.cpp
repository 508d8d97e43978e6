#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

const Error linkRefusal("refus: lien symbolique");

std::string ReadOrEmpty(const std::string& path) { return ReadFile(path).value_or(""); }

TEST(FilesTest, AppendCreatesThenAppends) {
  TempFolder folder;
  const std::string log = folder.Join("kessnar.log");
  for (const char* line : {"first\n", "second\r\n"}) {
    auto file = OpenAppendNoFollow(log, linkRefusal);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->Write(line));
  }
  EXPECT_EQ(ReadOrEmpty(log), "first\nsecond\r\n");
}

TEST(FilesTest, AppendKeepsWritesOfOneOpenFileTogether) {
  TempFolder folder;
  const std::string log = folder.Join("kessnar.log");
  auto file = OpenAppendNoFollow(log, linkRefusal);
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(WriteFileNoFollow(log, "already here\n", linkRefusal));
  ASSERT_TRUE(file->Write("appended\n"));
  EXPECT_EQ(ReadOrEmpty(log), "already here\nappended\n");
}

TEST(FilesTest, MovedFileStaysOpen) {
  TempFolder folder;
  const std::string log = folder.Join("kessnar.log");
  auto opened = OpenAppendNoFollow(log, linkRefusal);
  ASSERT_TRUE(opened) << opened.error().message();
  File kept;
  EXPECT_FALSE(kept.valid());
  kept = std::move(*opened);
  EXPECT_FALSE(opened->valid());
  ASSERT_TRUE(kept.valid());
  ASSERT_TRUE(kept.Write("moved\n"));
  EXPECT_EQ(ReadOrEmpty(log), "moved\n");
}

TEST(FilesTest, WriteReplacesTheWholeContent) {
  TempFolder folder;
  const std::string pidFile = folder.Join("kessnar.pid");
  ASSERT_TRUE(WriteFileNoFollow(pidFile, "1234567\n", linkRefusal));
  ASSERT_TRUE(WriteFileNoFollow(pidFile, "42", linkRefusal));
  EXPECT_EQ(ReadOrEmpty(pidFile), "42");
}

TEST(FilesTest, FolderIsRefusedWithItsOwnError) {
  TempFolder folder;
  auto opened = OpenAppendNoFollow(folder.path(), linkRefusal);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message(), linkRefusal.message());
  auto written = WriteFileNoFollow(folder.path(), "x", linkRefusal);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message(), linkRefusal.message());
}

TEST(FilesTest, MissingFolderFails) {
  TempFolder folder;
  const std::string path = folder.Join("missing") + "/kessnar.log";
  EXPECT_FALSE(OpenAppendNoFollow(path, linkRefusal));
  EXPECT_FALSE(WriteFileNoFollow(path, "x", linkRefusal));
  EXPECT_FALSE(ReadFile(path));
}

TEST(FilesTest, ReadGivesTheBytesUnchanged) {
  TempFolder folder;
  const std::string path = folder.Join("bytes");
  const std::string bytes("a\r\nb\0c\xff", 7);
  ASSERT_TRUE(WriteFileNoFollow(path, bytes, linkRefusal));
  EXPECT_EQ(ReadOrEmpty(path), bytes);
}

// A link to a file elsewhere must not lead the write there.
TEST(FilesTest, FinalLinkIsRefusedAndItsTargetUntouched) {
  TempFolder folder;
  const std::string target = folder.Join("target");
  const std::string link = folder.Join("link");
  ASSERT_TRUE(WriteFileNoFollow(target, "precious\n", linkRefusal));
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  auto opened = OpenAppendNoFollow(link, linkRefusal);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), linkRefusal.message());
  auto written = WriteFileNoFollow(link, "overwritten\n", linkRefusal);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), linkRefusal.message());
  EXPECT_EQ(ReadOrEmpty(target), "precious\n");
}

TEST(FilesTest, DanglingLinkIsRefusedAndNothingCreated) {
  TempFolder folder;
  const std::string target = folder.Join("elsewhere");
  const std::string link = folder.Join("link");
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  auto opened = OpenAppendNoFollow(link, linkRefusal);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), linkRefusal.message());
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace kessnar::platform
