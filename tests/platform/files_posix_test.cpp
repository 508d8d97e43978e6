/*
 * Exercises the file functions on real file system entries that each test creates in its own
 * temporary folder, apart from one read of /proc. The write tests cover permissions, refused entry
 * types and cleanup after a failed replacement; the read tests cover links, special files and size
 * limits. Failures are checked by their exact message, which shows at which step and on which path
 * the function gave up. Umask, signal handling and the file size limit belong to the whole
 * process, so tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/write_refusals.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

using testing::TempFolder;

// The texts differ from each other and from those for the temporary file below, so a message tells
// which check refused and on which path.
const Refusals refusals{.link = Error("refus: lien symbolique"),
                        .notRegular = Error("refus: pas un fichier ordinaire")};

// Uses lstat, so a link would report its own mode rather than its target's. The mask keeps the
// permission bits and drops the file type.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// umask returns the previous mask as it sets the new one, so a single call both changes and saves
// it. The mask is process-wide, hence the restore in the destructor.
class UserMask {
 public:
  explicit UserMask(mode_t mask) : saved_(::umask(mask)) {}
  ~UserMask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(FilesPosixTest, NewFilesAreReadableByTheOwnerOnly) {
  // With a mask of 0 nothing is taken away from the requested mode, so 0600 must come from the
  // code itself. Under a mask of 077, a request for 0666 would also end as 0600 and hide a
  // mistake.
  UserMask permissive(0);
  TempFolder folder;
  const std::string log = folder.Join("kessnar.log");
  const std::string pid = folder.Join("kessnar.pid");
  ASSERT_TRUE(OpenAppendNoFollow(log, refusals));
  ASSERT_TRUE(WriteFileNoFollow(pid, "1\n", refusals));
  EXPECT_EQ(ModeOf(log), 0600u);
  EXPECT_EQ(ModeOf(pid), 0600u);
}

TEST(FilesPosixTest, OpenErrorNamesThePathAndTheCause) {
  TempFolder folder;
  const std::string path = folder.Join("missing/kessnar.log");
  auto opened = OpenAppendNoFollow(path, refusals);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "open " + path + ": No such file or directory");
}

TEST(FilesPosixTest, ReadFollowsLinks) {
  TempFolder folder;
  const std::string target = folder.Join("target");
  const std::string link = folder.Join("link");
  ASSERT_TRUE(WriteFileNoFollow(target, "1234\n", refusals));
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(ReadFile(link).value_or(""), "1234\n");
}

TEST(FilesPosixTest, DirLinksWithTheirStoredTargets) {
  TempFolder folder;
  ASSERT_TRUE(WriteFileNoFollow(folder.Join("plain"), "", refusals));
  ASSERT_EQ(::symlink("/dev/dri/renderD128", folder.Join("5").c_str()), 0);
  ASSERT_EQ(::symlink("socket:[31337]", folder.Join("1").c_str()), 0);  // dangling
  ASSERT_EQ(::symlink("/dev/dri/card0", folder.Join("7").c_str()), 0);

  // The filter is a prefix match on the stored link text. The socket link fails it, and the plain
  // file is no link.
  auto dri = ReadDirLinks(folder.path(), "/dev/dri/");
  ASSERT_TRUE(dri) << dri.error().message();
  std::vector<std::pair<std::string, std::string>> found;
  for (const DirLink& link : *dri) found.emplace_back(link.name, link.target);
  // Folders list their entries in no fixed order.
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"5", "/dev/dri/renderD128"},
                                                                     {"7", "/dev/dri/card0"}}));

  // An empty prefix fits any target, so the dangling link is listed as well; the plain file still
  // is not, which leaves three.
  auto all = ReadDirLinks(folder.path(), "");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);

  auto missing = ReadDirLinks(folder.Join("missing"), "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open " + folder.Join("missing") + ": No such file or directory");
}

// A writer whose reader has gone gets an error back instead of a SIGPIPE.
TEST(FilesPosixTest, WriteToAClosedPipeFailsWithoutKillingUs) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  File writer(ends[1]);
  auto written = writer.Write("nobody reads this\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write: Broken pipe");

  // A write that merely blocked SIGPIPE would leave it pending, to strike once unblocked. Nothing
  // may be left over.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Entries that are not regular files, each made by the test in its own
// folder; a device node only where the test may make one (as root).
struct SpecialEntry {
  const char* kind;
  std::function<bool(const std::string&)> make;  // false: cannot be made here
};

// Creates the socket entry through bind; the entry stays in the folder after the descriptor is
// closed.
bool MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must fit the fixed array, hence >= and not >: with 108
  // bytes, 107 characters are the longest path. A longer one counts as not makeable here.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A character device like the system's null (1, 3) or zero (1, 5) device.
std::function<bool(const std::string&)> DeviceNode(unsigned minor) {
  // Captures minor by value because the returned function is called long after DeviceNode has
  // returned.
  return [minor](const std::string& path) {
    return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, minor)) == 0;
  };
}

const std::vector<SpecialEntry> specialEntries{
    {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }},
    {"socket", MakeSocket},
    {"device", DeviceNode(3)},
};

// Returns 0 for a missing entry, which matches no file type, so a deleted entry fails the later
// comparison just as a replaced one does.
mode_t TypeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & S_IFMT;
}

const Refusals temporaryRefusals{.link = Error("refus: temporaire lien"),
                                 .notRegular = Error("refus: temporaire pas ordinaire")};

// Nothing blocks on a FIFO without reader, nothing goes into a socket or a
// device, and the entry stays what it was.
TEST(FilesPosixTest, EntriesThatAreNotRegularFilesAreNeitherWrittenNorReplaced) {
  for (const SpecialEntry& special : specialEntries) {
    SCOPED_TRACE(special.kind);
    TempFolder folder;
    const std::string entry = folder.Join("entry");
    if (!special.make(entry)) continue;
    // Taken before the write attempts and compared after them, to show that the entry was not
    // replaced.
    const mode_t type = TypeOf(entry);

    ExpectEveryWriteRefused(entry, refusals, temporaryRefusals);
    EXPECT_FALSE(std::filesystem::exists(entry + ".tmp"));

    // Now the entry stands where the temporary file would go. The refusal must carry the
    // temporary's text, and the target must not come into being.
    const std::string pidFile = folder.Join("kessnar.pid");
    auto replaced = ReplaceFileNoFollow({.path = pidFile,
                                         .refusals = refusals,
                                         .temporary = entry,
                                         .temporaryRefusals = temporaryRefusals},
                                        "42");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(), "refus: temporaire pas ordinaire");
    EXPECT_FALSE(std::filesystem::exists(pidFile));
    EXPECT_EQ(TypeOf(entry), type);
  }
}

// A FIFO or a device gives no end of data (or none at all): refused before
// any read, as is a socket.
TEST(FilesPosixTest, ReadRefusesWhatIsNotARegularFile) {
  std::vector<SpecialEntry> entries = specialEntries;
  // This device delivers zero bytes without end, so a read to the end of data would never finish.
  entries.push_back({"endless device", DeviceNode(5)});
  for (const SpecialEntry& special : entries) {
    SCOPED_TRACE(special.kind);
    TempFolder folder;
    const std::string entry = folder.Join("meminfo");
    if (!special.make(entry)) continue;
    // Both reads run before the loop body, while the list is built; each must be refused with the
    // same message.
    for (auto read : {ReadFile(entry), ReadFileHead(entry, 512)}) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), "open " + entry + ": pas un fichier ordinaire");
    }
  }
}

TEST(FilesPosixTest, KernelFilesOfSizeZeroAreReadToTheirEnd) {
  // The kernel reports size 0 for this file although it has content, so a reader that trusted the
  // size would return nothing.
  ASSERT_EQ(std::filesystem::file_size("/proc/self/status"), 0u);
  const std::string status = ReadFile("/proc/self/status").value_or("");
  EXPECT_TRUE(status.starts_with("Name:")) << status;
  EXPECT_TRUE(status.ends_with("\n"));
}

TEST(FilesPosixTest, HugeSparseFileIsNotReadWhole) {
  TempFolder folder;
  const std::string path = folder.Join("stat");
  ASSERT_TRUE(WriteFileNoFollow(path, "", refusals));
  // Grows the file to 100 MiB, far above the 1 MiB limit, as a hole that takes almost no disk
  // space.
  ASSERT_EQ(::truncate(path.c_str(), 100 << 20), 0);
  auto read = ReadFile(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read " + path + ": fichier trop volumineux (plus de 1 Mio)");
  // Reading only the head still works on a file too large to read whole, and a hole reads as zero
  // bytes.
  EXPECT_EQ(ReadFileHead(path, 4).value_or(""), std::string(4, '\0'));
}

// A file size limit makes writes fail for real: what a failed replacement
// wrote is removed, the file it was to replace is left as it was.
TEST(FilesPosixTest, FailedReplacementLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string textfile = folder.Join("kessnar.prom");
  ASSERT_TRUE(WriteFileNoFollow(textfile, "old", refusals));
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
  // code can handle.
  const auto ignored = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Four bytes are fewer than the 17 of the new content, so the write can at best store a part
  // before it fails. Only the soft limit is lowered, which lets the test raise it again without
  // privileges.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto replaced = ReplaceFileNoFollow({.path = textfile,
                                             .refusals = refusals,
                                             .temporary = textfile + ".tmp",
                                             .temporaryRefusals = temporaryRefusals,
                                             .readers = Readers::Everyone},
                                            "kessnar_status 0\n");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, ignored);
  // Checked only after limit and signal handling are back: a failed assertion leaves the test at
  // once and would otherwise keep the limit for the tests that follow.
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), "write " + textfile + ".tmp: File too large");
  EXPECT_FALSE(std::filesystem::exists(textfile + ".tmp"));
  // The old content survives because the new text went to the temporary file, and the target is
  // replaced only once that is complete.
  EXPECT_EQ(ReadFile(textfile).value_or(""), "old");
}

}  // namespace
}  // namespace kessnar::platform
