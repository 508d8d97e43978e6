#include "platform/windows/system_library.hpp"

#include "platform/windows/win32.hpp"

namespace kessnar::platform::windows {

HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Windows 7 without the update that knows the flag: name the file in full.
  wchar_t dir[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  return ::LoadLibraryW((std::wstring(dir, length) + L"\\" + name).c_str());
}

std::string LibraryError(const char* library) {
  return std::string(library) + ": " + SystemMessage(::GetLastError());
}

}  // namespace kessnar::platform::windows
