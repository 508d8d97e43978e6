#include "platform/library.hpp"

#include <windows.h>

#include "platform/environment.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

Library::Function Library::Find(const std::string& name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<Function>(::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

void Library::Close() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

// A bare name is looked for in the system folder alone: a planted copy in the
// current or the program's folder is never picked up. A full path may bring
// its dependencies from its own folder.
base::Result<Library> OpenLibrary(const std::string& name) {
  const bool isPath = name.find_first_of("\\/") != std::string::npos;
  const DWORD flags = isPath ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                             : LOAD_LIBRARY_SEARCH_SYSTEM32;
  HMODULE module = ::LoadLibraryExW(windows::Widen(name).c_str(), nullptr, flags);
  if (module == nullptr) return base::fail(windows::LastError(name));
  return Library(module);
}

// The driver puts nvml.dll in the system folder; older drivers only under
// Program Files.
std::vector<std::string> NvidiaManagementLibraryCandidates() {
  std::vector<std::string> candidates{"nvml.dll"};
  if (const auto programFiles = GetEnv("ProgramFiles"); programFiles && !programFiles->empty()) {
    candidates.push_back(*programFiles + "\\NVIDIA Corporation\\NVSMI\\nvml.dll");
  }
  return candidates;
}

}  // namespace kessnar::platform
