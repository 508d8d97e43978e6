#pragma once

// Handle ownership and error texts shared by the Win32 files of the platform.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace kessnar::platform::windows {

// The system's message for an error code, in English when the system has it,
// trailing line end removed (as Go's syscall.Errno prints it).
std::string SystemMessage(DWORD code);

// Error("<what>: <message of GetLastError()>"), or the bare message when
// `what` is empty.
base::Error LastError(std::string_view what = {});

// "0xC0000BB8": how a status code without a system message is shown
// (NTSTATUS, HRESULT, PDH status).
std::string HexCode(std::uint32_t code);

// Writes all of `text`: one WriteFile call unless the system takes less.
// False with the error in GetLastError(). `written`, when given, gets how
// much went in, also on failure.
bool WriteAll(HANDLE handle, std::string_view text, std::size_t* written = nullptr);

// An owned kernel handle, closed when dropped. Both null and
// INVALID_HANDLE_VALUE count as "no handle".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace kessnar::platform::windows
