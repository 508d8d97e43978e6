/*
 * Holds the File move assignment, the error texts and the capped whole-file read, which builds on
 * ReadFileHead.
 */
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "platform/common.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace kessnar::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // `dropped` takes over the old handle and closes it at the end of this block, when handle_
    // already has the new one. `other` is left at -1, so the handle has one owner.
    File dropped(std::exchange(handle_, std::exchange(other.handle_, -1)));
  }
  return *this;
}

base::Error TimeoutError(std::chrono::milliseconds timeout) {
  return base::Error("délai dépassé (" + base::DurationText(timeout) + ")");
}

base::Error OutputLimitError() {
  return base::Error("sortie trop volumineuse (plus de " +
                     std::to_string(maxToolOutput / (1024 * 1024)) + " Mio)");
}

base::Error HeldOpenError() {
  return base::Error("sortie gardée ouverte par un processus lancé par l'outil");
}

base::Error NotRegularFileError(const std::string& path) {
  return base::Error("open " + path + ": pas un fichier ordinaire");
}

namespace {

base::Error FileTooLargeError(const std::string& path) {
  return base::Error("read " + path + ": fichier trop volumineux (plus de " +
                     std::to_string(maxReadSize / (1024 * 1024)) + " Mio)");
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  // One byte more than allowed tells a file that is too large; the kernel's
  // files show a size of 0, so the size alone cannot.
  auto content = ReadFileHead(path, maxReadSize + 1);
  // With the limit at 1048576 bytes, a file of exactly that size passes, while one that yields
  // 1048577 fails and its content is dropped.
  if (content && content->size() > maxReadSize) return base::fail(FileTooLargeError(path));
  return content;
}

}  // namespace kessnar::platform
