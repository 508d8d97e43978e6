/*
 * Tests how the processes that hold NVIDIA device files are found: first the step from a link
 * target to a GPU's minor number, then the scan of a whole process tree. That tree is made of
 * cmdline files and fd links in a temporary folder, so neither a GPU nor the real /proc is
 * involved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hardware/nvidia/device_files.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::hardware {
namespace {

namespace fs = std::filesystem;

TEST(NvidiaDeviceMinorTest, OnlyThePerGPUFilesHaveOne) {
  struct Case {
    const char* target;
    std::optional<std::uint32_t> minor;
  };
  // The digits must end the name and fit 32 bits: 12 is a minor, 99999999999 is past 4294967295
  // and gives nothing.
  const Case cases[] = {
      {"/dev/nvidia0", 0u},
      {"/dev/nvidia12", 12u},
      {"/dev/nvidiactl", std::nullopt},
      {"/dev/nvidia-uvm", std::nullopt},
      {"/dev/nvidia-caps/nvidia-cap1", std::nullopt},
      {"/dev/nvidia", std::nullopt},
      {"/dev/nvidia0 (deleted)", std::nullopt},
      {"/dev/nvidia99999999999", std::nullopt},
      {"/tmp/dev/nvidia0", std::nullopt},
      {"socket:[1234]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NvidiaDeviceMinor(c.target), c.minor) << c.target;
}

class DeviceFileScanTest : public ::testing::Test {
 protected:
  fs::path proc() const { return fs::path(folder_.path()) / "proc"; }
  void Process(int pid, const char* name) const {
    fs::create_directories(proc() / std::to_string(pid) / "fd");
    // The name ends with a NUL, as the kernel ends an argument in cmdline.
    std::ofstream(proc() / std::to_string(pid) / "cmdline", std::ios::binary) << name << '\0';
  }
  void Descriptor(int pid, int fd, const char* target) const {
    fs::create_symlink(target, proc() / std::to_string(pid) / "fd" / std::to_string(fd));
  }

 private:
  kessnar::testing::TempFolder folder_;
};

TEST_F(DeviceFileScanTest, EachProcessAndGPUOnceInPidOrder) {
  Process(300, "blender");
  Descriptor(300, 3, "/dev/nvidia1");
  Descriptor(300, 4, "/dev/nvidia0");
  Descriptor(300, 5, "/dev/nvidia1");  // a second descriptor on the same GPU
  Descriptor(300, 6, "/dev/nvidiactl");
  Process(25, "Xorg");
  Descriptor(25, 9, "/dev/nvidia0");
  Process(40, "bash");  // no GPU file: not a holder
  Descriptor(40, 0, "/dev/pts/0");
  fs::create_directories(proc() / "41");  // ended meanwhile: no fd folder

  // Pid 25 comes before 300 though it was written later, and GPU 0 before GPU 1 though descriptor
  // 3 names GPU 1. Descriptors 3 and 5 give one entry.
  const std::vector<DeviceFileHolding> want = {
      {25, "Xorg", 0}, {300, "blender", 0}, {300, "blender", 1}};
  EXPECT_EQ(ScanNvidiaDeviceFiles(proc()), want);
}

TEST_F(DeviceFileScanTest, NoTreeNoHolders) { EXPECT_TRUE(ScanNvidiaDeviceFiles(proc()).empty()); }

}  // namespace
}  // namespace kessnar::hardware
