#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

using testing::TempFolder;

const Error linkRefusal("refus: lien symbolique");

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class UserMask {
 public:
  explicit UserMask(mode_t mask) : saved_(::umask(mask)) {}
  ~UserMask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(FilesPosixTest, NewFilesAreReadableByTheOwnerOnly) {
  UserMask permissive(0);
  TempFolder folder;
  const std::string log = folder.Join("kessnar.log");
  const std::string pid = folder.Join("kessnar.pid");
  ASSERT_TRUE(OpenAppendNoFollow(log, linkRefusal));
  ASSERT_TRUE(WriteFileNoFollow(pid, "1\n", linkRefusal));
  EXPECT_EQ(ModeOf(log), 0600u);
  EXPECT_EQ(ModeOf(pid), 0600u);
}

TEST(FilesPosixTest, OpenErrorNamesThePathAndTheCause) {
  TempFolder folder;
  const std::string path = folder.Join("missing/kessnar.log");
  auto opened = OpenAppendNoFollow(path, linkRefusal);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "open " + path + ": No such file or directory");
}

TEST(FilesPosixTest, ReadFollowsLinks) {
  TempFolder folder;
  const std::string target = folder.Join("target");
  const std::string link = folder.Join("link");
  ASSERT_TRUE(WriteFileNoFollow(target, "1234\n", linkRefusal));
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadFile(link).value_or(""), "1234\n");
}

TEST(FilesPosixTest, DirLinksWithTheirStoredTargets) {
  TempFolder folder;
  ASSERT_TRUE(WriteFileNoFollow(folder.Join("plain"), "", linkRefusal));
  ASSERT_EQ(::symlink("/dev/dri/renderD128", folder.Join("5").c_str()), 0);
  ASSERT_EQ(::symlink("socket:[31337]", folder.Join("1").c_str()), 0);  // dangling
  ASSERT_EQ(::symlink("/dev/dri/card0", folder.Join("7").c_str()), 0);

  auto dri = ReadDirLinks(folder.path(), "/dev/dri/");
  ASSERT_TRUE(dri) << dri.error().message();
  std::vector<std::pair<std::string, std::string>> found;
  for (const DirLink& link : *dri) found.emplace_back(link.name, link.target);
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"5", "/dev/dri/renderD128"},
                                                                     {"7", "/dev/dri/card0"}}));

  auto all = ReadDirLinks(folder.path(), "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);

  auto missing = ReadDirLinks(folder.Join("missing"), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open " + folder.Join("missing") + ": No such file or directory");
}

// A writer whose reader has gone gets an error back instead of a SIGPIPE.
TEST(FilesPosixTest, WriteToAClosedPipeFailsWithoutKillingUs) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  File writer(ends[1]);
  auto written = writer.Write("nobody reads this\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write: Broken pipe");

  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
}  // namespace kessnar::platform
