#include "platform/memory.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/system_library.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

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

Result<PhysicalMemory> ReadPhysicalMemory() {
  // Resolved on the first call; the language serialises concurrent first calls.
  static const Resolved resolved = Resolve();
  if (resolved.proc == nullptr) return base::fail(windows::SystemMessage(resolved.error));
  MEMORYSTATUSEX record{};
  record.dwLength = sizeof(record);
  if (!resolved.proc(&record)) return base::fail(windows::LastError());
  return PhysicalMemory{.totalBytes = record.ullTotalPhys, .availableBytes = record.ullAvailPhys};
}

}  // namespace kessnar::platform
