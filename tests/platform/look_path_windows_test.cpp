/*
 * Checks the Windows side of LookPath: which extensions from PATHEXT are tried, in what order, and
 * how they combine with the order of PATH. The tests create small files in two temporary folders,
 * often with a decoy that a wrong order or a wrong extension would pick. Both variables are set
 * through ScopedEnv, so the machine's own values play no part.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::ToolFixture;

// LookPath only needs the files to exist; their content plays no part.
void Touch(const std::string& path) { std::ofstream(path) << "@echo off\n"; }

// Compares file identity, so differences in case or slashes between the two paths do not matter.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

class LookPathWindowsTest : public ::testing::Test {
 protected:
  TempFolder first, second;
  // Unset by default, so the tests start from the built-in extension order whatever the machine
  // has configured.
  ScopedEnv pathExt{"PATHEXT", std::nullopt};
};

TEST_F(LookPathWindowsTest, NameWithoutExtensionGetsEachPathExtInTurn) {
  Touch(first.Join("probe.bat"));
  Touch(first.Join("probe.exe"));
  ScopedEnv path("PATH", first.path());
  struct Case {
    std::optional<std::string> pathExt;
    std::string expected;
  };
  // Both files exist, so the result shows which extension was tried first. An empty value acts
  // like an unset one, empty items as in ";;.Bat;" are skipped, and case is ignored.
  const Case cases[]{
      {std::nullopt, "probe.exe"},  // the default order: .COM;.EXE;.BAT;.CMD
      {"", "probe.exe"},           {".BAT;.EXE", "probe.bat"},
      {".EXE;.BAT", "probe.exe"},  {"bat", "probe.bat"},  // a missing dot is supplied
      {";;.Bat;", "probe.bat"},
  };
  for (const Case& c : cases) {
    // Overrides the fixture's unset value for this pass only.
    ScopedEnv ext("PATHEXT", c.pathExt);
    auto found = LookPath("probe");
    ASSERT_TRUE(found) << c.pathExt.value_or("(unset)") << ": " << found.error().message();
    EXPECT_TRUE(SameFile(*found, first.Join(c.expected)))
        << c.pathExt.value_or("(unset)") << ": " << *found;
  }
}

// All extensions are tried in one folder before the next folder is looked at: .CMD comes last in
// the default order, yet it wins because its folder comes first.
TEST_F(LookPathWindowsTest, PathOrderComesBeforeExtensionOrder) {
  Touch(first.Join("probe.cmd"));
  Touch(second.Join("probe.exe"));
  ScopedEnv path("PATH", first.path() + ";" + second.path());
  auto found = LookPath("probe");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(SameFile(*found, first.Join("probe.cmd"))) << *found;
}

TEST_F(LookPathWindowsTest, NameWithAPathExtIsTakenAsItIs) {
  Touch(first.Join("probe.exe"));
  // A decoy: it would be found if an extension were added to a name that already has one.
  Touch(first.Join("probe.exe.exe"));
  ScopedEnv path("PATH", first.path());
  for (const char* name : {"probe.exe", "PROBE.EXE"}) {
    auto found = LookPath(name);
    ASSERT_TRUE(found) << name << ": " << found.error().message();
    EXPECT_TRUE(SameFile(*found, first.Join("probe.exe"))) << *found;
  }
}

// Nor is another extension added to it.
TEST_F(LookPathWindowsTest, NameWithAPathExtGetsNoOtherExtension) {
  Touch(first.Join("probe.exe.bat"));
  Touch(second.Join("probe.exe"));
  ScopedEnv path("PATH", first.path() + ";" + second.path());
  auto found = LookPath("probe.exe");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(SameFile(*found, second.Join("probe.exe"))) << *found;
}

TEST_F(LookPathWindowsTest, OtherDotsAreNotExtensions) {
  // ".v2" is not in PATHEXT, so the file of that exact name is passed over and ".exe" is added.
  Touch(first.Join("tool.v2"));
  Touch(first.Join("tool.v2.exe"));
  ScopedEnv path("PATH", first.path());
  auto found = LookPath("tool.v2");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(SameFile(*found, first.Join("tool.v2.exe"))) << *found;
}

TEST_F(LookPathWindowsTest, FolderNamedLikeTheToolIsSkipped) {
  // A check for existence alone would stop at this folder.
  fs::create_directory(first.Join("probe.exe"));
  Touch(second.Join("probe.exe"));
  ScopedEnv path("PATH", first.path() + ";" + second.path());
  auto found = LookPath("probe");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(SameFile(*found, second.Join("probe.exe"))) << *found;
}

TEST_F(LookPathWindowsTest, QuotedEntriesAreUnquoted) {
  Touch(second.Join("probe.exe"));
  // Quotes around an entry are not part of the folder's name; the tool sits in the second entry,
  // so a quoted entry must work there too.
  ScopedEnv path("PATH", "\"" + first.path() + "\";\"" + second.path() + "\"");
  auto found = LookPath("probe");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(SameFile(*found, second.Join("probe.exe"))) << *found;
}

TEST_F(LookPathWindowsTest, PathWithAFolderGetsPathExtToo) {
  Touch(first.Join("probe.exe"));
  ScopedEnv path("PATH", second.path());
  // Either kind of slash marks the name as a path, which keeps PATH out of it.
  for (const std::string& name : {first.Join("probe"), first.path() + "/probe"}) {
    auto found = LookPath(name);
    ASSERT_TRUE(found) << name << ": " << found.error().message();
    EXPECT_TRUE(SameFile(*found, first.Join("probe.exe"))) << *found;
  }
  auto missing = LookPath(second.Join("probe"));
  ASSERT_FALSE(missing);
  // A failed path gets its own message, without mention of PATH.
  EXPECT_EQ(missing.error().message(),
            "exec: " + base::Quote(second.Join("probe")) + ": file does not exist");
}

// CreateProcess on its own would look next to the running program first.
TEST_F(LookPathWindowsTest, ProgramFolderIsNotSearched) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self) << self.error().message();
  // Without a fake_tool.exe beside the test program the lookup would fail anyway and prove
  // nothing.
  if (!fs::exists(fs::path(*self).parent_path() / "fake_tool.exe")) {
    GTEST_SKIP() << "fake_tool.exe is not beside " << *self;
  }
  ScopedEnv path("PATH", first.path());
  auto found = LookPath("fake_tool");
  ASSERT_FALSE(found) << *found;
  EXPECT_EQ(found.error().message(), "exec: \"fake_tool\": executable file not found in %PATH%");
}

}  // namespace
}  // namespace kessnar::platform
