// A FIFO in the place of the pid or log file: opening it for writing would
// wait for a reader, reading it for a writer. Each use fails at once instead,
// and the FIFO stays.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "daemon/daemon.hpp"
#include "daemon/daemon_internal.hpp"
#include "scratch.hpp"

namespace kessnar::daemon {
namespace {

using testing::ScratchTest;

class SpecialFilesPosix : public ScratchTest {
 protected:
  std::string fifo(const std::string& name) {
    const std::string made = path(name);
    EXPECT_EQ(::mkfifo(made.c_str(), 0600), 0);
    return made;
  }
};

TEST_F(SpecialFilesPosix, FifoAtTheLogPathIsRefused) {
  const std::string log = fifo("k.log");
  auto file = openLogFile(log);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "refus: log file n'est pas un fichier ordinaire (" + log + ")");
  EXPECT_TRUE(std::filesystem::is_fifo(log));
}

TEST_F(SpecialFilesPosix, FifoAtThePidPathIsRefusedNotReplaced) {
  const std::string pidFile = fifo("k.pid");
  auto written = writePidFile(pidFile, 4242);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "refus: pid file n'est pas un fichier ordinaire (" + pidFile + ")");
  EXPECT_TRUE(std::filesystem::is_fifo(pidFile));
  EXPECT_FALSE(std::filesystem::exists(pidFile + ".tmp"));
}

TEST_F(SpecialFilesPosix, StopOnAFifoFindsNoService) {
  const std::string pidFile = fifo("k.pid");
  auto stopped = Stop(pidFile);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "daemon non trouvé (pid file absent: " + pidFile + ")");
}

}  // namespace
}  // namespace kessnar::daemon
