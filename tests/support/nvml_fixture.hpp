#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hardware/nvidia/nvml.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::testing {

// The fake NVML set up for one test: a copy of a fixture of
// tests/fixtures/nvml it answers from (read again at each nvmlInit) and a
// fresh call log. The environment is put back when dropped.
class NvmlFixture {
 public:
  explicit NvmlFixture(std::string_view fixture);

  // Answers from another fixture from the next nvmlInit on.
  void Use(std::string_view fixture) const;
  // The same with the fixture's text.
  void Write(std::string_view text) const;
  // The names of the NVML functions called so far, in order.
  std::vector<std::string> Calls() const;

  // A build of the fake as an absolute native path: "full", "v2" (no _v3
  // process lists, no _v2 memory record), "v1" (no versioned name), "no-name"
  // (no nvmlDeviceGetName) or "no-graphics" (v1 without graphics process lists).
  static std::string Library(std::string_view variant);
  static hardware::NvmlSession::Opener Opener(std::string_view variant);

 private:
  TempFolder folder_;
  ScopedEnv fixture_;
  ScopedEnv log_;
};

}  // namespace kessnar::testing
