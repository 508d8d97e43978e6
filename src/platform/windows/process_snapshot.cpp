#include "platform/process_snapshot.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/windows/system_library.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

// The documented x64 layout of the fields read here; the header names most of
// the record "Reserved".
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, ImageName) == 0x38);
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, UniqueProcessId) == 0x50);
// InheritedFromUniqueProcessId follows the id; the header calls it Reserved2.
constexpr std::size_t parentOffset = 0x58;
static_assert(offsetof(SYSTEM_PROCESS_INFORMATION, VirtualMemoryCounters) +
                  offsetof(VM_COUNTERS, WorkingSetSize) ==
              0x90);

constexpr NTSTATUS infoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
// Processes come and go between the size query and the copy; a few rounds
// always catch up.
constexpr int attempts = 8;

using QueryProc = decltype(&::NtQuerySystemInformation);

// ntdll.dll is mapped in every process.
QueryProc ResolveQuery() {
  QueryProc query = nullptr;
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr) windows::Resolve(ntdll, "NtQuerySystemInformation", query);
  return query;
}

std::vector<ProcessMemory> ReadRecords(const std::byte* data, std::size_t size) {
  std::vector<ProcessMemory> processes;
  std::size_t offset = 0;
  while (offset + sizeof(SYSTEM_PROCESS_INFORMATION) <= size) {
    const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(data + offset);
    const std::wstring_view image(record->ImageName.Buffer,
                                  record->ImageName.Length / sizeof(wchar_t));
    ULONG_PTR parent = 0;
    std::memcpy(&parent, data + offset + parentOffset, sizeof parent);
    processes.push_back({
        .pid = static_cast<std::int64_t>(reinterpret_cast<ULONG_PTR>(record->UniqueProcessId)),
        .imageName = windows::Narrow(image),
        .workingSetBytes = record->VirtualMemoryCounters.WorkingSetSize,
        .parentPid = static_cast<std::int64_t>(parent),
    });
    if (record->NextEntryOffset == 0) break;
    offset += record->NextEntryOffset;
  }
  return processes;
}

}  // namespace

base::Result<std::vector<ProcessMemory>> ProcessSnapshot() {
  static const QueryProc query = ResolveQuery();
  if (query == nullptr) return base::fail("ntdll.dll: NtQuerySystemInformation absente");
  // The size that last sufficed, so that the service's next check needs one call.
  static std::atomic<ULONG> sizeHint{256 * 1024};
  ULONG size = sizeHint;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // 8-byte units: the records hold 8-byte fields.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    ULONG needed = 0;
    const NTSTATUS status = query(SystemProcessInformation, buffer.data(), size, &needed);
    if (status == infoLengthMismatch) {
      size = std::max(needed, size) + size / 4;
      continue;
    }
    if (!NT_SUCCESS(status)) {
      return base::fail("NtQuerySystemInformation: statut " +
                        windows::HexCode(static_cast<std::uint32_t>(status)));
    }
    sizeHint = size;
    return ReadRecords(reinterpret_cast<const std::byte*>(buffer.data()), size);
  }
  return base::fail("NtQuerySystemInformation: la liste des processus change trop vite");
}

}  // namespace kessnar::platform
