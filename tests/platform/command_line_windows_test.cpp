#include <windows.h>
// shellapi.h needs the definitions of windows.h first.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform::windows {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::ToolFixture;

// Arguments whose quoting is easy to get wrong: backslashes only escape when
// a quote follows them, also the quote that closes a quoted argument.
const std::vector<std::string> trickyArgs{
    "",
    "plain",
    "two words",
    "\t",
    R"(a"b)",
    R"(")",
    R"(\)",
    R"(\\)",
    R"(a\b)",
    R"(a\\b c)",
    R"(a\"b)",
    R"(a\\"b)",
    R"(trailing\)",
    R"(space and trailing\)",
    R"(space and two trailing\\)",
    R"(\\server\share\)",
    R"("quoted with space")",
    R"(\"\")",
    "é",
    "日本",
    "日本 語 é",
};

fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::vector<std::string> SplitLikeTheChild(const std::string& commandLine) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(Widen(commandLine).c_str(), &count);
  EXPECT_NE(wide, nullptr);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

TEST(CommandLineTest, EscapesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", R"("")"},
      {"plain", "plain"},
      {"two words", R"("two words")"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(trailing\)", R"(trailing\)"},
      {R"(space and trailing\)", R"("space and trailing\\")"},
      {"日本 語", "\"日本 語\""},
  };
  for (const auto& [arg, escaped] : cases) EXPECT_EQ(EscapeArg(arg), escaped) << arg;
}

TEST(CommandLineTest, SplitsBackIntoTheSameArguments) {
  const std::string program = R"(C:\Program Files\Kessnar Tools\tool.exe)";
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), trickyArgs.begin(), trickyArgs.end());
  EXPECT_EQ(SplitLikeTheChild(MakeCommandLine(program, trickyArgs)), expected);
}

// The whole road: UTF-16 command line, the child's own reading of it, and
// its UTF-8 arguments; the program's folder holds a space and a non-ASCII letter.
TEST(CommandLineTest, ToolInAFolderWithSpacesGetsEveryArgument) {
  ToolFixture tools;
  TempFolder folder;
  const std::string dir = folder.Join("outils é");
  fs::create_directory(Utf8Path(dir));
  const std::string tool = dir + "\\taskkill.exe";
  fs::copy_file(fs::path(ToolFixture::ToolsDir()) / "taskkill.exe", Utf8Path(tool));
  tools.Reply("taskkill", "");

  const Completed done = platform::Run({.name = tool, .args = trickyArgs});
  ASSERT_TRUE(done.status) << done.status.error().message();
  std::vector<std::string> expected{"taskkill"};
  expected.insert(expected.end(), trickyArgs.begin(), trickyArgs.end());
  EXPECT_EQ(tools.Calls(), std::vector<std::vector<std::string>>{expected});
}

}  // namespace
}  // namespace kessnar::platform::windows
