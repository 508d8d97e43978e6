/*
 * Checks how LookPath walks PATH, on whichever system runs it. Copies of a fake tool are placed in
 * temporary folders, PATH is set for the length of a test, and the file found is compared with the
 * copy expected.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

namespace fs = std::filesystem;
using testing::PathListSeparator;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::ToolFixture;

// The name carries its extension so that it is the same file on every system.
constexpr const char* probe = "kessnar-probe.exe";

// Puts a runnable copy of the fake tool into `folder` under the probe's name.
std::string InstallProbe(const TempFolder& folder) {
  const std::string path = folder.Join(probe);
  fs::copy_file(fs::path(ToolFixture::ToolsDir()) / "taskkill.exe", path);
  return path;
}

// Separators go between entries by position, so empty entries survive: {"", ".", "x"} with ":"
// gives ":.:x".
std::string PathOf(std::initializer_list<std::string> entries) {
  std::string list;
  for (const std::string& entry : entries) {
    if (&entry != entries.begin()) list += PathListSeparator();
    list += entry;
  }
  return list;
}

// Compares the files, not the spelling of their paths. With the error_code overload a missing file
// gives false and no exception.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

class LookPathTest : public ::testing::Test {
 protected:
  TempFolder first, second;
};

TEST_F(LookPathTest, FirstPathEntryWins) {
  InstallProbe(first);
  InstallProbe(second);
  ScopedEnv path("PATH", PathOf({first.path(), second.path()}));
  auto found = LookPath(probe);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(SameFile(*found, first.Join(probe))) << *found;
}

TEST_F(LookPathTest, LaterEntryFindsWhatEarlierOnesLack) {
  InstallProbe(second);
  ScopedEnv path("PATH", PathOf({first.path(), second.path()}));
  auto found = LookPath(probe);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(SameFile(*found, second.Join(probe))) << *found;
}

// Declare it after the folder it enters: it is then destroyed first, and that folder is no longer
// current when it gets removed.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// A tool planted in the current folder must never shadow the real one.
TEST_F(LookPathTest, CurrentFolderIsNeverSearched) {
  InstallProbe(first);
  InstallProbe(second);
  CurrentFolder here(first.path());
  {
    // An empty entry traditionally means the current folder, just as "." does; both must be passed
    // over although `first` holds a probe.
    ScopedEnv path("PATH", PathOf({"", ".", second.path()}));
    auto found = LookPath(probe);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(SameFile(*found, second.Join(probe))) << *found;
  }
  ScopedEnv path("PATH", ".");
  EXPECT_FALSE(LookPath(probe));
}

TEST_F(LookPathTest, NameWithAFolderIsTakenAsItIs) {
  const std::string installed = InstallProbe(first);
  // PATH leads only to an empty folder, so the result must come from the name itself.
  ScopedEnv path("PATH", second.path());
  auto found = LookPath(installed);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(SameFile(*found, installed)) << *found;
}

TEST_F(LookPathTest, UnknownNameIsNotFound) {
  ScopedEnv path("PATH", PathOf({first.path(), second.path()}));
  auto found = LookPath(probe);
  ASSERT_FALSE(found);
  // Stops before the variable's name, which Windows writes as %PATH%.
  EXPECT_TRUE(found.error().message().starts_with(
      "exec: \"kessnar-probe.exe\": executable file not found in "))
      << found.error().message();
}

}  // namespace
}  // namespace kessnar::platform
