#include "platform/console.hpp"

#include <unistd.h>

#include <string>

#include "platform/posix/fd.hpp"

namespace kessnar::platform {

namespace {

// A closed pipe on the console ends the program through SIGPIPE, as for any
// Unix filter (and for Go programs on descriptors 1 and 2).
Status WriteConsole(int fd, std::string_view name, std::string_view text) {
  if (auto written = posix::WriteAll(fd, text); !written) {
    return base::fail(Error::Wrap("write " + std::string(name) + ": ", written.error()));
  }
  return {};
}

}  // namespace

Status WriteStdout(std::string_view text) {
  return WriteConsole(STDOUT_FILENO, "/dev/stdout", text);
}

Status WriteStderr(std::string_view text) {
  return WriteConsole(STDERR_FILENO, "/dev/stderr", text);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kessnar::platform
