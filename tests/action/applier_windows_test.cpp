/*
 * Checks that the Windows applier hands a tree to taskkill in one call, and that a failure keeps
 * both the exit code and the tool's text. ToolFixture answers in place of the real tool: a test
 * sets the reply first, then calls Terminate on a new applier, then reads back the command lines
 * it recorded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action/applier.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::action {
namespace {

using Calls = std::vector<std::vector<std::string>>;

TEST(WindowsApplierTest, EndsTheTreeThroughTaskkill) {
  testing::ToolFixture tools;
  tools.Reply("taskkill",
              "SUCCESS: The process with PID 4242 (child process of PID 99) has been "
              "terminated.\r\n");
  const base::Status ended = NewApplier()->Terminate(4242);
  EXPECT_TRUE(ended.has_value()) << (ended ? "" : ended.error().message());
  EXPECT_EQ(tools.Calls(), (Calls{{"taskkill", "/PID", "4242", "/T"}}));
}

TEST(WindowsApplierTest, FailureCarriesTheToolTextUnchanged) {
  const struct {
    std::string name;
    std::string file;
    std::string content;
    std::string wantOutput;
  } cases[] = {
      {"error stream", "taskkill.err", "ERREUR : le processus \"4242\" est introuvable.\r\n",
       "ERREUR : le processus \"4242\" est introuvable.\r\n"},
      {"both streams in order", "taskkill.mixed", "1:first\n2:second\n1:third\n",
       "first\nsecond\nthird\n"},
  };
  for (const auto& c : cases) {
    testing::ToolFixture tools;
    // In the mixed case the "1:" and "2:" marks are gone from the message and the lines keep their
    // order. Output gathered stream by stream would read first, third, second and fail here.
    tools.Write(c.file, c.content);
    tools.Write("taskkill.code", "128");
    const base::Status ended = NewApplier()->Terminate(4242);
    ASSERT_FALSE(ended.has_value()) << c.name;
    EXPECT_EQ(ended.error().message(), "échec de taskkill: exit status 128 (" + c.wantOutput + ")")
        << c.name;
    // The wrapped cause holds the bare exit status, without the tool's text.
    ASSERT_NE(ended.error().unwrap(), nullptr) << c.name;
    EXPECT_EQ(ended.error().unwrap()->message(), "exit status 128") << c.name;
  }
}

TEST(WindowsApplierTest, NeverEndsItself) {
  testing::ToolFixture tools;
  const std::int64_t self = platform::OwnPid();
  const std::string refusal =
      "le PID " + std::to_string(self) + " est kessnar-cli lui-même ou l'un de ses parents";
  const auto applier = NewApplier();
  EXPECT_EQ(applier->Refusal(self), refusal);
  const base::Status ended = applier->Terminate(self);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), refusal);
  // The refusal has to come before the tool is started, so no call may be recorded.
  EXPECT_TRUE(tools.Calls().empty()) << "taskkill ran";
}

}  // namespace
}  // namespace kessnar::action
