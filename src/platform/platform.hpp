#pragma once

// The only door to the operating system. Everything above this folder is
// portable; posix/ and windows/ implement these declarations.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace kessnar::platform {

using base::Error;
using base::Result;
using base::Status;

// ---- Process facts and environment -------------------------------------

// The program name and its arguments as UTF-8 (on Windows read from the wide
// command line).
std::vector<std::string> Arguments(int argc, char** argv);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> GetEnv(std::string_view name);
// The whole environment, "NAME=value" entries in the OS's order.
std::vector<std::string> Environment();
// Sets a variable of this process's environment, or removes it when `value`
// is nothing; children started afterwards inherit the change.
Status SetEnv(std::string_view name, std::optional<std::string_view> value);

std::int64_t OwnPid();
// Full path of the running executable, as the OS reports it.
Result<std::string> ExecutablePath();
// The current user's temporary directory, without a trailing separator
// unless it is a bare root ("C:\").
std::string TempDir();

// ---- Clock --------------------------------------------------------------

base::WallTime WallNow();
// Local broken-down time from the OS's own time-zone rules.
base::LocalTime ToLocal(base::WallTime t);

// ---- Console --------------------------------------------------------------

// Writes `text` (UTF-8, line ends untranslated) to standard output or error in
// one write; on a Windows console it is shown as UTF-16. Fails only when the
// write fails.
Status WriteStdout(std::string_view text);
Status WriteStderr(std::string_view text);

// ---- Running a tool -------------------------------------------------------

// Looks `name` up like Go's exec.LookPath: a name holding a separator is taken
// as it is; otherwise each PATH entry in order (on Windows with each PATHEXT
// extension unless the name already has one). Never the current directory first.
Result<std::string> LookPath(std::string_view name);

struct Command {
  std::string name;                 // looked up with LookPath
  std::vector<std::string> args;    // without the program name
  bool hideWindow = false;          // Windows: STARTF_USESHOWWINDOW + SW_HIDE
  std::uint32_t creationFlags = 0;  // Windows process-creation flags
  bool mergeStderr = false;         // capture stderr with stdout, in order; else stderr -> null
  // Past this the child is killed and the run fails with "délai dépassé (Ns)";
  // zero means no limit.
  std::chrono::milliseconds timeout{0};
};

struct Completed {
  std::string output;  // what was captured, also when the run failed
  Status status;       // start failure, "exit status N", or the time-out
};

// Starts the tool with an empty standard input, captures its output and waits
// for it. The child inherits the environment and working directory and no
// handle or descriptor except its three standard streams.
Completed Run(const Command& command);

// ---- Files ----------------------------------------------------------------

// An open file, closed when dropped.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // One write of the whole text.
  Status Write(std::string_view text);
  std::intptr_t handle() const { return handle_; }
  bool valid() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // fd on POSIX, HANDLE on Windows
};

// Opens for appending, creating the file with mode 0600. A final symbolic
// link (on Windows any reparse point, junctions included) is refused without
// being followed: the error then is the `linkRefusal` given.
Result<File> OpenAppendNoFollow(const std::string& path, const Error& linkRefusal);
// Writes `content` as the whole file (created or truncated, mode 0600), with
// the same refusal of a final link.
Status WriteFileNoFollow(const std::string& path, std::string_view content,
                         const Error& linkRefusal);
// Reads a whole file (following links).
Result<std::string> ReadFile(const std::string& path);

// ---- Processes ------------------------------------------------------------

struct DetachedCommand {
  std::string executable;                // full path
  std::vector<std::string> args;         // without the program name
  std::vector<std::string> environment;  // the child's whole environment, "NAME=value"
  const File* output = nullptr;          // the child's stdout and stderr; stdin is the null device
  bool newSession = false;               // POSIX: setsid, so the terminal's signals do not reach it
};
// Starts the child without waiting for it; returns its process id.
Result<std::int64_t> StartDetached(const DetachedCommand& command);

// Whether a process with this id exists now.
bool ProcessExists(std::int64_t pid);
// The file name (no folder) of the process's executable.
Result<std::string> ProcessExecutableName(std::int64_t pid);
// The name a process shows every user, as nvidia-smi lists it: on Linux its
// first argument (/proc/<pid>/cmdline), on Windows its executable's full path.
Result<std::string> ProcessCommandName(std::int64_t pid);

// ---- Memory ---------------------------------------------------------------

// The size of a memory page in bytes.
std::int64_t PageSize();

// The extended memory-status record, laid out as the system call takes it.
struct MemoryStatusEx {
  std::uint32_t Length;
  std::uint32_t MemoryLoad;
  std::uint64_t TotalPhys;
  std::uint64_t AvailPhys;
  std::uint64_t TotalPageFile;
  std::uint64_t AvailPageFile;
  std::uint64_t TotalVirtual;
  std::uint64_t AvailVirtual;
  std::uint64_t AvailExtendedVirtual;
};
static_assert(sizeof(MemoryStatusEx) == 64);
static_assert(offsetof(MemoryStatusEx, TotalPhys) == 8);
static_assert(offsetof(MemoryStatusEx, AvailPhys) == 16);
static_assert(offsetof(MemoryStatusEx, AvailExtendedVirtual) == 56);

// Windows: GlobalMemoryStatusEx through kernel32.dll loaded from the system
// directory on first use; the error is the system's message text. POSIX: the
// same record filled from the kernel's figures.
Status GlobalMemoryStatusEx(MemoryStatusEx& status);

}  // namespace kessnar::platform
