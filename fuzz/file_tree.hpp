#pragma once

// A private tree of files for one fuzz process, rewritten from each input and
// removed at exit; in memory when /dev/shm exists, since rewriting files on a
// journaled disk costs most of a run.

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace kessnar::fuzz {

class FileTree {
 public:
  // Holds the folders of `files` (paths under the root) from the start.
  FileTree(const std::string& name, std::span<const char* const> files)
      : root_(Parent() / (name + "-" + std::to_string(platform::OwnPid()))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    for (const char* file : files)
      std::filesystem::create_directories((root_ / file).parent_path());
  }
  ~FileTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Writes one of the files with `content`; nothing removes it.
  void Put(const char* file, const std::string* content) const {
    const std::filesystem::path path = root_ / file;
    if (content == nullptr) {
      std::filesystem::remove(path);
      return;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *content;
  }

 private:
  static std::filesystem::path Parent() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return platform::TempDir();
  }

  std::filesystem::path root_;
};

}  // namespace kessnar::fuzz
