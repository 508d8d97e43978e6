#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/common.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::LastError;
using windows::UniqueHandle;

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A link (any reparse point) is refused, then anything but a file on a disk:
// a folder, a pipe, a device such as NUL. The open handle decides, so
// nothing can swap the entry between test and use.
Status RefuseOpened(HANDLE file, const std::string& path, const Refusals& refusals) {
  if (::GetFileType(file) != FILE_TYPE_DISK) return base::fail(refusals.notRegular);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return base::fail(LastError("open " + path));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return base::fail(refusals.link);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return base::fail(refusals.notRegular);
  }
  return {};
}

// Opens the entry itself, never what a final reparse point names. Backup
// semantics let a junction (a directory) be opened and so recognised.
UniqueHandle OpenEntry(const std::string& path, DWORD access, DWORD disposition) {
  return UniqueHandle(::CreateFileW(
      windows::Widen(path).c_str(), access, shareAll, nullptr, disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// A pipe whose instances are all taken fails to open: it is a pipe all the
// same.
bool PipeBusy() { return ::GetLastError() == ERROR_PIPE_BUSY; }

// Opens (creating when missing) a regular file for writing.
Result<UniqueHandle> OpenNoFollow(const std::string& path, DWORD access, const Refusals& refusals) {
  UniqueHandle file = OpenEntry(path, access, OPEN_ALWAYS);
  if (!file.valid() && PipeBusy()) return base::fail(refusals.notRegular);
  if (!file.valid()) return base::fail(LastError("open " + path));
  if (auto checked = RefuseOpened(file.get(), path, refusals); !checked) {
    return base::fail(checked.error());
  }
  return file;
}

// Looks at an existing entry through a handle that reads its attributes
// only; one that cannot be opened is left to the operation that follows.
Status RefuseNonRegular(const std::string& path, const Refusals& refusals) {
  UniqueHandle entry = OpenEntry(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
  if (!entry.valid() && PipeBusy()) return base::fail(refusals.notRegular);
  if (!entry.valid()) return {};
  return RefuseOpened(entry.get(), path, refusals);
}

// Emptied only now that it is known to be a regular file.
Status Fill(HANDLE file, const std::string& path, std::string_view content) {
  if (!::SetEndOfFile(file)) return base::fail(LastError("truncate " + path));
  if (!windows::WriteAll(file, content)) return base::fail(LastError("write " + path));
  return {};
}

// Deleted when its last handle is closed.
void DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
  ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

// MoveFileEx would replace a reparse point itself: refused as when writing.
Status RenameOver(const std::string& from, const std::string& to, const Refusals& refusals) {
  if (auto checked = RefuseNonRegular(to, refusals); !checked) return checked;
  if (!::MoveFileExW(windows::Widen(from).c_str(), windows::Widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    return base::fail(LastError("rename " + from + " " + to));
  }
  return {};
}

namespace {

// Only a file on a disk is read: a pipe or a device (NUL, CON) is refused
// before any read could wait on it.
Result<UniqueHandle> OpenForReading(const std::string& path) {
  UniqueHandle file(::CreateFileW(windows::Widen(path).c_str(), GENERIC_READ, shareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() && PipeBusy()) return base::fail(NotRegularFileError(path));
  if (!file.valid()) return base::fail(LastError("open " + path));
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return base::fail(NotRegularFileError(path));
  return file;
}

// Up to `limit` bytes, fewer when the file ends first.
Result<std::string> ReadUpTo(HANDLE file, const std::string& path, std::size_t limit) {
  std::string content;
  char buffer[65536];
  while (content.size() < limit) {
    const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, limit - content.size()));
    DWORD got = 0;
    if (!::ReadFile(file, buffer, wanted, &got, nullptr)) {
      return base::fail(LastError("read " + path));
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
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
Result<File> OpenAppendNoFollow(const std::string& path, const Refusals& refusals) {
  auto file = OpenNoFollow(path, FILE_APPEND_DATA, refusals);
  if (!file) return base::fail(file.error());
  return File(reinterpret_cast<std::intptr_t>(file->release()));
}

Status WriteFileNoFollow(const std::string& path, std::string_view content,
                         const Refusals& refusals) {
  auto file = OpenNoFollow(path, GENERIC_WRITE, refusals);
  if (!file) return base::fail(file.error());
  return Fill(file->get(), path, content);
}

Status WriteNewFile(const std::string& path, std::string_view content) {
  UniqueHandle file = OpenEntry(path, GENERIC_WRITE | DELETE, CREATE_NEW);
  if (!file.valid()) return base::fail(LastError("open " + path));
  if (!windows::WriteAll(file.get(), content)) {
    const base::Error failed = LastError("write " + path);
    DeleteOnClose(file.get());
    return base::fail(failed);
  }
  return {};
}

// Without POSIX modes the new file takes the folder's permissions, whoever
// its readers are.
Status ReplaceFileNoFollow(const Replacement& replacement, std::string_view content) {
  if (auto checked = RefuseNonRegular(replacement.path, replacement.refusals); !checked) {
    return checked;
  }
  auto file =
      OpenNoFollow(replacement.temporary, GENERIC_WRITE | DELETE, replacement.temporaryRefusals);
  if (!file) return base::fail(file.error());
  if (auto filled = Fill(file->get(), replacement.temporary, content); !filled) {
    DeleteOnClose(file->get());
    return filled;
  }
  file->reset();
  auto renamed = RenameOver(replacement.temporary, replacement.path, replacement.refusals);
  if (!renamed) ::DeleteFileW(windows::Widen(replacement.temporary).c_str());
  return renamed;
}

Result<std::string> ReadFileHead(const std::string& path, std::size_t size) {
  auto file = OpenForReading(path);
  if (!file) return base::fail(file.error());
  return ReadUpTo(file->get(), path, size);
}

}  // namespace kessnar::platform
