#pragma once

// Process creation shared by Run and StartDetached.

#include <windows.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform::windows {

struct ChildLaunch {
  std::string application;  // full path; never searched for again
  std::string commandLine;
  // "NAME=value\0...\0\0" in UTF-16, or null to inherit ours.
  const std::wstring* environment = nullptr;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  // One more handle the child inherits as it is, under the same value (the
  // child is told that value); null for none.
  HANDLE passed = nullptr;
  DWORD creationFlags = 0;
  bool hideWindow = false;
  // When set, the child is put in this job before it runs any code, so that
  // whatever it starts is in the job too.
  HANDLE job = nullptr;
  // The child leaves the job we are in, when that job allows it (as setsid
  // leaves the process group on POSIX); otherwise it stays in it.
  bool leaveJob = false;
};

struct Child {
  UniqueHandle process;
  DWORD pid = 0;
};

// Starts the child with exactly its three standard handles inherited (and
// `passed`): they are in the handle list, the standard ones as inheritable
// copies, so no other handle of ours reaches it. Fails with "fork/exec PATH: <system message>".
base::Result<Child> StartChild(const ChildLaunch& launch);

// "NAME=value\0" per entry, in the order given, and the closing "\0".
std::wstring EnvironmentBlock(const std::vector<std::string>& entries);

// The null device, for reading and writing, not inheritable.
base::Result<UniqueHandle> OpenNullDevice();

}  // namespace kessnar::platform::windows
