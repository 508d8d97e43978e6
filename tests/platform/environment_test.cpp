/*
 * Checks environment variables, the program's own path and process, the temporary folder, local
 * time and memory through the platform functions, with no direct system calls. Where the right
 * answer depends on the machine, it tests a plausible range or compares two functions with each
 * other. ExecutablePath serves as the reference for the name that ProcessExecutableName reports
 * for our own process.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

bool Contains(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(EnvironmentTest, SetReadAndRemoveAVariable) {
  {
    ScopedEnv set("KESSNAR_PLATFORM_TEST", "valeur à accents");
    EXPECT_EQ(GetEnv("KESSNAR_PLATFORM_TEST"), "valeur à accents");
    EXPECT_TRUE(Contains(Environment(), "KESSNAR_PLATFORM_TEST=valeur à accents"));
    // The two scopes nest: this one ends first and brings the value back, then the outer one
    // removes the variable again, which the check after the block relies on.
    ScopedEnv removed("KESSNAR_PLATFORM_TEST", std::nullopt);
    EXPECT_EQ(GetEnv("KESSNAR_PLATFORM_TEST"), std::nullopt);
  }
  EXPECT_EQ(GetEnv("KESSNAR_PLATFORM_TEST"), std::nullopt);
}

TEST(EnvironmentTest, EmptyValueIsSetNotMissing) {
  ScopedEnv set("KESSNAR_PLATFORM_EMPTY", "");
  EXPECT_EQ(GetEnv("KESSNAR_PLATFORM_EMPTY"), "");
}

TEST(EnvironmentTest, ExecutablePathNamesThisTestProgram) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(fs::path(*path).is_absolute()) << *path;
  // The stem leaves out an extension such as .exe. The name is that of the test binary, so
  // renaming the binary means changing it here.
  EXPECT_EQ(fs::path(*path).stem(), "test_platform");
  EXPECT_TRUE(fs::exists(*path));
}

TEST(EnvironmentTest, OwnProcessExistsUnderItsExecutableName) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(ProcessExists(OwnPid()));
  auto name = ProcessExecutableName(OwnPid());
  ASSERT_TRUE(name) << name.error().message();
  // Here the extension counts: the reported name is the full file name, without its folder.
  EXPECT_EQ(*name, fs::path(*path).filename().string());
}

TEST(EnvironmentTest, TempDirIsAFolderWithoutTrailingSeparator) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(fs::is_directory(dir)) << dir;
  // Up to three characters may be a root such as / or C:\, which has to keep its separator.
  if (dir.size() > 3) {
    EXPECT_NE(dir.back(), fs::path::preferred_separator) << dir;
  }
}

TEST(EnvironmentTest, LocalTimeIsAPlausibleDate) {
  const base::LocalTime now = ToLocal(WallNow());
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
  EXPECT_LE(now.hour, 23);
  EXPECT_LE(now.minute, 59);
  // 60 leaves room for a leap second.
  EXPECT_LE(now.second, 60);
}

TEST(MemoryTest, PhysicalMemoryIsPlausible) {
  const auto memory = ReadPhysicalMemory();
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_GT(memory->totalBytes, 0u);
  EXPECT_LE(memory->availableBytes, memory->totalBytes);
}

}  // namespace
}  // namespace kessnar::platform
