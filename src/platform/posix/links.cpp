#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/posix/fd.hpp"

namespace kessnar::platform {

namespace {

// The kernel's fd links ("/dev/dri/renderD128", "socket:[1234]") are short;
// a longer target is cut, which a prefix test does not mind.
constexpr std::size_t maxTarget = 256;
constexpr std::size_t listingBuffer = 16 * 1024;

}  // namespace

// A scan of every process's fd folder calls this once per process: the
// entries are read with getdents64 and their links relative to the open
// folder, which spares the C library's directory stream set-up and a path
// lookup per link.
Result<std::vector<DirLink>> ReadDirLinks(const std::string& dir, std::string_view targetPrefix) {
  const posix::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return base::fail("open " + dir + ": " + posix::ErrnoText(errno));
  std::vector<DirLink> links;
  alignas(dirent64) std::array<char, listingBuffer> listing;
  std::array<char, maxTarget> target;
  for (;;) {
    const ssize_t size = ::getdents64(fd.get(), listing.data(), listing.size());
    if (size < 0) return base::fail("read " + dir + ": " + posix::ErrnoText(errno));
    if (size == 0) return links;
    for (ssize_t offset = 0; offset < size;) {
      dirent64 entry;
      std::memcpy(&entry, listing.data() + offset, offsetof(dirent64, d_name));
      const char* name = listing.data() + offset + offsetof(dirent64, d_name);
      offset += entry.d_reclen;
      if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) continue;
      const ssize_t length = ::readlinkat(fd.get(), name, target.data(), target.size());
      if (length < 0) continue;  // gone meanwhile, or not a link
      const std::string_view text(target.data(), static_cast<std::size_t>(length));
      if (text.starts_with(targetPrefix)) links.push_back({name, std::string(text)});
    }
  }
}

}  // namespace kessnar::platform
