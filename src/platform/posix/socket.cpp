/*
 * Provides non-blocking stream sockets whose waits end by an absolute deadline. ConnectTcp gets
 * addresses from Resolve and tries them with ConnectOne; ConnectUnix connects in one step without
 * waiting. SendAll and Receive try the system call first and turn to WaitFor only when it would
 * block. Failed connects, sends and receives pass through SocketError, which gives a refusal one
 * fixed text.
 */
#include "platform/socket.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/name_lookup.hpp"
#include "platform/posix/fd.hpp"

namespace kessnar::platform {

namespace {

using Clock = std::chrono::steady_clock;

base::Error SocketError(int error) {
  if (error == ECONNREFUSED) return base::Error(std::string(connectionRefused));
  return base::Error(posix::ErrnoText(error));
}

// Waits until `fd` is ready for `events` or the deadline passes; poll's
// whole-millisecond timeout is rounded up so that we never wake early for good.
base::Status WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    // The deadline is checked before polling, so one already past fails even if `fd` is ready.
    if (left <= Clock::duration::zero()) return base::fail(std::string(deadlinePassed));
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd entry{.fd = fd, .events = events, .revents = 0};
    // One poll lasts at most a minute, which keeps the count within int: with 90 s left it waits
    // 60 s, gets 0 and loops for the other 30 s.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(ms, 60'000)));
    // POLLERR and POLLHUP count as ready too; the caller's next call on `fd` picks up the actual
    // error.
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return base::fail(posix::ErrnoText(errno));
  }
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

base::Result<AddrList> GetAddrInfo(const std::string& host, std::uint16_t port, int flags) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (result != 0) {
    // For EAI_SYSTEM gai_strerror has only a generic text; the real reason is in errno.
    const std::string cause =
        result == EAI_SYSTEM ? posix::ErrnoText(errno) : ::gai_strerror(result);
    return base::fail("résolution de " + host + " : " + cause);
  }
  return AddrList(list);
}

// Literals first without the name service: the usual "127.0.0.1" costs no
// file reads. A name goes to the resolver, which may hang: within the deadline.
base::Result<AddrList> Resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
  auto literal = GetAddrInfo(host, port, AI_NUMERICHOST | AI_NUMERICSERV);
  if (literal) return literal;
  // `host` and `port` are captured by value, so the lookup holds no reference to this call's
  // arguments.
  return LookupWithin<AddrList>(
      [host, port] { return GetAddrInfo(host, port, AI_NUMERICSERV | AI_ADDRCONFIG); }, deadline,
      host);
}

base::Result<Socket> ConnectOne(const addrinfo& address, Deadline deadline) {
  const int fd =
      ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) return base::fail("socket: " + posix::ErrnoText(errno));
  // From here the Socket owns `fd`, so each failing return below closes it.
  Socket socket(fd);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return socket;
  // An interrupted connect goes on in the background just as with EINPROGRESS, so both cases wait
  // for POLLOUT instead of calling connect again.
  if (errno != EINPROGRESS && errno != EINTR) return base::fail(SocketError(errno));
  if (auto ready = WaitFor(fd, POLLOUT, deadline); !ready) return base::fail(ready.error());
  // POLLOUT also comes when the connect has failed; SO_ERROR tells the two apart, 0 meaning
  // connected.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return base::fail(SocketError(error));
  return socket;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-assignment would close the connection and then take back -1.
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
  // release() sets handle_ to -1 first, so a second close, or the destructor after one, does
  // nothing.
  if (valid()) posix::Close(static_cast<int>(release()));
}

base::Status Socket::SendAll(std::string_view data, Deadline deadline) {
  const int fd = static_cast<int>(handle_);
  while (!data.empty()) {
    // With MSG_NOSIGNAL a peer that has gone away gives EPIPE; otherwise SIGPIPE would by default
    // end the process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      // The kernel may take only part: 4 of 10 bytes sent leaves 6 for the next round.
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::fail(SocketError(errno));
    if (auto ready = WaitFor(fd, POLLOUT, deadline); !ready) return ready;
  }
  return {};
}

base::Result<std::size_t> Socket::Receive(char* buffer, std::size_t capacity, Deadline deadline) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, capacity, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::fail(SocketError(errno));
    if (auto ready = WaitFor(fd, POLLIN, deadline); !ready) return base::fail(ready.error());
  }
}

base::Result<Socket> ConnectTcp(std::string_view host, std::uint16_t port, Deadline deadline) {
  // "[::1]" becomes "::1", since getaddrinfo takes no brackets. The size check also keeps front()
  // and back() off an empty host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return ConnectFirst(
      host, [port, deadline](const std::string& name) { return Resolve(name, port, deadline); },
      [deadline](const addrinfo& address) { return ConnectOne(address, deadline); });
}

base::Result<Socket> ConnectUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // On Linux sun_path holds 108 bytes, so a path may have 107: the zeroed address then still ends
  // it with a null.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return base::fail("chemin de socket trop long: " + path);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail("socket: " + posix::ErrnoText(errno));
  Socket socket(fd);
  // A local connect is done at once or refused: a full backlog (EAGAIN)
  // is an engine too busy to answer within our budget anyway.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return base::fail(SocketError(errno));
  }
  return socket;
}

}  // namespace kessnar::platform
