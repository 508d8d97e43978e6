#include <gtest/gtest.h>

#include <algorithm>

#include "inference/fake_ollama.hpp"
#include "platform/listeners.hpp"

namespace kessnar::inference {
namespace {

// The system's TCP table shows the fake server's listening port. Its owner is
// a process outside Wine, which Wine numbers 0; Windows names it.
TEST_F(FakeOllamaTest, TcpTableListsTheListeningPort) {
  const auto listeners = platform::TcpListeners();
  ASSERT_TRUE(listeners) << listeners.error().message();
  EXPECT_TRUE(std::ranges::any_of(*listeners, [this](const platform::TcpListener& listener) {
    return listener.port == server.port;
  }));
}

}  // namespace
}  // namespace kessnar::inference
