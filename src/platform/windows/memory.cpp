#include <windows.h>

#include <bit>
#include <cstddef>

#include "platform/platform.hpp"
#include "platform/windows/system_library.hpp"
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

Resolved Resolve() {
  const HMODULE kernel32 = windows::LoadSystemLibrary(L"kernel32.dll");
  Resolved resolved;
  if (kernel32 == nullptr || !windows::Resolve(kernel32, "GlobalMemoryStatusEx", resolved.proc)) {
    resolved.error = ::GetLastError();
  }
  return resolved;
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
