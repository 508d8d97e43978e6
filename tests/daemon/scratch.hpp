/*
 * Gives file-based tests a private folder: SetUp derives and creates it, path() resolves names
 * inside it, and TearDown deletes it. A derived fixture that overrides either step must call the
 * base one, SetUp before any path().
 */
#pragma once

// A fresh folder per test, removed afterwards, and whole-file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace kessnar::daemon::testing {

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process 812 running OnlyAPipeIsTaken gets "kessnar-daemon-812-OnlyAPipeIsTaken", so test
    // programs running at once stay apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("kessnar-daemon-" + std::to_string(platform::OwnPid()) + "-" + info->name());
    // Process ids recur, so a killed run may have left this folder behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a failed cleanup does not throw and fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static void writeText(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string readText(const std::string& file) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // False where the system or the user may not make links (then the test skips).
  static bool makeLink(const std::string& target, const std::string& link) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return !error;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace kessnar::daemon::testing
