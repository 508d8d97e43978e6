#pragma once

// Which process listens on a local TCP port.

#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

struct TcpListener {
  std::uint16_t port = 0;
  std::int64_t pid = 0;  // 0 when the system does not say
};

// Every listening TCP socket, IPv4 and IPv6, with its owner. Windows:
// GetExtendedTcpTable (TCP_TABLE_OWNER_PID_LISTENER). Linux reads /proc
// instead (procfs::TcpListeners): not supported here.
base::Result<std::vector<TcpListener>> TcpListeners();

}  // namespace kessnar::platform
