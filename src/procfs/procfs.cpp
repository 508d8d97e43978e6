/*
 * Reads process and sensor data from a /proc or /sys tree whose location the caller passes in.
 * Small readers return a file's text or nothing, strict parsers split it, and the other functions
 * combine them: ReadStat feeds ParseStat, whose parent field SparedPids follows upwards. No state
 * is kept between calls. A process can end between two reads, so a missing file is an ordinary
 * empty result, not an exception.
 */
#include "procfs/procfs.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/text.hpp"
#include "platform/files.hpp"

namespace kessnar::procfs {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kernelThreadFlag = 0x00200000;  // PF_KTHREAD

}  // namespace

std::optional<std::string> ReadSmallFile(const fs::path& path) {
  auto text = platform::ReadFile(path.string());
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> ReadFirstLine(const fs::path& path, std::size_t limit) {
  auto head = platform::ReadFileHead(path.string(), limit);
  if (!head || head->empty()) return std::nullopt;
  const auto end = head->find('\n');
  // A head that fills the limit without a line end may be cut short, so it is refused: with a
  // limit of 4, "abcd" gives nothing, while "abc" passes because the file ended there.
  if (end == std::string::npos && head->size() == limit) return std::nullopt;
  // Without a line end, npos is larger than any size, so the minimum keeps the whole text.
  head->resize(std::min(end, head->size()));
  return std::move(*head);
}

std::optional<std::string> ReadTrimmed(const fs::path& path) {
  auto text = ReadSmallFile(path);
  if (!text) return std::nullopt;
  return std::string(base::TrimSpace(*text));
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first foreign character, so "12a" is caught by the end test. A sign, a
  // leading space or a number beyond 64 bits fails as well.
  if (fault != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The words are views into the caller's text, which must outlive them. Runs of separators give no
// empty words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (true) {
    const auto start = line.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    // The last word may have no separator after it; npos is then brought down to the rest's
    // length.
    const auto end = std::min(line.find_first_of(" \t\n"), line.size());
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

std::vector<std::pair<std::uint64_t, fs::path>> NumberedEntries(const fs::path& dir,
                                                                std::string_view prefix,
                                                                std::string_view suffix) {
  std::vector<std::pair<std::uint64_t, fs::path>> entries;
  std::error_code ec;
  // The error_code forms do not throw: a missing folder gives an empty list, and an error midway
  // keeps what was found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string_view middle = name;
    // The length test leaves at least one character for the number and keeps prefix and suffix
    // from overlapping. With "temp" and "_input", "temp2_input" (11 > 10) yields "2", while
    // "temp_input" (10) is skipped.
    if (middle.size() <= prefix.size() + suffix.size() || !middle.starts_with(prefix) ||
        !middle.ends_with(suffix))
      continue;
    middle = middle.substr(prefix.size(), middle.size() - prefix.size() - suffix.size());
    if (auto number = ParseUnsigned(middle)) entries.emplace_back(*number, it->path());
  }
  // Sorted by value, so 2 comes before 10, unlike the order of the names.
  std::ranges::sort(entries, {}, &std::pair<std::uint64_t, fs::path>::first);
  return entries;
}

std::optional<double> ReadMilliCelsius(const fs::path& path) {
  const auto text = ReadTrimmed(path);
  if (!text) return std::nullopt;
  auto value = base::ParseInt(*text);
  if (!value) return std::nullopt;
  // 45500 in the file becomes 45.5.
  return static_cast<double>(*value) / 1000.0;
}

std::vector<std::int64_t> ListPids(const fs::path& proc) {
  std::vector<std::int64_t> pids;
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const auto number = ParseUnsigned(it->path().filename().string());
    // Names such as "self" are not numbers and drop out. The bounds keep the cast positive, and
    // the order is the folder's, not sorted.
    if (number && *number > 0 && *number <= static_cast<std::uint64_t>(INT64_MAX)) {
      pids.push_back(static_cast<std::int64_t>(*number));
    }
  }
  return pids;
}

std::optional<std::string> CommandName(const fs::path& proc, std::int64_t pid) {
  const fs::path dir = proc / std::to_string(pid);
  // Only the first argument is needed, and it is shorter than one page limit
  // of the kernel's (MAX_ARG_STRLEN, 128 KiB); the whole line can be longer
  // than any file read whole.
  constexpr std::size_t argumentLimit = 128 * 1024;
  auto cmdline = platform::ReadFileHead((dir / "cmdline").string(), argumentLimit);
  // Arguments are separated by null characters: "cat\0file" gives "cat". Without one, the text
  // read is returned whole.
  if (cmdline && !cmdline->empty()) return cmdline->substr(0, cmdline->find('\0'));
  auto comm = ReadSmallFile(dir / "comm");
  if (!comm) return std::nullopt;
  if (comm->ends_with('\n')) comm->pop_back();
  return comm;
}

std::optional<ProcessStat> ParseStat(std::string_view line) {
  // "pid (comm) state ppid …": the command name may itself hold spaces and
  // parentheses, hence the last ')'.
  const auto open = line.find(" (");
  const auto close = line.rfind(')');
  // The order is checked too, because the name's length is a difference that would wrap around if
  // the ')' came first.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  const auto pid = ParseUnsigned(line.substr(0, open));
  const auto fields = Words(line.substr(close + 1));
  // After the name: state(0) ppid(1) … flags(6) … starttime(19).
  constexpr std::size_t parentField = 1, flagsField = 6, startField = 19;
  // The start time is the last field needed, so at least 20 fields must follow the name, and the
  // state must be a single letter.
  if (!pid || fields.size() <= startField || fields[0].size() != 1) return std::nullopt;
  const auto parent = ParseUnsigned(fields[parentField]);
  const auto flags = ParseUnsigned(fields[flagsField]);
  const auto start = ParseUnsigned(fields[startField]);
  if (!parent || !flags || !start) return std::nullopt;
  // For "7 (a b)) S 1 …" open is 1 and close is 7, so the name is the 4 characters from 3 on: "a
  // b)".
  return ProcessStat{.pid = static_cast<std::int64_t>(*pid),
                     .name = std::string(line.substr(open + 2, close - open - 2)),
                     .state = fields[0][0],
                     .parent = static_cast<std::int64_t>(*parent),
                     .startTime = *start,
                     .kernelThread = (*flags & kernelThreadFlag) != 0};
}

std::optional<ProcessStat> ReadStat(const fs::path& proc, std::int64_t pid) {
  const auto text = ReadSmallFile(proc / std::to_string(pid) / "stat");
  if (!text) return std::nullopt;
  return ParseStat(*text);
}

std::optional<std::int64_t> SelfPid(const fs::path& proc) {
  std::error_code ec;
  // The link's target is the reading process's number in that tree's numbering, so its last part
  // is parsed like any pid.
  const fs::path target = fs::read_symlink(proc / "self", ec);
  if (ec) return std::nullopt;
  const auto pid = ParseUnsigned(target.filename().string());
  if (!pid || *pid == 0 || *pid > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*pid);
}

bool DriverPidsAreForeign(const fs::path& proc, std::int64_t ownPid) {
  // The initial PID namespace has this fixed inode (PROC_PID_INIT_INO).
  constexpr std::string_view initialNamespace = "pid:[4026531836]";
  // A self link with another number, or none, means the tree is not our own /proc, and the answer
  // is no.
  if (SelfPid(proc) != ownPid) return false;
  std::error_code ec;
  const fs::path link = fs::read_symlink(proc / "self" / "ns" / "pid", ec);
  // An unreadable namespace link also counts as no.
  return !ec && link.string() != initialNamespace;
}

std::vector<std::int64_t> SparedPids(const fs::path& proc, std::int64_t self) {
  // Having 1 in the list from the start ends the climb at init. From 500 with parent 300, whose
  // parent is 1, the result is 1, 500, 300.
  std::vector<std::int64_t> spared{1};
  // PID 1 and kthreadd have parent 0; a loop could only come from pid reuse.
  for (std::int64_t pid = self; pid > 0 && std::ranges::find(spared, pid) == spared.end();) {
    // Added before its stat is read, so a process whose parent cannot be learned is still spared.
    // A self of 0 never gets here and leaves just PID 1.
    spared.push_back(pid);
    const auto stat = ReadStat(proc, pid);
    if (!stat) break;
    pid = stat->parent;
  }
  return spared;
}

}  // namespace kessnar::procfs
