/*
 * Starts the fake taskkill as a detached child whose output and error streams both go to an
 * already open log file. The child gets a hand-built environment, and the test then polls the log
 * until both texts have arrived. The fake tool's record of its calls is read last, once the log
 * shows that the child has run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

namespace fs = std::filesystem;
using testing::ToolFixture;
using namespace std::chrono_literals;

// The detached child is not ours to wait for: watch its file instead, up to a bound.
std::string WaitForContent(const std::string& path, const std::string& expected) {
  // Waits at most 1000 times 20 ms, about 20 seconds of sleep. A failed read counts as empty
  // content and is tried again, and on timeout the last content is returned so the caller's
  // comparison can show it.
  std::string content;
  for (int tries = 0; tries < 1000 && content != expected; ++tries) {
    std::this_thread::sleep_for(20ms);
    content = ReadFile(path).value_or("");
  }
  return content;
}

TEST(StartDetachedTest, ChildWritesItsStreamsIntoTheFileWithTheGivenEnvironment) {
  ToolFixture tools;
  tools.Reply("taskkill", "sortie\n");
  tools.Write("taskkill.err", "erreur\n");
  const std::string logPath = (fs::path(tools.dir()) / "service.log").string();
  auto log = OpenAppendNoFollow(logPath, {Error("link"), Error("not regular")});
  ASSERT_TRUE(log) << log.error().message();
  // Written before the start, so the final comparison also proves that the child appends after
  // existing content.
  ASSERT_TRUE(log->Write("avant\n"));

  // Only what the command gives: the fake tool finds its folder there and
  // nowhere else.
  std::vector<std::string> environment{"KESSNAR_FAKE_DIR=" + tools.dir()};
  if (auto root = GetEnv("SystemRoot")) environment.push_back("SystemRoot=" + *root);
  // Hidden in this process too: a child that inherited our environment instead of the given one
  // would not find its folder.
  const testing::ScopedEnv hidden("KESSNAR_FAKE_DIR", std::nullopt);

  auto pid =
      StartDetached({.executable = (fs::path(ToolFixture::ToolsDir()) / "taskkill.exe").string(),
                     .args = {"/PID", "4242", "deux mots"},
                     .environment = environment,
                     .output = &*log,
                     .newSession = true});
  ASSERT_TRUE(pid) << pid.error().message();
  EXPECT_GT(*pid, 0);

  EXPECT_EQ(WaitForContent(logPath, "avant\nsortie\nerreur\n"), "avant\nsortie\nerreur\n");
  EXPECT_EQ(tools.Calls(),
            (std::vector<std::vector<std::string>>{{"taskkill", "/PID", "4242", "deux mots"}}));
}

}  // namespace
}  // namespace kessnar::platform
