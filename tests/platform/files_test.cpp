/*
 * Checks the file helpers that refuse links against real files in a temporary folder made for the
 * test. The tests write by appending, overwriting or replacing, then read back with ReadFile or
 * ReadFileHead and compare bytes. The caller supplies the refusal errors, so comparing messages
 * tells which check turned a path down. After a refusal several tests also look at the disk, since
 * a correct error alone would not show that nothing was written or created.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The two texts differ so that a test can tell a refused link from a refused folder by message
// alone.
const Refusals refusals{.link = Error("refus: lien symbolique"),
                        .notRegular = Error("refus: pas un fichier ordinaire")};

// A failed read becomes an empty string and shows up as a plain mismatch. It cannot tell an
// unreadable file from an empty one, so use it where the expected content is not empty.
std::string ReadOrEmpty(const std::string& path) { return ReadFile(path).value_or(""); }

TEST(FilesTest, AppendCreatesThenAppends) {
  TempFolder folder;
  const std::string log = folder.Join("kessnar.log");
  // Each pass opens the file anew: the first open has to create it, the second has to keep
  // "first\n" and write behind it. The "\r\n" shows that line ends pass through untranslated.
  for (const char* line : {"first\n", "second\r\n"}) {
    auto file = OpenAppendNoFollow(log, refusals);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->Write(line));
  }
  EXPECT_EQ(ReadOrEmpty(log), "first\nsecond\r\n");
}

TEST(FilesTest, AppendKeepsWritesOfOneOpenFileTogether) {
  TempFolder folder;
  const std::string log = folder.Join("kessnar.log");
  auto file = OpenAppendNoFollow(log, refusals);
  ASSERT_TRUE(file) << file.error().message();
  // Written by name while the append handle is already open. A handle that kept its own position,
  // still 0, would put "appended" over "already here"; the expected content requires the write to
  // land at the current end.
  ASSERT_TRUE(WriteFileNoFollow(log, "already here\n", refusals));
  ASSERT_TRUE(file->Write("appended\n"));
  EXPECT_EQ(ReadOrEmpty(log), "already here\nappended\n");
}

TEST(FilesTest, MovedFileStaysOpen) {
  TempFolder folder;
  const std::string log = folder.Join("kessnar.log");
  auto opened = OpenAppendNoFollow(log, refusals);
  ASSERT_TRUE(opened) << opened.error().message();
  File kept;
  EXPECT_FALSE(kept.valid());
  kept = std::move(*opened);
  // Looking at the moved-from object is deliberate: the handle must have a single owner, or both
  // objects would close it.
  EXPECT_FALSE(opened->valid());
  ASSERT_TRUE(kept.valid());
  ASSERT_TRUE(kept.Write("moved\n"));
  EXPECT_EQ(ReadOrEmpty(log), "moved\n");
}

TEST(FilesTest, WriteReplacesTheWholeContent) {
  TempFolder folder;
  const std::string pidFile = folder.Join("kessnar.pid");
  ASSERT_TRUE(WriteFileNoFollow(pidFile, "1234567\n", refusals));
  // Eight bytes, then two: without truncation the file would read "4234567\n".
  ASSERT_TRUE(WriteFileNoFollow(pidFile, "42", refusals));
  EXPECT_EQ(ReadOrEmpty(pidFile), "42");
}

TEST(FilesTest, FolderIsRefusedAsNotARegularFile) {
  TempFolder folder;
  auto opened = OpenAppendNoFollow(folder.path(), refusals);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), refusals.notRegular.message());
  auto written = WriteFileNoFollow(folder.path(), "x", refusals);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), refusals.notRegular.message());
  // ReadFile takes no refusals, so only its failure is checked here.
  EXPECT_FALSE(ReadFile(folder.path()));
}

// Puts the temporary beside the target, so "a.pid" goes through "a.pid.tmp". Each of the two names
// has its own refusal texts, which lets a test see which one was turned down.
Replacement ReplacementOf(const std::string& path) {
  return {.path = path,
          .refusals = refusals,
          .temporary = path + ".tmp",
          .temporaryRefusals = {.link = Error("refus: temporaire lien"),
                                .notRegular = Error("refus: temporaire pas ordinaire")}};
}

// Sorted because directory_iterator promises no order.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

TEST(FilesTest, ReplaceLeavesTheNewFileAlone) {
  TempFolder folder;
  const std::string pidFile = folder.Join("kessnar.pid");
  // The first call finds no target and has to create it, the second has to replace it.
  ASSERT_TRUE(ReplaceFileNoFollow(ReplacementOf(pidFile), "1234567"));
  auto replaced = ReplaceFileNoFollow(ReplacementOf(pidFile), "42");
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_EQ(ReadOrEmpty(pidFile), "42");
  // A temporary left behind would show up here as "kessnar.pid.tmp".
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"kessnar.pid"});
}

// A folder under either name: nothing is written, nothing is left beside.
TEST(FilesTest, ReplaceRefusesAFolderUnderEitherName) {
  TempFolder folder;
  const std::string pidFile = folder.Join("kessnar.pid");
  fs::create_directory(pidFile);
  auto replaced = ReplaceFileNoFollow(ReplacementOf(pidFile), "42");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), refusals.notRegular.message());
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"kessnar.pid"});
  EXPECT_TRUE(fs::is_directory(pidFile));

  // Now the target's name is free and the folder stands at the temporary's name, so the error must
  // come from temporaryRefusals.
  const std::string other = folder.Join("other.pid");
  fs::create_directory(other + ".tmp");
  replaced = ReplaceFileNoFollow(ReplacementOf(other), "42");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "refus: temporaire pas ordinaire");
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::is_directory(other + ".tmp"));
}

TEST(FilesTest, ReadTakesAFileUpToTheLimitOnly) {
  TempFolder folder;
  const std::string path = folder.Join("big");
  // The limit is inclusive: exactly maxReadSize bytes are read whole, one byte more is an error
  // and not a shortened result.
  ASSERT_TRUE(WriteFileNoFollow(path, std::string(maxReadSize, 'x'), refusals));
  EXPECT_EQ(ReadOrEmpty(path).size(), maxReadSize);

  ASSERT_TRUE(WriteFileNoFollow(path, std::string(maxReadSize + 1, 'x'), refusals));
  auto read = ReadFile(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read " + path + ": fichier trop volumineux (plus de 1 Mio)");

  // The limit applies to what is read, not to the file's size, so the head of the same oversized
  // file is still available.
  auto head = ReadFileHead(path, 3);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(*head, "xxx");
}

TEST(FilesTest, ReadHeadOfAShorterFileIsTheWholeFile) {
  TempFolder folder;
  const std::string path = folder.Join("short");
  ASSERT_TRUE(WriteFileNoFollow(path, "cpu  1 2 3\n", refusals));
  // 512 is an upper bound: this file has 11 bytes and all of them come back.
  EXPECT_EQ(ReadFileHead(path, 512).value_or(""), "cpu  1 2 3\n");
  EXPECT_FALSE(ReadFileHead(folder.Join("missing"), 512));
}

TEST(FilesTest, MissingFolderFails) {
  TempFolder folder;
  // The parent folder is what is missing here, and the writers are expected to fail, not to create
  // it.
  const std::string path = folder.Join("missing") + "/kessnar.log";
  EXPECT_FALSE(OpenAppendNoFollow(path, refusals));
  EXPECT_FALSE(WriteFileNoFollow(path, "x", refusals));
  EXPECT_FALSE(ReadFile(path));
}

TEST(FilesTest, ReadGivesTheBytesUnchanged) {
  TempFolder folder;
  const std::string path = folder.Join("bytes");
  // The length is given because the literal holds a zero byte; without it the string would end
  // after 4 of the 7 bytes.
  const std::string bytes("a\r\nb\0c\xff", 7);
  ASSERT_TRUE(WriteFileNoFollow(path, bytes, refusals));
  EXPECT_EQ(ReadOrEmpty(path), bytes);
}

// A link to a file elsewhere must not lead the write there.
TEST(FilesTest, FinalLinkIsRefusedAndItsTargetUntouched) {
  TempFolder folder;
  const std::string target = folder.Join("target");
  const std::string link = folder.Join("link");
  ASSERT_TRUE(WriteFileNoFollow(target, "precious\n", refusals));
  std::error_code error;
  fs::create_symlink(target, link, error);
  // Creating a link can need a right the user lacks, notably on Windows, so that is a skip and not
  // a failure.
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  auto opened = OpenAppendNoFollow(link, refusals);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), refusals.link.message());
  auto written = WriteFileNoFollow(link, "overwritten\n", refusals);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), refusals.link.message());
  EXPECT_EQ(ReadOrEmpty(target), "precious\n");
}

// With no target to find, an open that followed the link and was allowed to create would make a
// new file at the target's path.
TEST(FilesTest, DanglingLinkIsRefusedAndNothingCreated) {
  TempFolder folder;
  const std::string target = folder.Join("elsewhere");
  const std::string link = folder.Join("link");
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  auto opened = OpenAppendNoFollow(link, refusals);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), refusals.link.message());
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace kessnar::platform
