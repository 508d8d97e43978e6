#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "report/prometheus.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::report {
namespace {

using kessnar::testing::TempFolder;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// node_exporter runs as its own user: the file must be readable by others
// whatever the umask, also when a private leftover is reused.
TEST(WriteTextfilePosix, ReadableByEveryone) {
  const mode_t saved = ::umask(077);
  TempFolder folder;
  const std::string path = folder.Join("kessnar.prom");
  ASSERT_TRUE(
      platform::WriteFileNoFollow(path + ".tmp", "old", {base::Error(""), base::Error("")}));
  ASSERT_EQ(ModeOf(path + ".tmp"), 0600u);
  const auto written = WriteTextfile(path, "kessnar_status 0\n");
  ::umask(saved);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(ModeOf(path), 0644u);
}

// rename(2) would put the file in the FIFO's place: the FIFO stays, and the
// temporary file is not even written.
TEST(WriteTextfilePosix, FifoIsRefusedAndLeftInPlace) {
  TempFolder folder;
  const std::string path = folder.Join("kessnar.prom");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto written = WriteTextfile(path, "kessnar_status 0\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "refus: textfile n'est pas un fichier ordinaire (" + path + ")");
  EXPECT_TRUE(std::filesystem::is_fifo(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

}  // namespace
}  // namespace kessnar::report
