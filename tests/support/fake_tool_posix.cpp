/*
 * Closes the process's output descriptors, or starts a child that shares them, with plain POSIX
 * calls.
 */
#include <spawn.h>
#include <unistd.h>

#include "support/fake_tool_os.hpp"

extern char** environ;

namespace kessnar::testing {

void CloseOutput() {
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
}

std::int64_t StartSharingOutput(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // No file actions are passed, so the child inherits descriptors 1 and 2 as they are.
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace kessnar::testing
