// Writes that fail for real: /dev/full answers ENOSPC to every write, and a
// full non-blocking pipe takes part of a line, then no more.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "daemon/daemon_internal.hpp"
#include "daemon/service_log.hpp"
#include "scratch.hpp"

namespace kessnar::daemon {
namespace {

using testing::ScratchTest;

const base::LocalTime noon{
    .year = 2025, .month = 3, .day = 7, .hour = 12, .minute = 0, .second = 5};

class ServiceLogPosix : public ScratchTest {};

TEST_F(ServiceLogPosix, LinesLostToAFullDiskAreCountedOnceWritingWorksAgain) {
  const std::string log = path("k.log");
  // openLogFile refuses a device: /dev/full is opened as it is, the log after it.
  auto serviceLog = ServiceLog::Open(
      [&log, first = true]() mutable -> base::Result<platform::File> {
        if (!std::exchange(first, false)) return openLogFile(log);
        return platform::File(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      },
      [] { return noon; });
  ASSERT_TRUE(serviceLog) << serviceLog.error().message();
  for (const char* line : {"one\n", "two\n", "three\n"}) serviceLog->Write(line);
  EXPECT_EQ(serviceLog->lost(), 3u);

  serviceLog->Reopen();
  serviceLog->Write("four\n");
  serviceLog->Write("five\n");
  EXPECT_EQ(serviceLog->lost(), 0u);
  EXPECT_EQ(readText(log), "[ALERTE] 2025-03-07 12:00:05 3 lignes de log perdues\nfour\nfive\n");
}

TEST_F(ServiceLogPosix, ALineCutShortIsEndedBeforeTheCount) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  const int capacity = fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  auto serviceLog = ServiceLog::Open(
      [&ends]() -> base::Result<platform::File> { return platform::File(ends[1]); },
      [] { return noon; });
  ASSERT_TRUE(serviceLog) << serviceLog.error().message();

  // Fills the pipe but for ten bytes. The next line, longer than what a pipe
  // takes whole, is a page and ten bytes: the ten go in, then the pipe is full.
  serviceLog->Write(std::string(static_cast<std::size_t>(capacity) - 11, '.') + "\n");
  serviceLog->Write("0123456789" + std::string(4095, 'x') + "\n");
  serviceLog->Write("dropped whole\n");
  EXPECT_EQ(serviceLog->lost(), 2u);

  std::string read(static_cast<std::size_t>(capacity) + 1, '\0');
  ASSERT_EQ(::read(ends[0], read.data(), read.size()), capacity);
  serviceLog->Write("after\n");
  std::string rest(256, '\0');
  const ssize_t got = ::read(ends[0], rest.data(), rest.size());
  ASSERT_GT(got, 0);
  rest.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(read.substr(read.size() - 12, 11), "\n0123456789");
  EXPECT_EQ(rest, "\n[ALERTE] 2025-03-07 12:00:05 2 lignes de log perdues\nafter\n");
  ::close(ends[0]);
}

}  // namespace
}  // namespace kessnar::daemon
