#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

// Anything else that reaches the C runtime's streams keeps its "\n" too.
void UseBinaryStreams() {
  static const bool done = [] {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)done;
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

bool WriteToConsole(HANDLE handle, std::string_view text) {
  const std::wstring wide = windows::Widen(text);
  std::wstring_view rest(wide);
  while (!rest.empty()) {
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

Status WriteStandard(DWORD which, std::string_view name, std::string_view text) {
  UseBinaryStreams();
  // A zero-byte write on a pipe reads as end of file on the other side.
  // Redirected output gets the bytes unchanged.
  if (text.empty()) return {};
  const HANDLE handle = ::GetStdHandle(which);
  const bool written =
      IsConsole(handle) ? WriteToConsole(handle, text) : windows::WriteAll(handle, text);
  if (!written) return base::fail(windows::LastError("write " + std::string(name)));
  return {};
}

}  // namespace

Status WriteStdout(std::string_view text) {
  return WriteStandard(STD_OUTPUT_HANDLE, "/dev/stdout", text);
}

Status WriteStderr(std::string_view text) {
  return WriteStandard(STD_ERROR_HANDLE, "/dev/stderr", text);
}

bool StderrIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

}  // namespace kessnar::platform
