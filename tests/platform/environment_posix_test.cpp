/*
 * Checks argument passing, the temporary folder and local time where their results follow POSIX
 * conventions. The last two depend on TMPDIR and TZ, which ScopedEnv sets for one block at a time,
 * so each case starts without the previous one's value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

using testing::ScopedEnv;
using namespace std::chrono_literals;

TEST(EnvironmentPosixTest, ArgumentsAreArgvAsGiven) {
  char program[] = "./kessnar-cli";
  char option[] = "--logfile";
  // The byte 0xE9 before the dot is not valid UTF-8, so a conversion or check of the arguments
  // would change it.
  char value[] = "/tmp/a b/kessnar\xe9.log";
  char* argv[] = {program, option, value, nullptr};
  EXPECT_EQ(Arguments(3, argv),
            (std::vector<std::string>{"./kessnar-cli", "--logfile", "/tmp/a b/kessnar\xe9.log"}));
}

TEST(EnvironmentPosixTest, TempDirFollowsTmpdir) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string expected;
  };
  // Unset and empty both fall back to /tmp. One trailing slash is dropped, except from the root,
  // which would otherwise become an empty path.
  for (const Case& c : std::vector<Case>{{std::nullopt, "/tmp"},
                                         {"", "/tmp"},
                                         {"/var/tmp", "/var/tmp"},
                                         {"/run/user/1000/", "/run/user/1000"},
                                         {"/", "/"}}) {
    ScopedEnv tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(TempDir(), c.expected) << c.tmpdir.value_or("(unset)");
  }
}

TEST(EnvironmentPosixTest, LocalTimeFollowsTheTimeZoneRules) {
  // The 999 ms must be cut off, not rounded: second 40 stays 40 in both zones.
  const base::WallTime t{std::chrono::seconds{1'000'000'000} + 999ms};
  {
    ScopedEnv zone("TZ", "UTC0");
    const base::LocalTime local = ToLocal(t);
    EXPECT_EQ((std::vector<int>{local.year, local.month, local.day, local.hour, local.minute,
                                local.second}),
              (std::vector<int>{2001, 9, 9, 1, 46, 40}));
  }
  {
    // Central European summer time in September: two hours ahead.
    ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // POSIX writes the offset with the sign reversed, so CET-1 is one hour ahead of UTC, and
    // summer time adds another: 01:46:40 becomes 03:46:40.
    const base::LocalTime local = ToLocal(t);
    EXPECT_EQ((std::vector<int>{local.year, local.month, local.day, local.hour, local.minute,
                                local.second}),
              (std::vector<int>{2001, 9, 9, 3, 46, 40}));
  }
}

}  // namespace
}  // namespace kessnar::platform
