#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/common.hpp"
#include "platform/posix/fd.hpp"

namespace kessnar::platform {

namespace {

constexpr mode_t privateMode = 0600;
constexpr mode_t sharedMode = 0644;

Error OpenError(const std::string& path, int error) {
  return Error("open " + path + ": " + posix::ErrnoText(error));
}

// The entry itself, not what a final link names: a link or anything but a
// regular file is refused. An entry that cannot be looked at is left to the
// operation that follows, whose own error tells why.
Status RefuseNonRegular(const std::string& path, const Refusals& refusals) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (S_ISLNK(info.st_mode)) return base::fail(refusals.link);
  if (!S_ISREG(info.st_mode)) return base::fail(refusals.notRegular);
  return {};
}

bool IsRegular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

Status ClearNonBlocking(int fd, const std::string& path) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return base::fail("fcntl " + path + ": " + posix::ErrnoText(errno));
  }
  return {};
}

// Opens a regular file for writing. The entry is looked at first, so that a
// device is not even opened; one put in its place meanwhile is caught by the
// open itself: non-blocking, so that a FIFO without reader fails at once
// (ENXIO, like a socket) instead of waiting for one, and the type of what was
// opened decides.
Result<posix::UniqueFd> OpenNoFollow(const std::string& path, int flags, const Refusals& refusals,
                                     mode_t mode = privateMode) {
  if (auto checked = RefuseNonRegular(path, refusals); !checked) return base::fail(checked.error());
  for (;;) {
    posix::UniqueFd fd(
        ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
    if (fd.valid()) {
      if (!IsRegular(fd.get())) return base::fail(refusals.notRegular);
      if (auto cleared = ClearNonBlocking(fd.get(), path); !cleared) {
        return base::fail(cleared.error());
      }
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno == ELOOP) return base::fail(refusals.link);
    if (errno == ENXIO || errno == EISDIR) return base::fail(refusals.notRegular);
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

Result<File> OpenAppendNoFollow(const std::string& path, const Refusals& refusals) {
  auto fd = OpenNoFollow(path, O_WRONLY | O_APPEND | O_CREAT, refusals);
  if (!fd) return base::fail(fd.error());
  return File(fd->release());
}

Status WriteFileNoFollow(const std::string& path, std::string_view content,
                         const Refusals& refusals) {
  auto fd = OpenNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, refusals);
  if (!fd) return base::fail(fd.error());
  if (auto written = WriteWithoutSigpipe(fd->get(), content); !written) {
    return base::fail(Error::Wrap("write " + path + ": ", written.error()));
  }
  return {};
}

Status WriteNewFile(const std::string& path, std::string_view content) {
  posix::UniqueFd fd;
  do {
    fd = posix::UniqueFd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateMode));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return base::fail(OpenError(path, errno));
  if (auto written = WriteWithoutSigpipe(fd.get(), content); !written) {
    ::unlink(path.c_str());
    return base::fail(Error::Wrap("write " + path + ": ", written.error()));
  }
  return {};
}

namespace {

// An older file's mode and the umask must not decide who reads it.
Status FillWithMode(int fd, const std::string& path, std::string_view content, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return base::fail("chmod " + path + ": " + posix::ErrnoText(errno));
  if (auto written = WriteWithoutSigpipe(fd, content); !written) {
    return base::fail(Error::Wrap("write " + path + ": ", written.error()));
  }
  return {};
}

}  // namespace

// rename(2) would replace a link, a FIFO or a socket itself: they are refused
// as when writing to them.
Status RenameOver(const std::string& from, const std::string& to, const Refusals& refusals) {
  if (auto checked = RefuseNonRegular(to, refusals); !checked) return checked;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::fail("rename " + from + " " + to + ": " + posix::ErrnoText(errno));
  }
  return {};
}

namespace {

// Removes `path` only while it still is the file open at `fd`.
void RemoveOpened(const std::string& path, int fd) {
  struct stat opened {
  }, named{};
  if (::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    ::unlink(path.c_str());
  }
}

}  // namespace

Status ReplaceFileNoFollow(const Replacement& replacement, std::string_view content) {
  if (auto checked = RefuseNonRegular(replacement.path, replacement.refusals); !checked) {
    return checked;
  }
  const mode_t mode = replacement.readers == Readers::Everyone ? sharedMode : privateMode;
  auto fd = OpenNoFollow(replacement.temporary, O_WRONLY | O_CREAT | O_TRUNC,
                         replacement.temporaryRefusals, mode);
  if (!fd) return base::fail(fd.error());
  Status done = FillWithMode(fd->get(), replacement.temporary, content, mode);
  if (done) done = RenameOver(replacement.temporary, replacement.path, replacement.refusals);
  if (!done) RemoveOpened(replacement.temporary, fd->get());
  return done;
}

namespace {

// Non-blocking, so that a FIFO opens at once; then only a regular file is
// read. O_NONBLOCK stays set: a kernel file whose read would wait (as
// /proc/kmsg does) fails instead.
Result<posix::UniqueFd> OpenForReading(const std::string& path) {
  posix::UniqueFd fd;
  for (;;) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.valid() || errno != EINTR) break;
  }
  // ENXIO: a socket, or a device without its driver.
  if (!fd.valid() && errno == ENXIO) return base::fail(NotRegularFileError(path));
  if (!fd.valid()) return base::fail(OpenError(path, errno));
  if (!IsRegular(fd.get())) return base::fail(NotRegularFileError(path));
  return fd;
}

// Up to `limit` bytes, fewer when the file ends first.
Result<std::string> ReadUpTo(int fd, const std::string& path, std::size_t limit) {
  std::string content;
  char buffer[65536];
  while (content.size() < limit) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail("read " + path + ": " + posix::ErrnoText(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace

Result<std::string> ReadFileHead(const std::string& path, std::size_t size) {
  auto fd = OpenForReading(path);
  if (!fd) return base::fail(fd.error());
  return ReadUpTo(fd->get(), path, size);
}

}  // namespace kessnar::platform
