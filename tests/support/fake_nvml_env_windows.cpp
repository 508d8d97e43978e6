#include <windows.h>

#include "support/fake_nvml_env.hpp"

// In the ANSI code page, as the file streams take their paths.
std::optional<std::string> FakeNvmlSetting(const char* name) {
  std::string value(MAX_PATH, '\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}
