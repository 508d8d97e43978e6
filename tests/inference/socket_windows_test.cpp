/*
 * Checks that the handle of a socket connected to the fake server lacks the inherit flag, so that
 * a child process created with handle inheritance does not keep the connection open.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "inference/fake_ollama.hpp"
#include "platform/socket.hpp"

namespace kessnar::inference {
namespace {

using namespace std::chrono_literals;

TEST_F(FakeOllamaTest, SocketIsNotInherited) {
  auto socket =
      platform::ConnectTcp(server.host, server.port, std::chrono::steady_clock::now() + 1s);
  ASSERT_TRUE(socket) << socket.error().message();
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(socket->handle()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

}  // namespace
}  // namespace kessnar::inference
