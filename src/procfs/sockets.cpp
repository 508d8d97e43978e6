/*
 * Finds the process listening on a TCP port by joining two parts of /proc: the tcp tables give the
 * inodes of the listening sockets, and the links in a process's fd folder name the sockets it
 * holds. ListeningPid gathers the inodes first, then tests the likely process and after it the
 * others until one matches. A process whose links cannot be read is passed over, so an empty
 * result does not prove that the port is free.
 */
#include "procfs/sockets.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "platform/files.hpp"
#include "procfs/procfs.hpp"

namespace kessnar::procfs {

namespace {

namespace fs = std::filesystem;

// The tables write the state in hex; 0A is TCP_LISTEN.
constexpr std::string_view listenState = "0A";
constexpr std::string_view socketPrefix = "socket:[";

template <class T>
std::optional<T> ParseNumber(std::string_view text, int base) {
  // The type sets the range: as uint16_t in base 16, "1F90" gives 8080 and "10000" fails.
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "0100007F:2BCB" → 0x2BCB.
std::optional<std::uint16_t> LocalPort(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return ParseNumber<std::uint16_t>(address.substr(colon + 1), 16);
}

}  // namespace

std::vector<ListeningSocket> ParseListeningSockets(std::string_view table) {
  std::vector<ListeningSocket> sockets;
  // start rests on the line end before the next line to read, so a table without any line end
  // yields nothing.
  std::size_t start = table.find('\n');  // the heading
  while (start != std::string_view::npos && start < table.size()) {
    const std::size_t end = table.find('\n', start + 1);
    const std::string_view line =
        table.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    // Moved on before the tests below, so that their continue cannot repeat the same line. For a
    // last line without an end this is npos, which stops the loop.
    start = end;
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    const std::vector<std::string_view> words = Words(line);
    if (words.size() < 10 || words[3] != listenState) continue;
    const auto port = LocalPort(words[1]);
    const auto inode = ParseNumber<std::uint64_t>(words[9], 10);
    // Inode 0 names no socket that a process could hold.
    if (port && inode && *inode != 0) sockets.push_back({*port, *inode});
  }
  return sockets;
}

std::optional<std::int64_t> ListeningPid(const fs::path& proc, std::uint16_t port,
                                         std::int64_t likely) {
  // Link texts as the fd folders show them, such as "socket:[12345]". There can be several, since
  // a port may be listened on at more than one address.
  std::vector<std::string> wanted;
  for (const char* table : {"net/tcp", "net/tcp6"}) {
    const std::optional<std::string> text = ReadSmallFile(proc / table);
    // One table may be absent, as tcp6 is without IPv6; the other still counts.
    if (!text) continue;
    for (const ListeningSocket& socket : ParseListeningSockets(*text)) {
      if (socket.port == port) {
        wanted.push_back(std::string(socketPrefix) + std::to_string(socket.inode) + "]");
      }
    }
  }
  // Without a listening socket there is no need to walk through every process.
  if (wanted.empty()) return std::nullopt;
  const auto holds = [&](std::int64_t pid) {
    const auto links =
        platform::ReadDirLinks((proc / std::to_string(pid) / "fd").string(), socketPrefix);
    return links && std::ranges::any_of(*links, [&](const platform::DirLink& link) {
             return std::ranges::find(wanted, link.target) != wanted.end();
           });
  };
  // A right guess saves the scan; zero or less means there is no guess.
  if (likely > 0 && holds(likely)) return likely;
  std::vector<std::int64_t> pids = ListPids(proc);
  // Processes can share a socket, for instance after a fork; in ascending order the lowest pid
  // wins, whatever order the folder has.
  std::ranges::sort(pids);
  for (const std::int64_t pid : pids) {
    if (pid != likely && holds(pid)) return pid;
  }
  return std::nullopt;
}

}  // namespace kessnar::procfs
