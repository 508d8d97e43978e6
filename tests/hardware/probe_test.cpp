/*
 * Tests how a Chain picks among its sources for a probe mode and how it treats failed ones, mostly
 * with fake sources that note their calls in a shared list. Run asks the fitting sources in order
 * until one answers and writes the failures to a FailureLog, which Take hands over. A source that
 * reports itself gone is set aside for a growing delay, with ManualClock moving the time where the
 * delay matters. The last tests build the Linux and Windows providers over fake tools to see that
 * the mode reaches them.
 */
#include "hardware/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/linux/linux_provider.hpp"
#include "hardware/windows/windows_provider.hpp"
#include "support/manual_clock.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::hardware {
namespace {

using base::fail;
using base::Result;
using models::SourceFailure;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A source that answers `value`, or fails with `error` when it is not empty,
// and writes its name to `asked` when called.
Source<int> Fake(std::string name, SourceKind kind, int value, std::string error,
                 std::vector<std::string>& asked, bool gone = false) {
  // The fetch lambda copies name, value and error but refers to asked, so the caller's list must
  // outlive the chain. revive is left empty, and a gone source without one must still be asked
  // again after its delay.
  return Source<int>{.name = name,
                     .kind = kind,
                     .fetch = [=, &asked]() -> Result<int> {
                       asked.push_back(name);
                       if (!error.empty()) return fail(error);
                       return value;
                     },
                     .gone = [gone] { return gone; },
                     .revive = {}};
}

// arg is one SourceFailure. With an empty description, gMock builds one from the matcher's name
// and parameters.
MATCHER_P2(Failed, source, error, "") { return arg.Source == source && arg.Error == error; }

TEST(ChainTest, ModesAndFallbacks) {
  struct Case {
    std::string name;
    ProbeMode mode;
    std::string lib, tool;  // errors; empty answers
    std::vector<std::string> wantAsked;
    // lib answers 1 and tool answers 2, so the value tells which source was used. On failure the
    // message is that of the last source asked.
    Result<int> want;
    std::vector<SourceFailure> wantFailures;
  };
  // Auto tries the native source, then the tool. Native and Tools leave the other kind out
  // altogether: it is neither called nor logged. A success after a failure still leaves that
  // failure in the log, as in the second case.
  const std::vector<Case> cases = {
      {"native answers first", ProbeMode::Auto, "", "", {"lib"}, 1, {}},
      {"native fails, tool answers",
       ProbeMode::Auto,
       "absent",
       "",
       {"lib", "tool"},
       2,
       {{"lib", "absent"}}},
      {"all fail, every reason kept in order",
       ProbeMode::Auto,
       "absent",
       "exit status 1",
       {"lib", "tool"},
       fail("exit status 1"),
       {{"lib", "absent"}, {"tool", "exit status 1"}}},
      {"native never reaches a tool",
       ProbeMode::Native,
       "absent",
       "",
       {"lib"},
       fail("absent"),
       {{"lib", "absent"}}},
      {"tools never reach a native source", ProbeMode::Tools, "", "", {"tool"}, 2, {}},
      {"tools: the tool's own error",
       ProbeMode::Tools,
       "",
       "not found",
       {"tool"},
       fail("not found"),
       {{"tool", "not found"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    Chain<int> chain({Fake("lib", SourceKind::Native, 1, c.lib, asked),
                      Fake("tool", SourceKind::Tool, 2, c.tool, asked)});
    FailureLog log;
    const Result<int> got = chain.Run(c.mode, log);
    EXPECT_EQ(asked, c.wantAsked);
    // Both sides must agree here, as the branches below read the value or the error of both.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message(), c.want.error().message());
    }
    const auto failures = log.Take();
    ASSERT_EQ(failures.size(), c.wantFailures.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
      EXPECT_THAT(failures[i], Failed(c.wantFailures[i].Source, c.wantFailures[i].Error));
    }
  }
}

TEST(ChainTest, SystemSourcesServeEveryMode) {
  for (ProbeMode mode : {ProbeMode::Auto, ProbeMode::Native, ProbeMode::Tools}) {
    std::vector<std::string> asked;
    Chain<int> chain({Fake("/proc", SourceKind::System, 7, "", asked)});
    FailureLog log;
    EXPECT_EQ(chain.Run(mode, log).value_or(0), 7);
  }
}

TEST(ChainTest, SourceGoneForGoodIsNotAskedAgainNorItsFailedTool) {
  std::vector<std::string> asked;
  Chain<int> chain({Fake("lib", SourceKind::Native, 1, "absent", asked, /*gone=*/true),
                    Fake("tool", SourceKind::Tool, 2, "not found", asked)});
  FailureLog log;
  for (int check = 0; check < 3; ++check) EXPECT_FALSE(chain.Run(ProbeMode::Auto, log));
  // Asked once each; later checks replay the reasons without starting anything.
  EXPECT_THAT(asked, ElementsAre("lib", "tool"));
  // Three checks with two reasons each: the checks that ask nothing log as many failures as the
  // first one.
  EXPECT_EQ(log.Take().size(), 6u);
}

// A service started before the driver was loaded must see the GPU later.
TEST(ChainTest, SourceGoneForGoodIsAskedAgainAfterAGrowingDelay) {
  std::vector<std::string> asked;
  testing::ManualClock clock;
  Chain<int> chain({Fake("lib", SourceKind::Native, 1, "absent", asked, /*gone=*/true),
                    Fake("tool", SourceKind::Tool, 2, "not found", asked)},
                   {}, clock.Retry());
  FailureLog log;
  EXPECT_FALSE(chain.Run(ProbeMode::Auto, log));
  EXPECT_THAT(log.Take(), ElementsAre(Failed("lib", "absent (nouvel essai à t=60s)"),
                                      Failed("tool", "not found")));
  // Each wait in seconds, doubling up to 15 minutes: both sources are asked
  // once at its end, never before.
  for (const int wait : {60, 120, 240, 480, 900, 900}) {
    // One second short of the wait nothing may be asked, and the next second ends it. The waits
    // add up to 2700 s and the last retry starts another of 900 s, hence t=3600 in the message
    // checked below.
    clock.Advance(std::chrono::seconds(wait - 1));
    asked.clear();
    EXPECT_FALSE(chain.Run(ProbeMode::Auto, log));
    EXPECT_THAT(asked, IsEmpty()) << wait;
    clock.Advance(std::chrono::seconds(1));
    EXPECT_FALSE(chain.Run(ProbeMode::Auto, log));
    EXPECT_THAT(asked, ElementsAre("lib", "tool")) << wait;
  }
  // Empties the log of the loop's failures, so the next Take holds the two entries of a single
  // check.
  log.Take();
  EXPECT_FALSE(chain.Run(ProbeMode::Auto, log));
  const auto retired = log.Take();
  ASSERT_EQ(retired.size(), 2u);
  EXPECT_THAT(retired[0].Error, ::testing::EndsWith("(nouvel essai à t=3600s)"));
}

TEST(ChainTest, ASourceBackFromGoneAnswersAtEveryCheck) {
  std::vector<std::string> asked;
  testing::ManualClock clock;
  bool loaded = false;
  // Unlike Fake, this source looks at loaded on every call, so it can go from absent to working
  // during the test. The lambdas refer to the test's own variables even after the chain has taken
  // its copy.
  Source<int> lib{.name = "lib",
                  .kind = SourceKind::Native,
                  .fetch = [&]() -> Result<int> {
                    asked.push_back("lib");
                    if (!loaded) return fail("absent");
                    return 1;
                  },
                  .gone = [&] { return !loaded; },
                  .revive = [&] { asked.push_back("revive"); }};
  Chain<int> chain({lib, Fake("tool", SourceKind::Tool, 2, "not found", asked)}, {}, clock.Retry());
  FailureLog log;
  EXPECT_FALSE(chain.Run(ProbeMode::Auto, log));
  loaded = true;  // the driver comes
  // Exactly the first delay of 60 seconds, after which the source may be asked again.
  clock.Advance(std::chrono::minutes(1));
  asked.clear();
  for (int check = 0; check < 3; ++check) EXPECT_EQ(chain.Run(ProbeMode::Auto, log).value_or(0), 1);
  // revive comes once, before the first new fetch. From then on the source answers like an
  // ordinary one and the tool is not reached.
  EXPECT_THAT(asked, ElementsAre("revive", "lib", "lib", "lib"));
}

// A native source that failed without being gone (a lost GPU) is asked
// again at the next check, and so is the tool after it.
TEST(ChainTest, AFailureThatMayPassKeepsEverySourceAsked) {
  std::vector<std::string> asked;
  Chain<int> chain({Fake("lib", SourceKind::Native, 1, "GPU is lost", asked),
                    Fake("tool", SourceKind::Tool, 2, "exit status 1", asked)});
  FailureLog log;
  for (int check = 0; check < 2; ++check) EXPECT_FALSE(chain.Run(ProbeMode::Auto, log));
  // gone is false here, so neither source is set aside and the second check repeats the first in
  // full.
  EXPECT_THAT(asked, ElementsAre("lib", "tool", "lib", "tool"));
  EXPECT_THAT(log.Take(),
              ElementsAre(Failed("lib", "GPU is lost"), Failed("tool", "exit status 1"),
                          Failed("lib", "GPU is lost"), Failed("tool", "exit status 1")));
}

TEST(ChainTest, ToolsModeKeepsAskingAFailedTool) {
  std::vector<std::string> asked;
  Chain<int> chain({Fake("lib", SourceKind::Native, 1, "absent", asked, /*gone=*/true),
                    Fake("tool", SourceKind::Tool, 2, "not found", asked)});
  FailureLog log;
  for (int check = 0; check < 2; ++check) EXPECT_FALSE(chain.Run(ProbeMode::Tools, log));
  // The gone library takes no part in this mode, so it does not hold back the tool, which is asked
  // at both checks.
  EXPECT_THAT(asked, ElementsAre("tool", "tool"));
}

TEST(ChainTest, NoSourceInTheModeGivesTheUnsupportedText) {
  // The second argument becomes the error text when no source fits the mode, as with this empty
  // list.
  Chain<int> chain({}, "non supporté ici");
  FailureLog log;
  const auto got = chain.Run(ProbeMode::Tools, log);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "non supporté ici");
}

TEST(ProbeModeTest, ParsesTheThreeWordsOnly) {
  EXPECT_EQ(ParseProbeMode("auto"), ProbeMode::Auto);
  EXPECT_EQ(ParseProbeMode("native"), ProbeMode::Native);
  EXPECT_EQ(ParseProbeMode("tools"), ProbeMode::Tools);
  // Letter case counts, and an empty word is refused instead of standing for a default mode.
  EXPECT_EQ(ParseProbeMode("Tools"), std::nullopt);
  EXPECT_EQ(ParseProbeMode(""), std::nullopt);
}

// The providers themselves, with the fake tools first on PATH.
TEST(ProviderModesTest, NativeModeStartsNoTool) {
  testing::ToolFixture tools;
  // The tool would give a usable answer if it were started, so the failing GPU queries below show
  // that the mode kept it out.
  tools.Reply("gpu", "0, 1024, 8192\n");
  LinuxProvider linux(
      HostRoots(std::string(KESSNAR_FIXTURES_DIR) + "/linux/desktop"), std::chrono::seconds(30),
      4096, [](std::chrono::nanoseconds) {}, ProbeMode::Native);
  EXPECT_FALSE(linux.GetGPUList());
  EXPECT_FALSE(linux.VRAMProcesses());
  // RAM needs no tool, so it is still read in native mode, here from the fixture tree.
  EXPECT_TRUE(linux.GetRAM());
  WindowsProvider windows(std::chrono::seconds(30), ProbeMode::Native);
  EXPECT_FALSE(windows.GetGPUList());
  (void)windows.GetCPU();
  (void)windows.GetTemps();
  (void)windows.TopProcesses(5);
  // Covers both providers. The Windows results above are discarded because they may be failures;
  // what counts is that no tool was started.
  EXPECT_THAT(tools.Calls(), IsEmpty());
  // Only the in-process source was tried (no NVML library here).
  for (const SourceFailure& failure : linux.TakeSourceFailures()) EXPECT_EQ(failure.Source, "NVML");
}

TEST(ProviderModesTest, ToolsModeUsesTheToolAndNamesIt) {
  testing::ToolFixture tools;
  // Makes the tool exit with status 1 and no output, a reason that has to come through in the
  // logged failure.
  tools.Reply("gpu", "", 1);
  LinuxProvider linux(
      HostRoots(std::string(KESSNAR_FIXTURES_DIR) + "/linux/desktop"), std::chrono::seconds(30),
      4096, [](std::chrono::nanoseconds) {}, ProbeMode::Tools);
  EXPECT_FALSE(linux.GetGPUList());
  const auto failures = linux.TakeSourceFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Source, "nvidia-smi");
  EXPECT_THAT(failures[0].Error, ::testing::HasSubstr("exit status 1"));
  // One query makes one call: a failed tool is not started a second time within it.
  EXPECT_EQ(tools.Calls().size(), 1u);
}

}  // namespace
}  // namespace kessnar::hardware
