#include "daemon/service_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/daemon_internal.hpp"
#include "scratch.hpp"

namespace kessnar::daemon {
namespace {

using testing::ScratchTest;

const base::LocalTime noon{
    .year = 2025, .month = 3, .day = 7, .hour = 12, .minute = 0, .second = 5};

class ServiceLogTest : public ScratchTest {
 protected:
  // Opens the files named in turn, then fails like a path turned into a link.
  ServiceLog::Opener Files(std::vector<std::string> paths) {
    return [this, paths, next = std::size_t{0}]() mutable -> base::Result<platform::File> {
      if (next == paths.size()) return base::fail("refus: log file est un lien symbolique (x)");
      return openLogFile(paths[next++]);
    };
  }
};

TEST_F(ServiceLogTest, AppendsLinesAndFollowsTheFileOnReopening) {
  const std::string log = path("k.log");
  writeText(log, "earlier\n");
  auto serviceLog = ServiceLog::Open(Files({log, log}), [] { return noon; });
  ASSERT_TRUE(serviceLog) << serviceLog.error().message();
  serviceLog->Write("first\n");
  // Rotation: the file is moved away, then the service told to reopen.
  std::filesystem::rename(log, path("k.log.1"));
  serviceLog->Write("second, still in the moved file\n");
  serviceLog->Reopen();
  serviceLog->Write("third\n");

  EXPECT_EQ(readText(path("k.log.1")), "earlier\nfirst\nsecond, still in the moved file\n");
  EXPECT_EQ(readText(log), "third\n");
  EXPECT_EQ(serviceLog->lost(), 0u);
}

TEST_F(ServiceLogTest, AFailedReopeningKeepsTheFileAndSaysWhy) {
  const std::string log = path("k.log");
  auto serviceLog = ServiceLog::Open(Files({log}), [] { return noon; });
  ASSERT_TRUE(serviceLog) << serviceLog.error().message();
  serviceLog->Reopen();
  serviceLog->Write("next\n");
  EXPECT_EQ(readText(log),
            "[ALERTE] 2025-03-07 12:00:05 log non rouvert: refus: log file est un lien "
            "symbolique (x)\nnext\n");
}

TEST_F(ServiceLogTest, NoLogNoService) {
  for (const std::string& where : {path(""), path("missing/k.log")}) {
    auto serviceLog = ServiceLog::Open(Files({where}), [] { return noon; });
    EXPECT_FALSE(serviceLog) << where;
  }
  EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

}  // namespace
}  // namespace kessnar::daemon
