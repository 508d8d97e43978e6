#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/windows/utf16.hpp"

namespace kessnar::platform {

namespace {

constexpr std::string_view separators = ":\\/";

Error LookPathError(std::string_view name, std::string_view cause) {
  return Error("exec: " + base::Quote(name) + ": " + std::string(cause));
}

// Lower-case, each with its leading dot; the system's defaults when unset.
std::vector<std::string> PathExtensions() {
  const std::string value = GetEnv("PATHEXT").value_or("");
  if (value.empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> extensions;
  for (std::string_view part : base::Split(value, ';')) {
    if (part.empty()) continue;
    std::string extension = base::ToLower(part);
    if (extension.front() != '.') extension = "." + extension;
    extensions.push_back(std::move(extension));
  }
  return extensions;
}

// ".exe" for "C:\dir.d\tool.exe"; empty when the last element has no dot.
std::string Extension(std::string_view file) {
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto separator = file.find_last_of(separators);
  if (separator != std::string_view::npos && separator > dot) return {};
  return base::ToLower(file.substr(dot));
}

bool IsFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A name that already has an extension of PATHEXT is only looked for as it
// is: every file probe that misses costs a directory scan under Wine (over a
// millisecond in its system32), and the program always names its tools with
// ".exe".
std::optional<std::string> FindExecutable(const std::string& file,
                                          const std::vector<std::string>& extensions) {
  const std::string extension = Extension(file);
  if (!extension.empty() && std::ranges::find(extensions, extension) != extensions.end()) {
    if (IsFile(file)) return file;
    return std::nullopt;
  }
  for (const std::string& candidate : extensions) {
    if (IsFile(file + candidate)) return file + candidate;
  }
  return std::nullopt;
}

// PATH entries split at ';' outside double quotes, the quotes then dropped.
std::vector<std::string> SplitPathList(std::string_view list) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

// "C:\dir", "C:/dir" or "\\server\share": an entry that does not depend on
// the current directory or drive.
bool IsAbsolute(std::string_view dir) {
  const auto isSlash = [](char c) { return c == '\\' || c == '/'; };
  if (dir.size() >= 3 && dir[1] == ':' && isSlash(dir[2])) return true;
  return dir.size() >= 2 && isSlash(dir[0]) && isSlash(dir[1]);
}

std::string Join(std::string_view dir, std::string_view file) {
  std::string path(dir);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path.append(file);
}

}  // namespace

// Relative PATH entries are skipped as well: like the current directory,
// they would run whatever lies where the user happens to stand.
Result<std::string> LookPath(std::string_view name) {
  const std::vector<std::string> extensions = PathExtensions();
  if (name.find_first_of(separators) != std::string_view::npos) {
    if (auto found = FindExecutable(std::string(name), extensions)) return *found;
    return base::fail(LookPathError(name, "file does not exist"));
  }
  if (!name.empty()) {
    for (const std::string& dir : SplitPathList(GetEnv("PATH").value_or(""))) {
      if (!IsAbsolute(dir)) continue;
      if (auto found = FindExecutable(Join(dir, name), extensions)) return *found;
    }
  }
  return base::fail(LookPathError(name, "executable file not found in %PATH%"));
}

}  // namespace kessnar::platform
