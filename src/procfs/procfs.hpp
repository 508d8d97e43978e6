#pragma once

// Reading the kernel's /proc and /sys trees under a root that can be moved
// (a fixture tree in tests, the host's tree from a container). Plain file
// reading, so it builds on every target; only Linux has such trees.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kessnar::procfs {

// A whole small file, as platform::ReadFile reads it: a regular file (the
// kernel shows its files with a size of 0, so they are read to their end) of
// at most platform::maxReadSize bytes; a FIFO or a device in a host or
// fixture tree fails instead of blocking or never ending.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path);
// The first line of such a file, without its line end, read no further than
// `limit` bytes. Nothing for an empty file or a line that the limit does not
// end, as for a file that cannot be read.
std::optional<std::string> ReadFirstLine(const std::filesystem::path& path, std::size_t limit);
// The same without surrounding white space.
std::optional<std::string> ReadTrimmed(const std::filesystem::path& path);

// A decimal number that fills the whole text.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text);
// Whitespace-separated words of a line.
std::vector<std::string_view> Words(std::string_view line);

// Entries of `dir` named prefix + number + suffix ("hwmon3", "temp2_input"),
// by number.
std::vector<std::pair<std::uint64_t, std::filesystem::path>> NumberedEntries(
    const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix = {});

// A sensor reading in millidegrees Celsius (hwmon, thermal zones), in °C.
std::optional<double> ReadMilliCelsius(const std::filesystem::path& path);

// The numeric entries of a /proc folder: one per process.
std::vector<std::int64_t> ListPids(const std::filesystem::path& proc);

// The name a process shows every user: the first argument of its command line,
// else (kernel threads, zombies) its command name.
std::optional<std::string> CommandName(const std::filesystem::path& proc, std::int64_t pid);

// The fields of /proc/<pid>/stat that tell a process apart.
struct ProcessStat {
  std::int64_t pid = 0;
  std::string name;  // the command name, without its parentheses
  char state = '?';
  std::int64_t parent = 0;
  std::uint64_t startTime = 0;  // clock ticks after boot
  bool kernelThread = false;    // PF_KTHREAD in the flags
};
std::optional<ProcessStat> ParseStat(std::string_view line);
std::optional<ProcessStat> ReadStat(const std::filesystem::path& proc, std::int64_t pid);

// This process's id as the tree names it (its "self" link): a host's /proc
// seen from a container numbers us differently.
std::optional<std::int64_t> SelfPid(const std::filesystem::path& proc);
// Whether the GPU driver's process ids are not the tree's: the tree is this
// process's own /proc and this process runs in a child PID namespace (a
// container), while the driver always reports the host's ids. A host's /proc
// read from a container, or a fixture tree, numbers processes as the driver does.
bool DriverPidsAreForeign(const std::filesystem::path& proc, std::int64_t ownPid);

// What kessnar-cli never ends nor offers to end: PID 1 (init), and `self`
// with its ancestors as far as their stat files can be read (the program and
// the shells it was started from); `self` is 0 when unknown.
std::vector<std::int64_t> SparedPids(const std::filesystem::path& proc, std::int64_t self);

}  // namespace kessnar::procfs
