#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/fd.hpp"

namespace kessnar::platform {

namespace {

constexpr mode_t privateMode = 0600;
constexpr mode_t sharedMode = 0644;

Error OpenError(const std::string& path, int error) {
  return Error("open " + path + ": " + posix::ErrnoText(error));
}

Result<posix::UniqueFd> OpenNoFollow(const std::string& path, int flags, const Error& linkRefusal,
                                     mode_t mode = privateMode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return posix::UniqueFd(fd);
    if (errno == EINTR) continue;
    if (errno == ELOOP) return base::fail(linkRefusal);
    return base::fail(OpenError(path, errno));
  }
}

// A file written to may be a pipe or socket whose reader went away: that must
// come back as an error, not a SIGPIPE that ends the process.
Status WriteWithoutSigpipe(int fd, std::string_view text, std::size_t* written = nullptr) {
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  Status status = posix::WriteAll(fd, text, written);
  if (!status && !alreadyPending) {
    // Drop the SIGPIPE this write raised, so unblocking does not deliver it.
    const timespec now{};
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return status;
}

}  // namespace

File::~File() {
  if (handle_ != -1) posix::Close(static_cast<int>(handle_));
}

Status File::Write(std::string_view text) {
  std::size_t written = 0;
  return Write(text, written);
}

Status File::Write(std::string_view text, std::size_t& written) {
  written = 0;
  if (handle_ == -1) return base::fail("write: file not open");
  if (auto status = WriteWithoutSigpipe(static_cast<int>(handle_), text, &written); !status) {
    return base::fail(Error::Wrap("write: ", status.error()));
  }
  return {};
}

Result<File> OpenAppendNoFollow(const std::string& path, const Error& linkRefusal) {
  auto fd = OpenNoFollow(path, O_WRONLY | O_APPEND | O_CREAT, linkRefusal);
  if (!fd) return base::fail(fd.error());
  return File(fd->release());
}

Status WriteFileNoFollow(const std::string& path, std::string_view content,
                         const Error& linkRefusal) {
  auto fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, linkRefusal);
  if (!fd) return base::fail(fd.error());
  if (auto written = WriteWithoutSigpipe(fd->get(), content); !written) {
    return base::fail(Error::Wrap("write " + path + ": ", written.error()));
  }
  return {};
}

Status WriteSharedFileNoFollow(const std::string& path, std::string_view content,
                               const Error& linkRefusal) {
  auto fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, linkRefusal, sharedMode);
  if (!fd) return base::fail(fd.error());
  // The umask and an older file's mode would otherwise keep other readers out.
  if (::fchmod(fd->get(), sharedMode) != 0) {
    return base::fail("chmod " + path + ": " + posix::ErrnoText(errno));
  }
  if (auto written = WriteWithoutSigpipe(fd->get(), content); !written) {
    return base::fail(Error::Wrap("write " + path + ": ", written.error()));
  }
  return {};
}

Status RenameNoFollow(const std::string& from, const std::string& to, const Error& linkRefusal) {
  // rename(2) would replace the link itself, not follow it; refusing it keeps
  // the rule of every file this program writes.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return base::fail(linkRefusal);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::fail("rename " + from + " " + to + ": " + posix::ErrnoText(errno));
  }
  return {};
}

Status RefuseLink(const std::string& path, const Error& linkRefusal) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return base::fail("lstat " + path + ": " + posix::ErrnoText(errno));
  }
  if (S_ISLNK(info.st_mode)) return base::fail(linkRefusal);
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  posix::UniqueFd fd;
  for (;;) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.valid() || errno != EINTR) break;
  }
  if (!fd.valid()) return base::fail(OpenError(path, errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail("read " + path + ": " + posix::ErrnoText(errno));
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace kessnar::platform
