#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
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

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Entries are read relative to the open directory: one path lookup for the
// folder, none per link, which is what a scan of every process's fd folder pays.
Result<std::vector<DirLink>> ReadDirLinks(const std::string& dir, std::string_view targetPrefix) {
  posix::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return base::fail("open " + dir + ": " + posix::ErrnoText(errno));
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd.get()));
  if (!stream) return base::fail("open " + dir + ": " + posix::ErrnoText(errno));
  fd.release();  // the stream owns it now
  std::vector<DirLink> links;
  std::array<char, maxTarget> target;
  while (const dirent* entry = ::readdir(stream.get())) {
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
    const ssize_t size =
        ::readlinkat(::dirfd(stream.get()), entry->d_name, target.data(), target.size());
    if (size < 0) continue;  // gone meanwhile, or not a link
    const std::string_view text(target.data(), static_cast<std::size_t>(size));
    if (!text.starts_with(targetPrefix)) continue;
    links.push_back({entry->d_name, std::string(text)});
  }
  return links;
}

}  // namespace kessnar::platform
