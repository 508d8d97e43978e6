#pragma once

// Descriptor helpers shared by the POSIX files of the platform layer.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kessnar::platform::posix {

// The C library's text for an errno value.
std::string ErrnoText(int error);

// Writes all of `text` with as few write(2) calls as the kernel allows
// (normally one), retrying after EINTR and partial writes. The error is the
// bare errno text; callers add what was written to. `written`, when given,
// gets how much went in, also on failure.
base::Status WriteAll(int fd, std::string_view text, std::size_t* written = nullptr);

// Closes `fd`, ignoring EINTR (Linux releases the descriptor anyway).
void Close(int fd);

// An owned descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) Close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A close-on-exec copy of `fd` numbered above `floor`.
base::Result<UniqueFd> DuplicateAbove(int fd, int floor);

}  // namespace kessnar::platform::posix
