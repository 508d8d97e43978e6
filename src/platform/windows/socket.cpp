// winsock2.h before windows.h (through win32.hpp).
#include <winsock2.h>
#include <ws2tcpip.h>
// mstcpip.h needs the definitions of winsock2.h first.
#include <mstcpip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "platform/name_lookup.hpp"
#include "platform/socket.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A refusal gets the shared fixed text in place of the localised system message, so it reads the
// same on every machine.
base::Error SocketError(int error) {
  if (error == WSAECONNREFUSED) return base::Error(std::string(connectionRefused));
  return base::Error(windows::SystemMessage(static_cast<DWORD>(error)));
}

base::Error LastSocketError() { return SocketError(::WSAGetLastError()); }

// Once per process; the library stays initialised until exit.
base::Status StartWinsock() {
  // The static initialiser runs once even when several threads arrive together. A failure is kept
  // too, so later calls report it without trying again. WSAStartup returns its error directly.
  static const int result = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) return base::fail("WSAStartup: " + windows::SystemMessage(result));
  return {};
}

// Waits until the socket is writable (connected), readable, or, for a
// connection, has failed. WSAPoll is not used: older systems never report a
// failed connection through it.
base::Status WaitFor(SOCKET socket, bool write, Deadline deadline) {
  for (;;) {
    const auto left = deadline - Clock::now();
    // Checked at the top of each round, so a deadline already passed fails without a call to
    // select.
    if (left <= Clock::duration::zero()) return base::fail(std::string(deadlinePassed));
    // Rounded up, because a remainder below one microsecond would otherwise become a zero timeout
    // and make the loop spin.
    const auto us = std::chrono::ceil<std::chrono::microseconds>(left).count();
    // One wait lasts at most 60 s, which keeps the values well within `long`; the loop covers the
    // rest. With 90 s left, it waits 60 s and then 30 s.
    const long long capped = std::min<long long>(us, 60'000'000);
    timeval timeout{.tv_sec = static_cast<long>(capped / 1'000'000),
                    .tv_usec = static_cast<long>(capped % 1'000'000)};
    // select overwrites both the sets and their contents' meaning, so they are filled anew each
    // round.
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    // Winsock ignores the first argument and reports a failed connection in the third set, which
    // is therefore watched only when writing.
    const int count = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr,
                               write ? &failed : nullptr, &timeout);
    if (count == SOCKET_ERROR) return base::fail(LastSocketError());
    // Ready or failed alike: the caller learns which from SO_ERROR or from its next send or recv.
    if (count > 0) return {};
  }
}

struct AddrInfoFree {
  void operator()(ADDRINFOW* list) const { ::FreeAddrInfoW(list); }
};
using AddrList = std::unique_ptr<ADDRINFOW, AddrInfoFree>;

base::Result<AddrList> GetAddrInfo(const std::string& host, std::uint16_t port, int flags) {
  const std::wstring service = std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver could return the same address several times, once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  ADDRINFOW* list = nullptr;
  const std::wstring wideHost = windows::Widen(host);
  const int result = ::GetAddrInfoW(wideHost.c_str(), service.c_str(), &hints, &list);
  if (result != 0) {
    return base::fail("résolution de " + host + " : " +
                      windows::SystemMessage(static_cast<DWORD>(result)));
  }
  return AddrList(list);
}

// Literals first without the name service; a name goes to the resolver,
// which may hang: within the deadline.
base::Result<AddrList> Resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
  // This fails at once for anything but a numeric address, and its error is dropped in favour of
  // the real lookup's.
  auto literal = GetAddrInfo(host, port, AI_NUMERICHOST);
  if (literal) return literal;
  // Host and port are captured by value, so a lookup that hangs holds no reference to this frame.
  // AI_ADDRCONFIG leaves out address families the machine has no address for.
  return LookupWithin<AddrList>([host, port] { return GetAddrInfo(host, port, AI_ADDRCONFIG); },
                                deadline, host);
}

// A refused connection is otherwise tried again twice, half a second apart.
void NoSynRetries(SOCKET socket) {
  TCP_INITIAL_RTO_PARAMETERS parameters{
      .Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT,
      .MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS};
  DWORD returned = 0;
  // Best effort: without it (before Windows 8, Wine) a refusal only takes longer.
  (void)::WSAIoctl(socket, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0,
                   &returned, nullptr, nullptr);
}

// Starts a non-blocking connect, waits for its outcome within the deadline, then asks the socket
// whether it succeeded.
base::Result<Socket> ConnectOne(const ADDRINFOW& address, Deadline deadline) {
  const SOCKET handle = ::WSASocketW(address.ai_family, SOCK_STREAM, address.ai_protocol, nullptr,
                                     0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return base::fail(base::Error::Wrap("socket: ", LastSocketError()));
  // Owned from here on, so each early return below closes the handle.
  Socket socket(static_cast<std::intptr_t>(handle));
  u_long nonBlocking = 1;
  // Must precede connect, which would otherwise block past the deadline. SendAll and Receive also
  // rely on this mode, as they wait only after WSAEWOULDBLOCK.
  if (::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) return base::fail(LastSocketError());
  // Only has an effect when set before connect.
  NoSynRetries(handle);
  if (::connect(handle, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
    return socket;
  }
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return base::fail(LastSocketError());
  if (auto ready = WaitFor(handle, true, deadline); !ready) return base::fail(ready.error());
  // WaitFor also returns for a failed attempt, so the pending error decides: 0 means connected.
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    error = ::WSAGetLastError();
  }
  if (error != 0) return base::fail(SocketError(error));
  return socket;
}

// send and recv take int lengths.
int Chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-assignment would close the very handle it is meant to keep.
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
  if (valid()) ::closesocket(static_cast<SOCKET>(release()));
}

// Sends first and waits only when the socket's buffer is full, so the deadline matters only then.
// On failure part of the data may already have gone out. Empty data succeeds without a call.
base::Status Socket::SendAll(std::string_view data, Deadline deadline) {
  const auto socket = static_cast<SOCKET>(handle_);
  while (!data.empty()) {
    const int sent = ::send(socket, data.data(), Chunk(data.size()), 0);
    if (sent != SOCKET_ERROR) {
      // send may take less than offered; the loop goes on with the remainder.
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return base::fail(LastSocketError());
    if (auto ready = WaitFor(socket, true, deadline); !ready) return ready;
  }
  return {};
}

// Returns whatever has arrived, up to `capacity`, without filling the buffer. Zero means the peer
// closed its side. Data already waiting is returned even when the deadline has passed.
base::Result<std::size_t> Socket::Receive(char* buffer, std::size_t capacity, Deadline deadline) {
  const auto socket = static_cast<SOCKET>(handle_);
  for (;;) {
    const int got = ::recv(socket, buffer, Chunk(capacity), 0);
    if (got != SOCKET_ERROR) return static_cast<std::size_t>(got);
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return base::fail(LastSocketError());
    if (auto ready = WaitFor(socket, false, deadline); !ready) return base::fail(ready.error());
  }
}

base::Result<Socket> ConnectTcp(std::string_view host, std::uint16_t port, Deadline deadline) {
  if (auto started = StartWinsock(); !started) return base::fail(started.error());
  // An IPv6 literal may come in brackets, which the resolver does not take: "[::1]" becomes "::1".
  // The length test keeps a lone "[" from matching.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // The deadline is a point in time, so the lookup and each attempt draw on the same remaining
  // time.
  return ConnectFirst(
      host, [port, deadline](const std::string& name) { return Resolve(name, port, deadline); },
      [deadline](const ADDRINFOW& address) { return ConnectOne(address, deadline); });
}

base::Result<Socket> ConnectUnix(const std::string& path) {
  return base::fail("socket unix non pris en charge sous Windows: " + path);
}

}  // namespace kessnar::platform
