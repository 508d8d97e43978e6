#include "platform/files.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::LastError;
using windows::UniqueHandle;

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Opens (creating when missing) the entry itself, never what a final reparse
// point names, and refuses it when it is one: the test is made on the open
// handle, so nothing can swap the entry between test and use. Backup
// semantics let a junction (a directory) be opened and so recognised.
Result<UniqueHandle> OpenNoFollow(const std::string& path, DWORD access, const Error& linkRefusal) {
  UniqueHandle file(::CreateFileW(
      windows::Widen(path).c_str(), access, shareAll, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return base::fail(LastError("open " + path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    return base::fail(LastError("open " + path));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return base::fail(linkRefusal);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return base::fail("open " + path + ": is a directory");
  }
  return file;
}

}  // namespace

File::~File() {
  if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

Status File::Write(std::string_view text) {
  std::size_t written = 0;
  return Write(text, written);
}

Status File::Write(std::string_view text, std::size_t& written) {
  written = 0;
  if (handle_ == -1) return base::fail("write: file not open");
  if (!windows::WriteAll(AsHandle(handle_), text, &written)) return base::fail(LastError("write"));
  return {};
}

// Append-only access: every write lands at the end of the file, also when
// another handle appends at the same time.
Result<File> OpenAppendNoFollow(const std::string& path, const Error& linkRefusal) {
  auto file = OpenNoFollow(path, FILE_APPEND_DATA, linkRefusal);
  if (!file) return base::fail(file.error());
  return File(reinterpret_cast<std::intptr_t>(file->release()));
}

Status WriteFileNoFollow(const std::string& path, std::string_view content,
                         const Error& linkRefusal) {
  auto file = OpenNoFollow(path, GENERIC_WRITE, linkRefusal);
  if (!file) return base::fail(file.error());
  // Emptied only now that it is known not to be a link.
  if (!::SetEndOfFile(file->get())) return base::fail(LastError("truncate " + path));
  if (!windows::WriteAll(file->get(), content)) return base::fail(LastError("write " + path));
  return {};
}

// Without POSIX modes the new file takes the folder's permissions.
Status WriteSharedFileNoFollow(const std::string& path, std::string_view content,
                               const Error& linkRefusal) {
  return WriteFileNoFollow(path, content, linkRefusal);
}

Status RenameNoFollow(const std::string& from, const std::string& to, const Error& linkRefusal) {
  const std::wstring target = windows::Widen(to);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return base::fail(linkRefusal);
  }
  if (!::MoveFileExW(windows::Widen(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return base::fail(LastError("rename " + from + " " + to));
  }
  return {};
}

Status RefuseLink(const std::string& path, const Error& linkRefusal) {
  const DWORD attributes = ::GetFileAttributesW(windows::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return base::fail(LastError("open " + path));
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return base::fail(linkRefusal);
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueHandle file(::CreateFileW(windows::Widen(path).c_str(), GENERIC_READ, shareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return base::fail(LastError("open " + path));
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return base::fail(LastError("read " + path));
    }
    if (got == 0) return content;
    content.append(buffer, got);
  }
}

}  // namespace kessnar::platform
