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

// Opens for appending, creating the file with mode 0600. A final symbolic
// link (on Windows any reparse point, junctions included) is refused without
// being followed: the error then is the `linkRefusal` given.
Result<File> OpenAppendNoFollow(const std::string& path, const Error& linkRefusal);
// Writes `content` as the whole file (created or truncated, mode 0600), with
// the same refusal of a final link.
Status WriteFileNoFollow(const std::string& path, std::string_view content,
                         const Error& linkRefusal);
// Fails with `linkRefusal` when `path` is a symbolic link (on Windows any
// reparse point); a missing path is fine.
Status RefuseLink(const std::string& path, const Error& linkRefusal);
// Reads a whole file (following links).
Result<std::string> ReadFile(const std::string& path);
// Like WriteFileNoFollow, but readable by every user (mode 0644 whatever the
// umask; on Windows the folder's permissions decide): a collector running as
// another user reads it.
Status WriteSharedFileNoFollow(const std::string& path, std::string_view content,
                               const Error& linkRefusal);
// Puts `from` in the place of `to` in one step: a reader of `to` sees the old
// file or the new one, never a part. A link at `to` (on Windows any reparse
// point) is refused with `linkRefusal` and left as it is.
Status RenameNoFollow(const std::string& from, const std::string& to, const Error& linkRefusal);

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
