#include "platform/files.hpp"

namespace kessnar::platform {

// Only Linux's process and device trees are read through their links.
Result<std::vector<DirLink>> ReadDirLinks(const std::string& dir, std::string_view) {
  return base::fail("liens de " + dir + ": non supporté sous Windows");
}

}  // namespace kessnar::platform
