#pragma once

// The fake Ollama servers that ctest runs around this program
// (tests/support/fake_ollama.py --around).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"
#include "inference/ollama.hpp"
#include "platform/environment.hpp"

namespace kessnar::inference {

inline std::optional<http::Endpoint> FakeServerAt(std::string_view variable) {
  const auto address = platform::GetEnv(variable);
  if (!address) return std::nullopt;
  auto endpoint = ParseOllamaHost(*address);
  if (!endpoint) return std::nullopt;
  return *endpoint;
}

// Chooses what the server's GET /api/ps answers next: a fixture of
// tests/fixtures/ollama or one of "silent", "drip", "big".
inline void SetReply(const http::Endpoint& server, std::string_view reply) {
  auto set = http::Exchange(server, http::PostJsonRequest(server, "/_fake/reply", reply));
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->status, 200);
}

class FakeOllamaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<http::Endpoint> found = FakeServerAt("KESSNAR_FAKE_OLLAMA");
    // Without it the probe would go to a real server on the default address.
    ASSERT_TRUE(found) << "KESSNAR_FAKE_OLLAMA absent: run through ctest, or under "
                          "tests/support/fake_ollama.py --around";
    server = *found;
  }

  http::Endpoint server;
};

}  // namespace kessnar::inference
