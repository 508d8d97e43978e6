#include <windows.h>

#include <bit>
#include <cstddef>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

static_assert(sizeof(MemoryStatusEx) == sizeof(MEMORYSTATUSEX));
static_assert(offsetof(MemoryStatusEx, Length) == offsetof(MEMORYSTATUSEX, dwLength));
static_assert(offsetof(MemoryStatusEx, MemoryLoad) == offsetof(MEMORYSTATUSEX, dwMemoryLoad));
static_assert(offsetof(MemoryStatusEx, TotalPhys) == offsetof(MEMORYSTATUSEX, ullTotalPhys));
static_assert(offsetof(MemoryStatusEx, AvailPhys) == offsetof(MEMORYSTATUSEX, ullAvailPhys));
static_assert(offsetof(MemoryStatusEx, TotalPageFile) ==
              offsetof(MEMORYSTATUSEX, ullTotalPageFile));
static_assert(offsetof(MemoryStatusEx, AvailPageFile) ==
              offsetof(MEMORYSTATUSEX, ullAvailPageFile));
static_assert(offsetof(MemoryStatusEx, TotalVirtual) == offsetof(MEMORYSTATUSEX, ullTotalVirtual));
static_assert(offsetof(MemoryStatusEx, AvailVirtual) == offsetof(MEMORYSTATUSEX, ullAvailVirtual));
static_assert(offsetof(MemoryStatusEx, AvailExtendedVirtual) ==
              offsetof(MEMORYSTATUSEX, ullAvailExtendedVirtual));

using GlobalMemoryStatusExProc = BOOL(WINAPI*)(LPMEMORYSTATUSEX);

struct Resolved {
  GlobalMemoryStatusExProc proc = nullptr;
  DWORD error = ERROR_SUCCESS;
};

// From the system directory only, never from the current or the program's
// directory, where a planted kernel32.dll could lie.
HMODULE LoadKernel32() {
  HMODULE module = ::LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Windows 7 without the update that knows the flag: name the file in full.
  wchar_t dir[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  return ::LoadLibraryW((std::wstring(dir, length) + L"\\kernel32.dll").c_str());
}

Resolved Resolve() {
  const HMODULE kernel32 = LoadKernel32();
  if (kernel32 == nullptr) return {.error = ::GetLastError()};
  const FARPROC proc = ::GetProcAddress(kernel32, "GlobalMemoryStatusEx");
  if (proc == nullptr) return {.error = ::GetLastError()};
  // Through void(*)() so the compiler accepts the change of signature.
  return {.proc = reinterpret_cast<GlobalMemoryStatusExProc>(reinterpret_cast<void (*)()>(proc))};
}

}  // namespace

Status GlobalMemoryStatusEx(MemoryStatusEx& status) {
  // Resolved on the first call; the language serialises concurrent first calls.
  static const Resolved resolved = Resolve();
  if (resolved.proc == nullptr) return base::fail(windows::SystemMessage(resolved.error));
  status.Length = sizeof(MemoryStatusEx);
  auto record = std::bit_cast<MEMORYSTATUSEX>(status);
  if (!resolved.proc(&record)) return base::fail(windows::LastError());
  status = std::bit_cast<MemoryStatusEx>(record);
  return {};
}

}  // namespace kessnar::platform
