/*
 * Gives tests the exact bytes of a recorded tool output, line endings included.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace kessnar::testing {

// A recorded tool output from tests/fixtures/tools, bytes unchanged.
inline std::string toolOutput(std::string_view name) {
  const std::string path = std::string(KESSNAR_FIXTURES_DIR) + "/tools/" + std::string(name);
  std::ifstream file(path, std::ios::binary);
  // ADD_FAILURE does not return, so a missing fixture fails the test and the caller goes on with
  // an empty string.
  if (!file) ADD_FAILURE() << "missing fixture " << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace kessnar::testing
