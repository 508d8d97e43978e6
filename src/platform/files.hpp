#pragma once

// Files.
// posix/ and windows/ implement it; everything above src/platform is portable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

using base::Error;
using base::Result;
using base::Status;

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
  // The same; `written` tells how much of the text went in, also when it
  // fails (a full disk can take part of it).
  Status Write(std::string_view text, std::size_t& written);
  std::intptr_t handle() const { return handle_; }
  bool valid() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // a descriptor on POSIX, a handle on Windows
};

// Why a file this program writes is refused. A final symbolic link (on
// Windows any reparse point, junctions included) is never followed. Anything
// but a regular file is never written either: a FIFO would block the writer,
// a device or socket would carry the text elsewhere, a folder cannot be one.
struct Refusals {
  Error link;
  Error notRegular;
};

// Opens for appending, creating the file with mode 0600; what is refused
// fails with its error from `refusals`, nothing opened.
Result<File> OpenAppendNoFollow(const std::string& path, const Refusals& refusals);
// Writes `content` as the whole file (created or truncated, mode 0600), with
// the same refusals.
Status WriteFileNoFollow(const std::string& path, std::string_view content,
                         const Refusals& refusals);

// Writes `content` to a file that must not exist yet (mode 0600): in a shared
// folder, a name someone else took, whatever it is, is never written through.
Status WriteNewFile(const std::string& path, std::string_view content);

// Renames `from` over `to`, which is refused as WriteFileNoFollow refuses it.
Status RenameOver(const std::string& from, const std::string& to, const Refusals& refusals);

// Who may read a file that the program replaces.
enum class Readers {
  Owner,     // mode 0600
  Everyone,  // mode 0644 whatever the umask: a collector running as another
             // user reads it; on Windows the folder's permissions decide
};
// A file put in place whole: written to `temporary` (beside it, in the same
// folder), then renamed over `path`.
struct Replacement {
  std::string path;
  Refusals refusals;
  std::string temporary;
  Refusals temporaryRefusals;
  Readers readers = Readers::Owner;
};
// Puts `content` in the place of `replacement.path` in one step: a reader sees
// the old file or the new one, never a part. Either entry is refused as
// WriteFileNoFollow refuses it, `path` before anything is written. After a
// failed write or rename the temporary file is removed again; a refused
// temporary entry is not this program's and is left as it is.
Status ReplaceFileNoFollow(const Replacement& replacement, std::string_view content);

// The most that a whole file read takes in. Plenty: the kernel's files read
// whole here are a few KiB at most (/proc/meminfo about 1.5 KiB, a process's
// statm or comm a few bytes), and so is a pid file; a larger file is not one
// of them, and reading it whole would only cost memory.
inline constexpr std::size_t maxReadSize = std::size_t{1} << 20;
// Reads a whole file, following links. Only a regular file is read (the
// kernel's /proc and /sys files are such files, shown with a size of 0), and
// at most maxReadSize bytes of it: a FIFO, a device or a socket fails at once
// instead of blocking or never ending, and so does a larger file.
Result<std::string> ReadFile(const std::string& path);
// The same for the first `size` bytes at most, without failing on a longer
// file: for the head of a file whose rest is not needed.
Result<std::string> ReadFileHead(const std::string& path, std::size_t size);

// A symbolic link inside a directory: its name and its target as stored.
struct DirLink {
  std::string name;
  std::string target;
};
// The symbolic links directly inside `dir` whose target starts with
// `targetPrefix` (all of them for an empty prefix), in directory order; other
// entries are left out. Not supported on Windows.
Result<std::vector<DirLink>> ReadDirLinks(const std::string& dir, std::string_view targetPrefix);

// The current user's temporary directory, without a trailing separator
// unless it is a bare root ("C:\").
std::string TempDir();

}  // namespace kessnar::platform
