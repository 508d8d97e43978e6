/*
 * Checks two flags on a socket connected to the fake server: close-on-exec, so that a program
 * started later does not inherit the connection, and non-blocking mode, so that calls on it return
 * at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>

#include "inference/fake_ollama.hpp"
#include "platform/socket.hpp"

namespace kessnar::inference {
namespace {

using namespace std::chrono_literals;

TEST_F(FakeOllamaTest, SocketIsNonBlockingAndNotInherited) {
  auto socket =
      platform::ConnectTcp(server.host, server.port, std::chrono::steady_clock::now() + 1s);
  ASSERT_TRUE(socket) << socket.error().message();
  const int fd = static_cast<int>(socket->handle());
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace kessnar::inference
