/*
 * Looks the variable up with getenv and copies it, keeping unset apart from empty.
 */
#include <cstdlib>

#include "support/fake_nvml_env.hpp"

std::optional<std::string> FakeNvmlSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
