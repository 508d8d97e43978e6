#pragma once

// Processes: this one, running a tool, starting a detached child, looking one up.
// posix/ and windows/ implement it; everything above src/platform is portable.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/files.hpp"

namespace kessnar::platform {

using base::Error;
using base::Result;
using base::Status;

// The program name and its arguments as UTF-8 (on Windows read from the wide
// command line).
std::vector<std::string> Arguments(int argc, char** argv);

std::int64_t OwnPid();
// Full path of the running executable, as the OS reports it.
Result<std::string> ExecutablePath();

// Looks `name` up like Go's exec.LookPath: a name holding a separator is taken
// as it is; otherwise each PATH entry in order (on Windows with each PATHEXT
// extension unless the name already has one). Never the current directory first.
Result<std::string> LookPath(std::string_view name);

struct Command {
  std::string name;               // looked up with LookPath
  std::vector<std::string> args;  // without the program name
  bool background = false;        // no window of its own (a Windows console would flash up)
  bool mergeStderr = false;       // capture stderr with stdout, in order; else stderr -> null
  // The child's whole environment, "NAME=value"; empty, it inherits ours.
  std::vector<std::string> environment{};
  // Past this the child is killed and the run fails with "délai dépassé (Ns)";
  // zero means no limit.
  std::chrono::milliseconds timeout{0};
};

// Captured output past which a tool is killed and its run fails: far more
// than any probe prints (the parsers stop at 64 KiB lines).
inline constexpr std::size_t maxToolOutput = 4 * 1024 * 1024;

struct Completed {
  std::string output;  // what was captured, also when the run failed
  Status status;       // start failure, "exit status N", or the time-out
};

// Starts the tool with an empty standard input, captures its output and waits
// for it. The child inherits the environment and working directory and no
// handle or descriptor except its three standard streams. The tool runs with
// whatever it starts (a process group on POSIX, a job on Windows), and that
// whole tree is ended when the run is over: nothing it started outlives it.
// Fails when the tool is killed by a signal, writes more than maxToolOutput,
// or ends while something it started still holds its output open.
Completed Run(const Command& command);

// A pipe by which a detached child tells its launcher how its start went.
// The child inherits the write end and finds it by `childNumber`, which the
// launcher passes on in the child's environment.
struct ReadyPipe {
  File read;                // the launcher's end
  File write;               // the child's end, given as DetachedCommand::ready
  std::string childNumber;  // the write end's descriptor or handle number in the child
};
Result<ReadyPipe> OpenReadyPipe();

struct DetachedCommand {
  std::string executable;                // full path
  std::vector<std::string> args;         // without the program name
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value"
  const File* output = nullptr;          // the child's stdout and stderr; stdin is the null device
  // POSIX: setsid, so the terminal's signals do not reach it. Windows: it
  // leaves the launcher's job where the job allows it.
  bool newSession = false;
  // The write end of a ReadyPipe, inherited as its childNumber; nothing else
  // beyond the standard streams reaches the child.
  const File* ready = nullptr;
};
// Starts the child without waiting for it; returns its process id.
Result<std::int64_t> StartDetached(const DetachedCommand& command);

// What came through a pipe: all of it once every writer has closed its end
// (`closed`), else what came within the time limit.
struct PipeText {
  std::string text;
  bool closed = false;
};
// Reads `pipe` until its writers have all closed it or `limit` has passed;
// text beyond 64 KiB is dropped.
PipeText ReadUntilClosed(const File& pipe, std::chrono::milliseconds limit);

// The child's side: the ready pipe named by `number` (as the launcher passed
// it), from now on kept from the processes this one starts. Fails for a
// number that names no pipe or one of the standard streams.
Result<File> AdoptReadyPipe(std::string_view number);

// Whether a process with this id exists now.
bool ProcessExists(std::int64_t pid);
// The file name (no folder) of the process's executable.
Result<std::string> ProcessExecutableName(std::int64_t pid);
// The name a process shows every user, as nvidia-smi lists it: on Linux its
// first argument (/proc/<pid>/cmdline), on Windows its executable's full path.
Result<std::string> ProcessCommandName(std::int64_t pid);

}  // namespace kessnar::platform
