/*
 * Checks where NVML is looked for on Windows by placing the fake library, under the name nvml.dll,
 * in temporary folders. One test expects the copy under Program Files to be found, the other
 * expects a copy in the working folder to be ignored.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "hardware/nvidia/nvml.hpp"
#include "platform/library.hpp"
#include "support/nvml_fixture.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::hardware {
namespace {

namespace fs = std::filesystem;

using testing::NvmlFixture;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempFolder;

void CopyFake(const std::string& folder) {
  fs::create_directories(folder);
  fs::copy_file(NvmlFixture::Library("full"), fs::path(folder) / "nvml.dll");
}

// Older drivers leave nvml.dll out of the system folder.
TEST(NvmlWindows, TakesTheCopyUnderProgramFiles) {
  TempFolder programFiles;
  CopyFake(programFiles.Join("NVIDIA Corporation\\NVSMI"));
  ScopedEnv env("ProgramFiles", programFiles.path());
  NvmlFixture fake("two_gpus.txt");
  NvmlSession nvml;
  auto gpus = nvml.GPUs();
  ASSERT_TRUE(gpus) << gpus.error().message();
  EXPECT_EQ(gpus->size(), 2u);
}

// A planted nvml.dll in the working folder must never be run.
TEST(NvmlWindows, NeverFromTheCurrentFolder) {
  TempFolder planted;
  CopyFake(planted.path());
  TempFolder programFiles;
  // Points Program Files at an empty folder, so that no copy installed there can make the open
  // succeed.
  ScopedEnv env("ProgramFiles", programFiles.path());
  const fs::path before = fs::current_path();
  fs::current_path(planted.path());
  auto library = platform::OpenNvidiaManagementLibrary();
  // Restored before the assertion, which leaves the test at once when it fails.
  fs::current_path(before);
  ASSERT_FALSE(library);
  EXPECT_THAT(library.error().message(), StartsWith("nvml.dll: "));
}

}  // namespace
}  // namespace kessnar::hardware
