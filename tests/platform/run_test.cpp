/*
 * Runs fake tools through platform::Run and checks the arguments they receive, the output captured
 * from them, and the status after a failure, a missing tool or a timeout. A test first stores the
 * fake's reply in the ToolFixture, then runs it and compares the Completed result. Status and
 * output are independent: a failed run still carries what the tool had written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

using testing::ToolFixture;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture object for each test, so the replies and recorded calls start
// afresh.
class RunTest : public ::testing::Test {
 protected:
  ToolFixture tools;
};

TEST_F(RunTest, PassesEveryArgumentUnchanged) {
  // Chosen to upset command-line quoting: an empty argument, inner quotes, a tab, a line break.
  // The path with a space ends in a backslash, which would escape the closing quote if simply
  // wrapped in quotes.
  const std::vector<std::string> args{
      "--format=csv,noheader",
      "two words",
      "",
      "say \"hi\"",
      R"(C:\Program Files\)",
      R"(trailing\\)",
      R"(\"already\" escaped)",
      "tab\there",
      "line\nbreak",
      "Température °C ünïcode 内存",
      " ",
  };
  tools.Reply("taskkill", "");
  const Completed done = platform::Run({.name = "taskkill", .args = args});
  ASSERT_TRUE(done.status) << done.status.error().message();

  std::vector<std::string> expected{"taskkill"};
  expected.insert(expected.end(), args.begin(), args.end());
  // The outer list has a single element, so a second call of the tool would fail the test too.
  EXPECT_EQ(tools.Calls(), std::vector<std::vector<std::string>>{expected});
}

TEST_F(RunTest, CapturesOutputBytesUnchanged) {
  // The explicit length of 21 is needed because of the embedded NUL: built from the literal alone,
  // the string would stop after 9 bytes.
  const std::string bytes("GPU 0\r\nno\0NUL\r\n\xff\xfe end", 21);
  // The fake nvidia-smi takes its answer from the reply named "gpu".
  tools.Reply("gpu", bytes);
  const Completed done = platform::Run({.name = "nvidia-smi", .args = {"--query-gpu=memory.used"}});
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(done.output, bytes);
}

TEST_F(RunTest, CapturesLargeOutput) {
  std::string big;
  // Stops at the first size of 1,000,000 or more, well beyond a usual pipe buffer, so the output
  // must be drained while the tool still writes. The numbered lines make a lost or swapped chunk
  // visible.
  for (int i = 0; big.size() < 1'000'000; ++i) big += "line " + std::to_string(i) + "\n";
  tools.Reply("taskkill", big);
  const Completed done = platform::Run({.name = "taskkill", .args = {}});
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(done.output, big);
}

TEST_F(RunTest, DropsStandardErrorUnlessMerged) {
  tools.Reply("taskkill", "to stdout\n");
  tools.Write("taskkill.err", "to stderr\n");
  const Completed done = platform::Run({.name = "taskkill", .args = {}});
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(done.output, "to stdout\n");
}

TEST_F(RunTest, MergedStreamsKeepTheirOrder) {
  // The prefix picks the stream, 1 for stdout and 2 for stderr, and is not part of the output. The
  // switches between them show whether the order of writing survives.
  tools.Write("taskkill.mixed", "1:first\n2:second\n1:third\n2:fourth\n2:fifth\n1:sixth\n");
  const Completed done = platform::Run({.name = "taskkill", .args = {}, .mergeStderr = true});
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(done.output, "first\nsecond\nthird\nfourth\nfifth\nsixth\n");
}

TEST_F(RunTest, NonZeroExitFailsAndKeepsTheOutput) {
  // The last argument is the exit status the fake returns.
  tools.Reply("taskkill", "Erreur: processus introuvable.\r\n", 3);
  const Completed done = platform::Run({.name = "taskkill", .args = {"/PID", "4242"}});
  ASSERT_FALSE(done.status);
  EXPECT_EQ(done.status.error().message(), "exit status 3");
  EXPECT_EQ(done.output, "Erreur: processus introuvable.\r\n");
}

TEST_F(RunTest, MissingToolIsNotFound) {
  const Completed done = platform::Run({.name = "kessnar-no-such-tool", .args = {"x"}});
  ASSERT_FALSE(done.status);
  // The text after "in " is left open.
  EXPECT_TRUE(done.status.error().message().starts_with(
      "exec: \"kessnar-no-such-tool\": executable file not found in "))
      << done.status.error().message();
  EXPECT_EQ(done.output, "");
}

TEST_F(RunTest, TimeoutKillsTheToolAndKeepsItsOutput) {
  tools.Reply("taskkill", "before the hang\n");
  // Far longer than the limit below, so the run can only end by the timeout.
  tools.Write("taskkill.sleep", "60000");
  // Long enough for the tool to start and write first, also under Wine.
  const Completed done = platform::Run({.name = "taskkill", .args = {}, .timeout = 2s});
  ASSERT_FALSE(done.status);
  EXPECT_EQ(done.status.error().message(), "délai dépassé (2s)");
  EXPECT_EQ(done.output, "before the hang\n");
}

TEST_F(RunTest, ToolWithinItsTimeLimitSucceeds) {
  tools.Reply("taskkill", "SUCCESS\n");
  const Completed done = platform::Run({.name = "taskkill", .args = {}, .timeout = 30s});
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(done.output, "SUCCESS\n");
}

}  // namespace
}  // namespace kessnar::platform
