// A pipe or a device in the place of a file: never written, replaced or read.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/write_refusals.hpp"

namespace kessnar::platform {
namespace {

const Refusals refusals{.link = Error("refus: lien symbolique"),
                        .notRegular = Error("refus: pas un fichier ordinaire")};

// A named pipe of this test, with instances left for the opens under test.
class NamedPipe {
 public:
  NamedPipe()
      : name_("\\\\.\\pipe\\kessnar-files-" + std::to_string(OwnPid())),
        handle_(::CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr)) {}
  ~NamedPipe() {
    if (valid()) ::CloseHandle(handle_);
  }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  HANDLE handle_;
};

std::vector<std::string> SpecialPaths(const NamedPipe& pipe) {
  std::vector<std::string> paths{"NUL"};
  if (pipe.valid()) paths.push_back(pipe.name());
  return paths;
}

TEST(FilesWindowsTest, PipesAndDevicesAreNeitherWrittenNorReplaced) {
  NamedPipe pipe;
  for (const std::string& path : SpecialPaths(pipe)) {
    SCOPED_TRACE(path);
    ExpectEveryWriteRefused(path, refusals, refusals);
  }
}

// NUL would read as an empty file, a pipe would wait for its writer.
TEST(FilesWindowsTest, PipesAndDevicesAreNotRead) {
  NamedPipe pipe;
  for (const std::string& path : SpecialPaths(pipe)) {
    SCOPED_TRACE(path);
    for (auto read : {ReadFile(path), ReadFileHead(path, 512)}) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), "open " + path + ": pas un fichier ordinaire");
    }
  }
}

}  // namespace
}  // namespace kessnar::platform
