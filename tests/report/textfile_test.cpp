/*
 * Runs WriteTextfile against real folders and checks both its answer and what is left on disk. The
 * tests rely on the text passing through a temporary file named like the target plus ".tmp", which
 * must be gone after a success and must itself be refused when it is a link or a folder. Each test
 * has its own TempFolder, so a list of names shows exactly what the calls left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "report/prometheus.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::report {
namespace {

namespace fs = std::filesystem;
using kessnar::testing::TempFolder;

// A directory iterator gives entries in no set order and nothing is sorted here, so the result
// suits comparisons with a single expected name.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(WriteTextfile, ReplacesTheWholeFileAndLeavesNothingBeside) {
  TempFolder folder;
  const std::string path = folder.Join("kessnar.prom");
  // The first text is longer than the second: if the old content were overwritten without being
  // cut, its tail would show in the read below.
  ASSERT_TRUE(WriteTextfile(path, "kessnar_status 2\nkessnar_build_info 1\n"));
  auto written = WriteTextfile(path, "kessnar_status 0\n");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(platform::ReadFile(path).value_or(""), "kessnar_status 0\n");
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"kessnar.prom"});
}

// A leftover from a write that was cut short is simply written over.
TEST(WriteTextfile, StaleTemporaryFileIsReused) {
  TempFolder folder;
  const std::string path = folder.Join("kessnar.prom");
  ASSERT_TRUE(
      platform::WriteFileNoFollow(path + ".tmp", "half a fi", {base::Error(""), base::Error("")}));
  ASSERT_TRUE(WriteTextfile(path, "kessnar_status 1\n"));
  EXPECT_EQ(platform::ReadFile(path).value_or(""), "kessnar_status 1\n");
  // One name left means the temporary file was moved into place, not copied and left behind.
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"kessnar.prom"});
}

TEST(WriteTextfile, MissingFolderFailsAndCreatesNothing) {
  TempFolder folder;
  const std::string path = folder.Join("missing") + "/kessnar.prom";
  EXPECT_FALSE(WriteTextfile(path, "kessnar_status 0\n"));
  // The parent folder must exist beforehand; it is not created on the caller's behalf.
  EXPECT_FALSE(fs::exists(folder.Join("missing")));
}

// As with the log file, a link never leads the write elsewhere.
TEST(WriteTextfile, LinkIsRefusedAndItsTargetUntouched) {
  TempFolder folder;
  const std::string target = folder.Join("precious");
  ASSERT_TRUE(
      platform::WriteFileNoFollow(target, "precious\n", {base::Error(""), base::Error("")}));
  // Both links are made before WriteTextfile is called, so a system that can't create them skips
  // the test before anything is checked.
  for (const std::string& link : {folder.Join("kessnar.prom"), folder.Join("other.prom")}) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    // Creating a symbolic link can need a special right on Windows, so a failure here skips the
    // test.
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  }
  // A link at the file itself, then one at its temporary file.
  auto written = WriteTextfile(folder.Join("kessnar.prom"), "kessnar_status 0\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "refus: textfile est un lien symbolique (" + folder.Join("kessnar.prom") + ")");
  // A rename moves the link itself and not its target, so next.prom.tmp now points at the same
  // file as the first link did.
  fs::rename(folder.Join("other.prom"), folder.Join("next.prom.tmp"));
  written = WriteTextfile(folder.Join("next.prom"), "kessnar_status 0\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "refus: textfile temporaire est un lien symbolique (" +
                                           folder.Join("next.prom.tmp") + ")");
  // Read after both refusals, so a write through either link would show.
  EXPECT_EQ(platform::ReadFile(target).value_or(""), "precious\n");
  EXPECT_TRUE(fs::is_symlink(folder.Join("kessnar.prom")));
}

// A folder at either name is refused like a link: nothing is written beside
// it and nothing replaced.
TEST(WriteTextfile, FolderIsRefusedAndNothingLeftBeside) {
  TempFolder folder;
  const std::string path = folder.Join("kessnar.prom");
  fs::create_directory(path);
  auto written = WriteTextfile(path, "kessnar_status 0\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "refus: textfile n'est pas un fichier ordinaire (" + path + ")");
  // The folder is still there and no kessnar.prom.tmp has joined it.
  EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"kessnar.prom"});

  // The second half blocks the temporary name while the final name is free, so the refusal has to
  // come from the check on the ".tmp" path.
  const std::string next = folder.Join("next.prom");
  fs::create_directory(next + ".tmp");
  written = WriteTextfile(next, "kessnar_status 0\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "refus: textfile temporaire n'est pas un fichier ordinaire (" + next + ".tmp)");
  EXPECT_FALSE(fs::exists(next));
}

}  // namespace
}  // namespace kessnar::report
