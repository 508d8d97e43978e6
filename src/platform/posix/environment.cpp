/*
 * Answers questions about the process and its machine from libc calls, the environ array and
 * /proc/self/exe. The environment functions work on the live process state, so a SetEnv shows in
 * later GetEnv, TempDir and ToLocal calls.
 */
#include "platform/environment.hpp"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/posix/fd.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace kessnar::platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> GetEnv(std::string_view name) {
  // The view may lack a terminating zero, which getenv needs, hence the temporary string.
  const char* value = ::getenv(std::string(name).c_str());
  // A variable set to an empty value is not null and comes back as an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  // The array ends with a null pointer; environ itself can be null too, after clearenv for
  // instance.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

Status SetEnv(std::string_view name, std::optional<std::string_view> value) {
  const std::string key(name);
  const int result =
      value ? ::setenv(key.c_str(), std::string(*value).c_str(), 1) : ::unsetenv(key.c_str());
  if (result != 0) return base::fail("setenv " + key + ": " + posix::ErrnoText(errno));
  return {};
}

std::int64_t OwnPid() { return ::getpid(); }

Result<std::string> ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length < 0) {
    return base::fail("readlink /proc/self/exe: " + posix::ErrnoText(errno));
  }
  // readlink adds no terminating zero, so its return value is the only sign of where the path
  // ends.
  path.resize(static_cast<std::size_t>(length));
  return path;
}

// As Go's os.TempDir: $TMPDIR when set and not empty, else /tmp.
std::string TempDir() {
  std::string dir = GetEnv("TMPDIR").value_or("");
  // Only trailing slashes are cut, and the first character stays: "/var/tmp//" gives "/var/tmp"
  // and "//" gives "/".
  if (dir.empty()) return "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

base::WallTime WallNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

base::LocalTime ToLocal(base::WallTime t) {
  // floor rounds down also before 1970: -0.5 s becomes -1, where a plain cast would give 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const time_t clock = static_cast<time_t>(seconds.time_since_epoch().count());
  // localtime_r alone keeps the zone it first read; tzset follows a changed TZ.
  ::tzset();
  struct tm parts {};
  ::localtime_r(&clock, &parts);
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2.
  return base::LocalTime{.year = parts.tm_year + 1900,
                         .month = parts.tm_mon + 1,
                         .day = parts.tm_mday,
                         .hour = parts.tm_hour,
                         .minute = parts.tm_min,
                         .second = parts.tm_sec};
}

Result<std::string> HostName() {
  std::array<char, 256> name{};
  // The last byte is kept out of the call and stays zero, so the text ends even when the name
  // fills the rest.
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    return base::fail("gethostname: " + posix::ErrnoText(errno));
  }
  return std::string(name.data());
}

}  // namespace kessnar::platform
