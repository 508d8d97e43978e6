/*
 * Points the fake NVML at a temporary folder through two environment variables, puts the fixture
 * there and reads the call log back. Use and Write replace the same file, so the variables stay as
 * the constructor set them. Library and Opener need no instance.
 */
#include "support/nvml_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/library.hpp"

namespace kessnar::testing {

namespace fs = std::filesystem;

// folder_ must stay declared before fixture_ and log_: their initialisers call its Join, and on
// destruction the environment is restored before the folder goes.
NvmlFixture::NvmlFixture(std::string_view fixture)
    : fixture_("KESSNAR_FAKE_NVML", folder_.Join("fixture.txt")),
      log_("KESSNAR_FAKE_NVML_LOG", folder_.Join("calls.log")) {
  Use(fixture);
}

void NvmlFixture::Use(std::string_view fixture) const {
  const fs::path from = fs::path(KESSNAR_FIXTURES_DIR) / "nvml" / fixture;
  std::error_code error;
  fs::copy_file(from, folder_.Join("fixture.txt"), fs::copy_options::overwrite_existing, error);
  // A failed ASSERT returns from this function only; the constructor or test that called it runs
  // on with the failure recorded.
  ASSERT_FALSE(error) << from << ": " << error.message();
}

void NvmlFixture::Write(std::string_view text) const {
  std::ofstream file(folder_.Join("fixture.txt"), std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  ASSERT_TRUE(file.good()) << "cannot write the NVML fixture";
}

std::vector<std::string> NvmlFixture::Calls() const {
  std::vector<std::string> calls;
  const auto log = platform::ReadFile(folder_.Join("calls.log"));
  // No log file counts as no calls.
  if (!log) return calls;
  for (const std::string_view line : base::Split(*log, '\n')) {
    // Skips the empty piece that Split leaves after the last newline.
    if (!line.empty()) calls.emplace_back(line);
  }
  return calls;
}

std::string NvmlFixture::Library(std::string_view variant) {
  const fs::path path = fs::path(KESSNAR_FAKE_NVML_DIR) / variant /
                        platform::NvidiaManagementLibraryCandidates().front();
  return fs::absolute(path).make_preferred().string();
}

hardware::NvmlSession::Opener NvmlFixture::Opener(std::string_view variant) {
  // The path is worked out now and held by value, while the library is opened anew each time the
  // opener runs.
  return [path = Library(variant)] { return platform::OpenLibrary(path); };
}

}  // namespace kessnar::testing
