#pragma once

#include <filesystem>
#include <string>

namespace kessnar::platform {

// A UTF-8 path as the standard library's path, whatever the code page.
inline std::filesystem::path FsPath(const std::string& utf8) {
  return {std::u8string(utf8.begin(), utf8.end())};
}

}  // namespace kessnar::platform
