/*
 * Points the process's standard output and error at a given file, tells whether standard output is
 * the file at a path, and writes text to it. Nothing is cached between calls: each asks for the
 * current standard handles again, so checks and writes after a redirect see the new file.
 */
#include "platform/service.hpp"

#include <windows.h>

#include "platform/console.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::LastError;
using windows::UniqueHandle;

Result<UniqueHandle> Copy(HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return base::fail(LastError("DuplicateHandle"));
  }
  return UniqueHandle(copy);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  // The mode itself is not used: the query succeeds only on a console handle, and that is the
  // test.
  return ::GetConsoleMode(handle, &mode) != 0;
}

// The entry itself, a reparse point included, only to be looked at.
Result<BY_HANDLE_FILE_INFORMATION> EntryInformation(const std::string& path) {
  UniqueHandle entry(
      ::CreateFileW(windows::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) return base::fail(LastError("open " + path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(entry.get(), &info)) return base::fail(LastError(path));
  return info;
}

}  // namespace

// Windows has no hangup signal; its services are restarted instead.
void WatchHangup() {}

bool TakeHangup() { return false; }

Status RedirectStandardStreams(const File& file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle());
  // Each stream gets its own duplicate, so closing one leaves the other and the caller's file
  // open. Both exist before either stream is switched, so a failed copy changes nothing.
  auto output = Copy(handle);
  if (!output) return base::fail(output.error());
  auto error = Copy(handle);
  if (!error) return base::fail(error.error());
  // Fetched before the switch, which overwrites the only place they are looked up.
  const HANDLE oldOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE oldError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!::SetStdHandle(STD_OUTPUT_HANDLE, output->release()) ||
      !::SetStdHandle(STD_ERROR_HANDLE, error->release())) {
    return base::fail(LastError("SetStdHandle"));
  }
  // The service's streams were its log, inherited; they are ours to close.
  UniqueHandle droppedOutput(oldOutput);
  // Output and error may share one handle, which must be closed only once.
  UniqueHandle droppedError(oldError != oldOutput ? oldError : nullptr);
  return {};
}

bool StandardOutputIsFile(const std::string& path) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION ours{};
  if (::GetFileType(output) != FILE_TYPE_DISK || !::GetFileInformationByHandle(output, &ours)) {
    return false;
  }
  auto entry = EntryInformation(path);
  // Volume serial and both index halves identify the file, so a hard link under another name
  // matches, while a symbolic link to it does not. A path that cannot be opened counts as no
  // match.
  return entry && entry->dwVolumeSerialNumber == ours.dwVolumeSerialNumber &&
         entry->nFileIndexHigh == ours.nFileIndexHigh && entry->nFileIndexLow == ours.nFileIndexLow;
}

// A console takes UTF-16 whole or not at all; a file or a pipe the bytes.
Status WriteStandardOutput(std::string_view text, std::size_t& written) {
  written = 0;
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (IsConsole(output)) {
    auto status = WriteStdout(text);
    if (status) written = text.size();
    return status;
  }
  if (text.empty()) return {};
  if (!windows::WriteAll(output, text, &written)) {
    return base::fail(LastError("write /dev/stdout"));
  }
  return {};
}

}  // namespace kessnar::platform
