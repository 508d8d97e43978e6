/*
 * Checks the argument list made for the service from its options, and the rotation of its log file
 * by size. The log tests write through RotatingLog and read the files back with a plain stream, so
 * they judge what is on disk. Their fixture gives each test a folder of its own, emptied before
 * and deleted after.
 */
#include "service/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process.hpp"
#include "service/rotating_log.hpp"

namespace kessnar::service {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(ServiceArguments, TheEntryThenTheEngineSettingsThenTheLog) {
  Options opts;
  opts.settings.interval = 5s;
  opts.settings.swap = true;
  // The space shows that a path stays one list element, with no quotes added.
  opts.settings.textfile = "C:\\textfile inputs\\kessnar.prom";
  EXPECT_THAT(ServiceArguments(opts),
              ElementsAre("--service", "--interval", "5", "--swap", "--textfile",
                          "C:\\textfile inputs\\kessnar.prom"));
  // Until a log file is set, no --logfile argument appears; once set, it comes last.
  opts.logFile = "D:\\logs\\k.log";
  EXPECT_THAT(ServiceArguments(opts),
              ElementsAre("--service", "--interval", "5", "--swap", "--textfile",
                          "C:\\textfile inputs\\kessnar.prom", "--logfile", "D:\\logs\\k.log"));
}

class RotatingLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; a leftover from an earlier process
    // with the same id is removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("kessnar-service-" + std::to_string(platform::OwnPid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code the removal doesn't throw, so a folder that can't be deleted doesn't fail
    // the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A failed ASSERT_TRUE leaves this helper only: the calling test goes on.
  static void write(RotatingLog& log, std::string_view line) {
    std::size_t written = 0;
    ASSERT_TRUE(log.Write(line, written));
    EXPECT_EQ(written, line.size());
  }

  std::filesystem::path dir_;
};

TEST_F(RotatingLogTest, ALineThatWouldPassTheLimitStartsANewFileAndTheOldOneIsKept) {
  const std::string file = path("kessnar.log");
  {
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // log opens the file. They count toward the limit: 8 + 9 = 17.
    std::ofstream(file, std::ios::binary) << "earlier\n";  // 8 bytes from a previous run
  }
  RotatingLog log(file, 20);
  write(log, "first 10\n");     // 17 bytes
  write(log, "second\n");       // would make 24: rotated first
  write(log, "third\n");        // 13
  write(log, "fourth line\n");  // 25: rotated again, the oldest dropped
  EXPECT_EQ(read(file), "fourth line\n");
  // The first rotation had put "earlier" and "first 10" here; the second replaced them, as one old
  // file is kept.
  EXPECT_EQ(read(file + ".1"), "second\nthird\n");
}

TEST_F(RotatingLogTest, ALineLongerThanTheLimitStillGoesIn) {
  const std::string file = path("kessnar.log");
  // The first line is 12 bytes against a limit of 4 and is written whole, not cut or refused. The
  // next would make 14, so it starts a new file.
  RotatingLog log(file, 4);
  write(log, "a long line\n");
  write(log, "b\n");
  EXPECT_EQ(read(file), "b\n");
  EXPECT_EQ(read(file + ".1"), "a long line\n");
}

}  // namespace
}  // namespace kessnar::service
