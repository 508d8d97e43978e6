// winsock2.h before windows.h, iphlpapi.h after both.
#include "platform/listeners.hpp"

#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <vector>

#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

// The table for one address family; it may grow between the size query and
// the copy, so a few rounds.
base::Result<std::vector<std::byte>> ListenerTable(ULONG family) {
  ULONG size = 0;
  std::vector<std::byte> table;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE,
                                               family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR && !table.empty()) return table;
    if (result != NO_ERROR && result != ERROR_INSUFFICIENT_BUFFER) {
      return base::fail("GetExtendedTcpTable: " + windows::SystemMessage(result));
    }
    table.assign(size + 1024, std::byte{});
    size = static_cast<ULONG>(table.size());
  }
  return base::fail("GetExtendedTcpTable: table instable");
}

template <class Table>
void AddRows(const std::vector<std::byte>& bytes, std::vector<TcpListener>& listeners) {
  const auto* table = reinterpret_cast<const Table*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& row = table->table[i];
    listeners.push_back({.port = ::ntohs(static_cast<u_short>(row.dwLocalPort)),
                         .pid = static_cast<std::int64_t>(row.dwOwningPid)});
  }
}

}  // namespace

base::Result<std::vector<TcpListener>> TcpListeners() {
  std::vector<TcpListener> listeners;
  auto v4 = ListenerTable(AF_INET);
  if (!v4) return base::fail(v4.error());
  AddRows<MIB_TCPTABLE_OWNER_PID>(*v4, listeners);
  // A machine without IPv6 still answers for IPv4.
  if (auto v6 = ListenerTable(AF_INET6)) AddRows<MIB_TCP6TABLE_OWNER_PID>(*v6, listeners);
  return listeners;
}

}  // namespace kessnar::platform
