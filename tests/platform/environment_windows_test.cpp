/*
 * Compares the platform functions with Windows' own rules and answers. Variables are set through
 * ScopedEnv and read back, while time and memory are checked against direct system calls. Values
 * that change between two calls are either taken once and shared, or only checked for a range.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

using testing::ScopedEnv;

// GetTempPathW reads TMP first and always ends its answer with a backslash.
TEST(EnvironmentWindowsTest, TempDirDropsTheTrailingBackslashButNotOfARoot) {
  const std::pair<std::string, std::string> cases[]{
      {R"(C:\kessnar\tmp\)", R"(C:\kessnar\tmp)"},
      {R"(C:\kessnar\tmp)", R"(C:\kessnar\tmp)"},
      {R"(C:\kessnar\é 日本)", R"(C:\kessnar\é 日本)"},
      {R"(C:\)", R"(C:\)"},
  };
  for (const auto& [tmp, expected] : cases) {
    ScopedEnv set("TMP", tmp);
    EXPECT_EQ(TempDir(), expected) << tmp;
  }
}

TEST(EnvironmentWindowsTest, NamesIgnoreLetterCase) {
  ScopedEnv set("KESSNAR_Mixed_Case", "日本");
  EXPECT_EQ(GetEnv("kessnar_mixed_case"), "日本");
  EXPECT_EQ(GetEnv("KESSNAR_MIXED_CASE"), "日本");
}

TEST(EnvironmentWindowsTest, NamesWithAnEqualsSignAreNeverSet) {
  // An equals sign separates name and value in an environment entry, so a name containing one
  // could not be told apart from a shorter name with a longer value.
  EXPECT_EQ(GetEnv("KESSNAR=X"), std::nullopt);
  EXPECT_FALSE(SetEnv("KESSNAR=X", "1"));
  EXPECT_FALSE(SetEnv("", "1"));
}

// For the present moment the time-zone rules and the current bias agree.
TEST(EnvironmentWindowsTest, LocalTimeFollowsTheSystemTimeZone) {
  // One reading of the clock feeds both conversions, so they cannot disagree because a second
  // passed in between.
  FILETIME utc{};
  ::GetSystemTimeAsFileTime(&utc);
  // FILETIME counts 100 ns ticks from 1601. Subtracting the ticks up to 1970 and multiplying by
  // 100 gives nanoseconds since the Unix epoch: 10,000,000 ticks past it become one second.
  const std::uint64_t ticks = (std::uint64_t{utc.dwHighDateTime} << 32) | utc.dwLowDateTime;
  const base::WallTime now{
      std::chrono::nanoseconds(static_cast<std::int64_t>(ticks - 116444736000000000ULL) * 100)};
  FILETIME localFile{};
  SYSTEMTIME local{};
  ASSERT_TRUE(::FileTimeToLocalFileTime(&utc, &localFile));
  ASSERT_TRUE(::FileTimeToSystemTime(&localFile, &local));

  const base::LocalTime got = ToLocal(now);
  EXPECT_EQ(got.year, local.wYear);
  EXPECT_EQ(got.month, local.wMonth);
  EXPECT_EQ(got.day, local.wDay);
  EXPECT_EQ(got.hour, local.wHour);
  EXPECT_EQ(got.minute, local.wMinute);
  EXPECT_EQ(got.second, local.wSecond);
}

TEST(MemoryWindowsTest, RecordMatchesTheSystemCall) {
  const auto ours = ReadPhysicalMemory();
  ASSERT_TRUE(ours) << ours.error().message();
  MEMORYSTATUSEX system{};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in beforehand.
  system.dwLength = sizeof system;
  ASSERT_TRUE(::GlobalMemoryStatusEx(&system));
  EXPECT_GT(ours->totalBytes, 0u);
  // Only the total is compared exactly, since available memory can change between the two calls.
  EXPECT_EQ(ours->totalBytes, system.ullTotalPhys);
  EXPECT_LE(ours->availableBytes, ours->totalBytes);
}

}  // namespace
}  // namespace kessnar::platform
