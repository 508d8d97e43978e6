#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/common.hpp"
#include "platform/environment.hpp"
#include "platform/posix/fd.hpp"

extern char** environ;

namespace kessnar::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The ready pipe's number in a detached child: the first after the standard streams.
constexpr int readyChildFd = 3;
// More than a child ever says through its ready pipe.
constexpr std::size_t maxReadyText = 64 * 1024;

// How long we still wait for a killed child: one stuck in the kernel must not
// hold the caller forever.
constexpr milliseconds afterKillBound{5000};

// ---- Looking a tool up --------------------------------------------------

Status CheckExecutable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return base::fail("stat " + path + ": " + posix::ErrnoText(errno));
  }
  if (S_ISDIR(info.st_mode)) return base::fail(posix::ErrnoText(EISDIR));
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    return base::fail(posix::ErrnoText(errno));
  }
  return {};
}

Error LookPathError(std::string_view name, std::string_view cause) {
  return Error("exec: " + base::Quote(name) + ": " + std::string(cause));
}

// ---- Spawning ------------------------------------------------------------

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  void Dup(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
  // Everything from `first` on is closed in the child, also descriptors we
  // inherited without close-on-exec.
  void CloseFrom(int first) { ::posix_spawn_file_actions_addclosefrom_np(&actions_, first); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  // The child starts with no blocked signals and SIGPIPE at its default,
  // whatever this process does with them.
  explicit SpawnAttributes(short extraFlags) {
    ::posix_spawnattr_init(&attributes_);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (extraFlags & POSIX_SPAWN_SETPGROUP) ::posix_spawnattr_setpgroup(&attributes_, 0);
    ::posix_spawnattr_setflags(
        &attributes_,
        static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A null-terminated char* array over strings that outlive it.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// The descriptor moved above the standard streams (close-on-exec kept): a
// source numbered 0-2 could be overwritten by an earlier dup2 in the child.
Result<posix::UniqueFd> AboveStandard(posix::UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  return posix::DuplicateAbove(fd.get(), STDERR_FILENO);
}

Result<posix::UniqueFd> OpenNull(int flags) {
  for (;;) {
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd >= 0) return AboveStandard(posix::UniqueFd(fd));
    if (errno != EINTR) return base::fail("open /dev/null: " + posix::ErrnoText(errno));
  }
}

struct Pipe {
  posix::UniqueFd read, write;
};

Result<Pipe> OpenPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return base::fail("pipe: " + posix::ErrnoText(errno));
  posix::UniqueFd read(ends[0]), write(ends[1]);
  auto readEnd = AboveStandard(std::move(read));
  if (!readEnd) return base::fail(readEnd.error());
  auto writeEnd = AboveStandard(std::move(write));
  if (!writeEnd) return base::fail(writeEnd.error());
  return Pipe{.read = std::move(*readEnd), .write = std::move(*writeEnd)};
}

Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv,
                    char* const* envp, const SpawnActions& actions,
                    const SpawnAttributes& attributes) {
  std::vector<char*> args = CStrings(argv);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), args.data(), envp);
  if (error != 0) return base::fail("fork/exec " + path + ": " + posix::ErrnoText(error));
  return pid;
}

// ---- Waiting -------------------------------------------------------------

std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  std::string text = "signal: " + base::ToLower(::strsignal(WTERMSIG(status)));
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

Status StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return {};
  return base::fail(WaitStatusText(waitStatus));
}

// The child's wait status, or nothing if it is still running.
std::optional<int> TryReap(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno == EINTR) continue;
    // 0: still running. ECHILD: someone else reaped it; treat as gone and fine.
    if (got < 0) return 0;
    return std::nullopt;
  }
}

// Polls for the child's end until `deadline`, sleeping a little longer each time.
std::optional<int> ReapUntil(pid_t pid, Clock::time_point deadline) {
  milliseconds pause{1};
  for (;;) {
    if (auto status = TryReap(pid)) return status;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, milliseconds{50});
  }
}

// Whether the child has ended, without reaping it: unreaped, its pid and so
// its process group id cannot be taken by another process.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid;
    }
    // ECHILD: reaped elsewhere, so gone.
    if (errno != EINTR) return true;
  }
}

void KillGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

enum class Chunk { data, end, none, tooLarge };

// One read of what the pipe holds, waiting for it at most `wait`.
Chunk ReadChunk(int fd, std::string& output, milliseconds wait) {
  pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR ? Chunk::none : Chunk::end;
  if (ready == 0) return Chunk::none;
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0) return errno == EINTR || errno == EAGAIN ? Chunk::none : Chunk::end;
  if (got == 0) return Chunk::end;
  output.append(buffer, static_cast<std::size_t>(got));
  if (output.size() > maxToolOutput) {
    output.resize(maxToolOutput);
    return Chunk::tooLarge;
  }
  return Chunk::data;
}

// What the pipe still holds, without waiting: whether it reached its end.
Chunk Drain(int fd, std::string& output) {
  for (;;) {
    const Chunk chunk = ReadChunk(fd, output, milliseconds{0});
    if (chunk != Chunk::data) return chunk;
  }
}

// Reads until end of file or `deadline`, for what a killed child left.
void ReadUntil(int fd, std::string& output, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    const Chunk chunk = ReadChunk(fd, output, std::min(left, milliseconds{1 << 30}));
    if (chunk == Chunk::end || chunk == Chunk::tooLarge) return;
  }
}

enum class Watched { ended, timedOut, tooLarge, heldOpen };

// Reads the child's output until the child has ended and its output is
// closed, or until the deadline. The child's end is looked for between reads,
// a little less often the longer it runs: nothing wakes us when it ends while
// something it started keeps the pipe open.
Watched Watch(pid_t pid, int fd, std::string& output, std::optional<Clock::time_point> deadline) {
  bool open = true;
  milliseconds pause{1};
  for (;;) {
    if (HasEnded(pid)) {
      // Its own writes are all in the pipe by now: what is left must come at once.
      if (!open) return Watched::ended;
      const Chunk last = Drain(fd, output);
      if (last == Chunk::tooLarge) return Watched::tooLarge;
      return last == Chunk::end ? Watched::ended : Watched::heldOpen;
    }
    milliseconds wait = pause;
    if (deadline) {
      const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return Watched::timedOut;
      wait = std::min(wait, left);
    }
    pause = std::min(pause * 2, milliseconds{50});
    if (!open) {
      std::this_thread::sleep_for(wait);
      continue;
    }
    const Chunk chunk = ReadChunk(fd, output, wait);
    if (chunk == Chunk::tooLarge) return Watched::tooLarge;
    if (chunk == Chunk::end) open = false;
    // Output flowing or just closed: its end may be near.
    if (chunk != Chunk::none) pause = milliseconds{1};
  }
}

// Reads the child's output and waits for it, within the time limit if any.
// Whatever the child started is killed with it at the end, also after a
// clean run: nothing outlives the run.
Completed Collect(pid_t pid, int pipeRead, milliseconds timeout) {
  Completed done;
  std::optional<Clock::time_point> deadline;
  if (timeout.count() > 0) deadline = Clock::now() + timeout;
  const Watched watched = Watch(pid, pipeRead, done.output, deadline);
  KillGroup(pid);
  const auto giveUp = Clock::now() + afterKillBound;
  if (watched == Watched::timedOut) ReadUntil(pipeRead, done.output, giveUp);
  const std::optional<int> status = ReapUntil(pid, giveUp);
  switch (watched) {
    case Watched::timedOut:
      done.status = base::fail(TimeoutError(timeout));
      break;
    case Watched::tooLarge:
      done.status = base::fail(OutputLimitError());
      break;
    case Watched::heldOpen:
      done.status = base::fail(HeldOpenError());
      break;
    case Watched::ended:
      done.status = StatusOf(status.value_or(0));
      break;
  }
  return done;
}

// Starts the tool with its output (and stderr when merged) into a pipe whose
// read end lands in `output`.
Result<pid_t> StartCaptured(const Command& command, posix::UniqueFd& output) {
  auto path = LookPath(command.name);
  if (!path) return base::fail(path.error());
  auto input = OpenNull(O_RDONLY);
  if (!input) return base::fail(input.error());
  auto pipe = OpenPipe();
  if (!pipe) return base::fail(pipe.error());
  // The same descriptor for both streams keeps their order.
  auto error = command.mergeStderr ? posix::DuplicateAbove(pipe->write.get(), STDERR_FILENO)
                                   : OpenNull(O_WRONLY);
  if (!error) return base::fail(error.error());

  SpawnActions actions;
  actions.Dup(input->get(), STDIN_FILENO);
  actions.Dup(pipe->write.get(), STDOUT_FILENO);
  actions.Dup(error->get(), STDERR_FILENO);
  actions.CloseFrom(STDERR_FILENO + 1);
  // Its own process group, so a time-out kills what it started too.
  const SpawnAttributes attributes(POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv{command.name};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<char*> envp = CStrings(command.environment);
  auto pid =
      Spawn(*path, argv, command.environment.empty() ? environ : envp.data(), actions, attributes);
  if (pid) output = std::move(pipe->read);
  return pid;
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (auto usable = CheckExecutable(file); !usable) {
      return base::fail(LookPathError(name, usable.error().message()));
    }
    return file;
  }
  if (!file.empty()) {
    const std::string path = GetEnv("PATH").value_or("");
    for (std::string_view dir : base::Split(path, ':')) {
      // Empty and relative entries would find tools through the current
      // directory: skipped.
      if (!dir.starts_with('/')) continue;
      while (dir.size() > 1 && dir.ends_with('/')) dir.remove_suffix(1);
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += file;
      if (CheckExecutable(candidate)) return candidate;
    }
  }
  return base::fail(LookPathError(name, "executable file not found in $PATH"));
}

Completed Run(const Command& command) {
  posix::UniqueFd output;
  auto pid = StartCaptured(command, output);
  if (!pid) return Completed{.output = {}, .status = base::fail(pid.error())};
  return Collect(*pid, output.get(), command.timeout);
}

Result<ReadyPipe> OpenReadyPipe() {
  auto pipe = OpenPipe();
  if (!pipe) return base::fail(pipe.error());
  return ReadyPipe{.read = File(pipe->read.release()),
                   .write = File(pipe->write.release()),
                   .childNumber = std::to_string(readyChildFd)};
}

Result<std::int64_t> StartDetached(const DetachedCommand& command) {
  auto input = OpenNull(O_RDONLY);
  if (!input) return base::fail(input.error());
  const bool hasOutput = command.output != nullptr && command.output->valid();
  // Our own copy: the caller's descriptor may be numbered 0-2.
  auto output =
      hasOutput ? posix::DuplicateAbove(static_cast<int>(command.output->handle()), STDERR_FILENO)
                : OpenNull(O_WRONLY);
  if (!output) return base::fail(output.error());
  // Numbered above its place in the child, so that no dup2 there is a no-op
  // that would keep close-on-exec.
  posix::UniqueFd ready;
  if (command.ready != nullptr) {
    auto copy = posix::DuplicateAbove(static_cast<int>(command.ready->handle()), readyChildFd);
    if (!copy) return base::fail(copy.error());
    ready = std::move(*copy);
  }

  SpawnActions actions;
  actions.Dup(input->get(), STDIN_FILENO);
  actions.Dup(output->get(), STDOUT_FILENO);
  actions.Dup(output->get(), STDERR_FILENO);
  if (ready.valid()) actions.Dup(ready.get(), readyChildFd);
  actions.CloseFrom(ready.valid() ? readyChildFd + 1 : STDERR_FILENO + 1);
  const SpawnAttributes attributes(command.newSession ? POSIX_SPAWN_SETSID : 0);

  std::vector<std::string> argv{command.executable};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<char*> envp = CStrings(command.environment);
  auto pid = Spawn(command.executable, argv, envp.data(), actions, attributes);
  if (!pid) return base::fail(pid.error());
  return std::int64_t{*pid};
}

PipeText ReadUntilClosed(const File& pipe, milliseconds limit) {
  PipeText got;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return got;
    const Chunk chunk =
        ReadChunk(static_cast<int>(pipe.handle()), got.text, std::min(left, milliseconds{1 << 30}));
    if (got.text.size() > maxReadyText) got.text.resize(maxReadyText);
    if (chunk == Chunk::end) {
      got.closed = true;
      return got;
    }
  }
}

Result<File> AdoptReadyPipe(std::string_view number) {
  auto fd = base::ParseInt(number);
  if (!fd || *fd <= STDERR_FILENO || *fd > std::numeric_limits<int>::max()) {
    return base::fail("ready pipe: not a descriptor number: " + base::Quote(number));
  }
  const int descriptor = static_cast<int>(*fd);
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    return base::fail("ready pipe " + std::to_string(descriptor) + ": " + posix::ErrnoText(errno));
  }
  if (!S_ISFIFO(info.st_mode)) {
    return base::fail("ready pipe " + std::to_string(descriptor) + ": not a pipe");
  }
  ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return File(descriptor);
}

bool ProcessExists(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Result<std::string> ProcessExecutableName(std::int64_t pid) {
  if (pid <= 0) return base::fail("invalid pid " + std::to_string(pid));
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) return base::fail("readlink " + link + ": " + posix::ErrnoText(errno));
  target.resize(static_cast<std::size_t>(length));
  // The kernel marks a replaced executable; the name is still the one it ran as.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target.substr(target.find_last_of('/') + 1);
}

// Readable for any user's process, unlike the executable link; kernel threads
// and zombies have an empty command line.
Result<std::string> ProcessCommandName(std::int64_t pid) {
  if (pid <= 0) return base::fail("invalid pid " + std::to_string(pid));
  // The first argument is all we show: a long command line is not read whole.
  constexpr std::size_t firstArgumentLimit = 128 * 1024;
  auto commandLine = ReadFileHead("/proc/" + std::to_string(pid) + "/cmdline", firstArgumentLimit);
  if (!commandLine) return base::fail(commandLine.error());
  std::string name = commandLine->substr(0, commandLine->find('\0'));
  if (name.empty()) return base::fail("process " + std::to_string(pid) + " has no command line");
  return name;
}

}  // namespace kessnar::platform
