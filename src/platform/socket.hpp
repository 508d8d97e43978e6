#pragma once

// Streams for talking to local servers (TCP, unix sockets); every step ends
// by a deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kessnar::platform {

using Deadline = std::chrono::steady_clock::time_point;

// The errors of the two outcomes callers tell apart.
inline constexpr std::string_view connectionRefused = "connexion refusée";
inline constexpr std::string_view deadlinePassed = "délai dépassé";

// A connected TCP stream, non-blocking and not inherited by children, closed
// when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Sends all of `data`, waiting for room up to `deadline`.
  base::Status SendAll(std::string_view data, Deadline deadline);
  // Waits up to `deadline` for bytes and reads at most `capacity` of them;
  // 0 when the peer has closed its side.
  base::Result<std::size_t> Receive(char* buffer, std::size_t capacity, Deadline deadline);

  std::intptr_t handle() const { return handle_; }
  bool valid() const { return handle_ != -1; }

 private:
  std::intptr_t release() {
    const std::intptr_t handle = handle_;
    handle_ = -1;
    return handle;
  }
  void close();

  std::intptr_t handle_ = -1;  // fd on POSIX, SOCKET on Windows
};

// Resolves `host` (a name, an IPv4 or IPv6 literal, brackets allowed around
// the latter) and connects to its addresses in turn until one accepts or the
// deadline passes. A refusal fails with `connectionRefused` at once, the
// deadline with `deadlinePassed`; other errors carry the system's text.
base::Result<Socket> ConnectTcp(std::string_view host, std::uint16_t port, Deadline deadline);

// Connects to the unix socket at `path` (a container engine's API): done at
// once or refused, no waiting. Errors as ConnectTcp's; a path too long for a
// socket address fails. Windows engines listen on named pipes instead: not
// supported there.
base::Result<Socket> ConnectUnix(const std::string& path);

}  // namespace kessnar::platform
