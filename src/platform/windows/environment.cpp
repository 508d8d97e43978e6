/*
 * Gives the rest of the program a UTF-8 view of process facts that Win32 keeps in UTF-16:
 * arguments, environment variables, own path, temporary folder and computer name. Names and values
 * pass through Widen on the way in and Narrow on the way out. Where a length is not known
 * beforehand, the call is repeated with a larger buffer until the result fits. The functions share
 * no state of their own; the variables live in the process environment block.
 */
#include <windows.h>
// shellapi.h needs the definitions of windows.h first.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

using windows::Narrow;
using windows::Widen;

// The narrow argv of the C runtime is in the ANSI code page; the wide command
// line is the real one.
std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  // Narrow makes a string of its own from each argument, so the array can be freed as a single
  // block afterwards.
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

namespace {

// "=C:" style entries exist, but no name we look up or set holds '=' or NUL.
bool IsVariableName(std::string_view name) {
  // The explicit length 2 keeps the NUL in the search set; built from the bare literal, the view
  // would end after "=".
  return !name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  if (!IsVariableName(name)) return std::nullopt;
  const std::wstring wideName = Widen(name);
  std::wstring value(128, L'\0');
  for (;;) {
    // A zero result is both "not set" and "set but empty"; only the error code tells.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // On success the length excludes the terminator, so it is below the buffer size; a set but
    // empty variable gives 0 and an empty string. Otherwise it is the size needed with the
    // terminator: a 200-character value returns 201, and the next round fits unless the variable
    // grew meanwhile.
    if (length < value.size()) {
      value.resize(length);
      return Narrow(value);
    }
    value.resize(length);
  }
}

std::vector<std::string> Environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // The block is a run of NUL-terminated strings closed by an empty one. For "A=1" the step is 3 +
  // 1, onto the next entry.
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(Narrow(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

Status SetEnv(std::string_view name, std::optional<std::string_view> value) {
  const std::string what = "setenv " + std::string(name);
  // Win32 reads up to the first NUL, so a value holding one would be stored cut short; it is
  // refused instead.
  if (!IsVariableName(name) || (value && value->find('\0') != std::string_view::npos)) {
    return base::fail(what + ": " + windows::SystemMessage(ERROR_INVALID_PARAMETER));
  }
  const std::wstring wideValue = value ? Widen(*value) : std::wstring();
  // A null value deletes the variable, while an empty string is passed as a real pointer. Deleting
  // a variable that does not exist counts as success.
  if (!::SetEnvironmentVariableW(Widen(name).c_str(), value ? wideValue.c_str() : nullptr) &&
      (value || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)) {
    return base::fail(windows::LastError(what));
  }
  return {};
}

std::int64_t OwnPid() { return ::GetCurrentProcessId(); }

Result<std::string> ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return base::fail(windows::LastError("GetModuleFileName"));
    // A full buffer means the path was cut short.
    if (length < path.size()) {
      path.resize(length);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

std::string TempDir() {
  std::wstring path(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  if (length > path.size()) {
    path.resize(length);
    length = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
  }
  // A failed call returns 0 and so yields an empty string.
  path.resize(length <= path.size() ? length : 0);
  // "C:\" keeps its backslash, since "C:" alone means the current folder of that drive; "C:\Temp\"
  // becomes "C:\Temp".
  const bool bareRoot = path.size() == 3 && path[1] == L':' && path[2] == L'\\';
  if (!bareRoot && !path.empty() && path.back() == L'\\') path.pop_back();
  return Narrow(path);
}

Result<std::string> HostName() {
  std::wstring name(MAX_COMPUTERNAME_LENGTH + 1, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  if (::GetComputerNameW(name.data(), &size) == 0) {
    return base::fail(windows::LastError("GetComputerName"));
  }
  // On success size has been rewritten to the character count without the terminator.
  name.resize(size);
  return Narrow(name);
}

}  // namespace kessnar::platform
