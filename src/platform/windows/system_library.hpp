#pragma once

// Functions of system DLLs looked up when first needed, so that a DLL some
// Windows editions lack only fails the measurement that needs it, and the
// program does not pay for loading it at every start.

#include <windows.h>

#include <string>

namespace kessnar::platform::windows {

// Loads `name` from the system directory, never from the program's or the
// current folder, where a planted copy could lie. Null with the error in
// GetLastError().
HMODULE LoadSystemLibrary(const wchar_t* name);

// Sets `function` to the export `name` of `module`; false when it has none.
template <class F>
bool Resolve(HMODULE module, const char* name, F& function) {
  const FARPROC proc = ::GetProcAddress(module, name);
  // Through void(*)() so the compiler accepts the change of signature.
  function = reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc));
  return function != nullptr;
}

// "pdh.dll: <system message>" after a failed LoadSystemLibrary or Resolve.
std::string LibraryError(const char* library);

}  // namespace kessnar::platform::windows
