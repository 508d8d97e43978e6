#pragma once

// A small /proc tree in a fresh folder: one folder per process, the files
// each test gives.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/tool_fixture.hpp"

namespace kessnar::containers::testing {

class ProcTree {
 public:
  std::filesystem::path proc() const { return std::filesystem::path(folder_.path()) / "proc"; }

  // proc/<pid>/<name>, made with its folder.
  std::filesystem::path Entry(std::int64_t pid, std::string_view name) const {
    const std::filesystem::path dir = proc() / std::to_string(pid);
    std::filesystem::create_directories(dir);
    return dir / name;
  }
  void Write(std::int64_t pid, std::string_view name, std::string_view text) const {
    std::ofstream(Entry(pid, name), std::ios::binary) << text;
  }

 private:
  kessnar::testing::TempFolder folder_;
};

}  // namespace kessnar::containers::testing
