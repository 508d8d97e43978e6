#include "platform/service.hpp"

#include <windows.h>

#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::LastError;
using windows::UniqueHandle;

Result<UniqueHandle> Copy(HANDLE handle) {
  HANDLE copy = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return base::fail(LastError("DuplicateHandle"));
  }
  return UniqueHandle(copy);
}

}  // namespace

// Windows has no hangup signal; its services are restarted instead.
void WatchHangup() {}

bool TakeHangup() { return false; }

Status RedirectStandardStreams(const File& file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle());
  auto output = Copy(handle);
  if (!output) return base::fail(output.error());
  auto error = Copy(handle);
  if (!error) return base::fail(error.error());
  const HANDLE oldOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE oldError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!::SetStdHandle(STD_OUTPUT_HANDLE, output->release()) ||
      !::SetStdHandle(STD_ERROR_HANDLE, error->release())) {
    return base::fail(LastError("SetStdHandle"));
  }
  // The service's streams were its log, inherited; they are ours to close.
  UniqueHandle droppedOutput(oldOutput);
  UniqueHandle droppedError(oldError != oldOutput ? oldError : nullptr);
  return {};
}

}  // namespace kessnar::platform
