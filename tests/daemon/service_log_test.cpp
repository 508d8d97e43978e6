#include "daemon/service_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/daemon_internal.hpp"
#include "scratch.hpp"

namespace kessnar::daemon {
namespace {

using testing::ScratchTest;

const base::LocalTime noon{
    .year = 2025, .month = 3, .day = 7, .hour = 12, .minute = 0, .second = 5};

// Stands for the service's standard output: one open file at a time,
// replaced by the next of the paths on each reopening, then refused like a
// path turned into a link.
class Output {
 public:
  explicit Output(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  ServiceLog Log(bool reopens = true) {
    ServiceLog::Reopener reopen;
    if (reopens) reopen = [this] { return Next(); };
    return ServiceLog(
        [this](std::string_view text, std::size_t& written) { return file_.Write(text, written); },
        std::move(reopen), [] { return noon; });
  }

  base::Status Next() {
    if (next_ == paths_.size()) return base::fail("refus: log file est un lien symbolique (x)");
    auto file = openLogFile(paths_[next_++]);
    if (!file) return base::fail(file.error());
    file_ = std::move(*file);
    return {};
  }

 private:
  std::vector<std::string> paths_;
  std::size_t next_ = 0;
  platform::File file_;
};

class ServiceLogTest : public ScratchTest {};

TEST_F(ServiceLogTest, AppendsLinesAndFollowsTheFileOnReopening) {
  const std::string log = path("k.log");
  writeText(log, "earlier\n");
  Output output({log, log});
  ASSERT_TRUE(output.Next());
  ServiceLog serviceLog = output.Log();
  serviceLog.Write("first\n");
  // Rotation: the file is moved away, then the service told to reopen.
  std::filesystem::rename(log, path("k.log.1"));
  serviceLog.Write("second, still in the moved file\n");
  serviceLog.Reopen();
  serviceLog.Write("third\n");

  EXPECT_EQ(readText(path("k.log.1")), "earlier\nfirst\nsecond, still in the moved file\n");
  EXPECT_EQ(readText(log), "third\n");
  EXPECT_EQ(serviceLog.lost(), 0u);
}

TEST_F(ServiceLogTest, AFailedReopeningKeepsTheFileAndSaysWhy) {
  const std::string log = path("k.log");
  Output output({log});
  ASSERT_TRUE(output.Next());
  ServiceLog serviceLog = output.Log();
  serviceLog.Reopen();
  serviceLog.Write("next\n");
  EXPECT_EQ(readText(log),
            "[ALERTE] 2025-03-07 12:00:05 log non rouvert: refus: log file est un lien "
            "symbolique (x)\nnext\n");
}

// Output that is not the log file (a terminal, a pipe) stays where it is.
TEST_F(ServiceLogTest, WithoutAReopenerReopeningMovesNothing) {
  const std::string log = path("k.log");
  Output output({log, path("other.log")});
  ASSERT_TRUE(output.Next());
  ServiceLog serviceLog = output.Log(false);
  serviceLog.Reopen();
  serviceLog.Write("same file\n");
  EXPECT_EQ(readText(log), "same file\n");
  EXPECT_FALSE(std::filesystem::exists(path("other.log")));
}

}  // namespace
}  // namespace kessnar::daemon
