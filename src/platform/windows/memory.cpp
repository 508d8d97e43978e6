#include <windows.h>

#include <string>

#include "platform/memory.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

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
