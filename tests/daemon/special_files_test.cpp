// The pid and log files are regular files or nothing: a folder in their place
// is refused like a link, and the refusal names it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "daemon/daemon.hpp"
#include "daemon/daemon_internal.hpp"
#include "scratch.hpp"

namespace kessnar::daemon {
namespace {

using testing::ScratchTest;

class SpecialFiles : public ScratchTest {};

TEST_F(SpecialFiles, FolderAtTheLogPathIsRefused) {
  const std::string log = path("k.log");
  std::filesystem::create_directory(log);
  auto file = openLogFile(log);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "refus: log file n'est pas un fichier ordinaire (" + log + ")");
}

TEST_F(SpecialFiles, FolderAtThePidPathIsRefusedAndNothingWrittenBeside) {
  const std::string pidFile = path("k.pid");
  std::filesystem::create_directory(pidFile);
  auto written = writePidFile(pidFile, 4242);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "refus: pid file n'est pas un fichier ordinaire (" + pidFile + ")");
  EXPECT_FALSE(std::filesystem::exists(pidFile + ".tmp"));

  const std::string other = path("other.pid");
  std::filesystem::create_directory(other + ".tmp");
  written = writePidFile(other, 4242);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "refus: pid file n'est pas un fichier ordinaire (" + other + ".tmp)");
  EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace kessnar::daemon
