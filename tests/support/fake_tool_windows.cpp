/*
 * Closes the standard handles, or starts a child that holds the same ones, through Win32 calls on
 * UTF-16 text.
 */
#include <windows.h>

#include <string>

#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"
#include "support/fake_tool_os.hpp"

namespace kessnar::testing {

void CloseOutput() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  ::CloseHandle(output);
  // Output and error may be one and the same handle, which must be closed only once.
  if (error != output) ::CloseHandle(error);
}

// Our standard handles came inherited, so they are inheritable: the child
// gets them as its own.
std::int64_t StartSharingOutput(const std::string& program, const std::vector<std::string>& args) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring application = platform::windows::Widen(program);
  // Not const, because CreateProcessW may write into the command line buffer.
  std::wstring commandLine =
      platform::windows::Widen(platform::windows::MakeCommandLine(program, args));
  PROCESS_INFORMATION info{};
  // TRUE turns handle inheritance on; without it the handle values in `startup` would not be valid
  // in the child.
  if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return -1;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

}  // namespace kessnar::testing
