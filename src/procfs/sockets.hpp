#pragma once

// Which process listens on a TCP port, from /proc/net/tcp{,6} and the
// processes' descriptors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kessnar::procfs {

struct ListeningSocket {
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
};

// The listening sockets (state 0A) of one /proc/net/tcp or tcp6 text.
std::vector<ListeningSocket> ParseListeningSockets(std::string_view table);

// The process that holds a socket listening on `port`, IPv4 or IPv6: the
// lowest PID whose fd folder links to one of its inodes (a server's workers
// may share it). Nothing when no socket listens there or no readable
// descriptor holds it (another user's process, unless we are root). The
// `likely` process (the one found last time) is looked at first: the service
// then reads one process's descriptors per check instead of every process's.
std::optional<std::int64_t> ListeningPid(const std::filesystem::path& proc, std::uint16_t port,
                                         std::int64_t likely = 0);

}  // namespace kessnar::procfs
