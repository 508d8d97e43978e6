// The kernel's GPUs on fixture machines whose /proc holds fd links (only POSIX
// reads them) and whose cards name their driver by a link.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hardware/drm/drm.hpp"
#include "hardware/linux/linux_provider.hpp"
#include "support/records_print.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::hardware {
namespace {

namespace fs = std::filesystem;
using models::GPU;
using models::Process;
using models::TempSensor;
using testing::TempFolder;
using testing::ToolFixture;

// Unsigned 64-bit, since the 12288 MiB and 16 GiB used below do not fit 32 bits.
constexpr std::uint64_t MiB = 1024 * 1024, GiB = 1024 * MiB;

std::string FixtureRoot(const std::string& machine) {
  return std::string(KESSNAR_FIXTURES_DIR) + "/linux/" + machine;
}

// The doubles are compared exactly. Expected percentages are therefore either exact, as 18432 /
// 20480 = 90, or written as the quotient itself, as 7040.0 / 12288.0 * 100.
MATCHER_P5(IsGPU, index, name, usedMB, totalMB, percentage, "") {
  return arg.Index == index && arg.Name == name && arg.UsedMB == usedMB && arg.TotalMB == totalMB &&
         arg.Percentage == percentage;
}

// A record of the VRAM probe carries video memory alone: RAMMB stays at -1 and SwapMB at 0, and
// the match fails if a probe starts to fill them.
MATCHER_P3(IsVRAMProcess, pid, name, vramMB, "") {
  return arg.PID == pid && arg.Name == name && arg.VRAMMB == vramMB && arg.RAMMB == -1 &&
         arg.SwapMB == 0;
}

MATCHER_P2(IsGPUSensor, label, tempC, "") {
  return arg.Name == "GPU" && arg.Label == label && arg.TempC == tempC;
}

// One fixture machine and what the provider must tell about it. The lists are compared in order,
// so the expected GPUs, sensors and processes stand in the order of the answer.
struct MachineCase {
  std::string machine;
  std::vector<::testing::Matcher<GPU>> gpus;
  std::vector<::testing::Matcher<TempSensor>> gpuTemps;
  std::vector<::testing::Matcher<Process>> vram;
  std::vector<std::string> drmFailures;  // of the GPU probe
};

const std::vector<MachineCase> machines = {
    {"amd_desktop",
     {IsGPU(0, "1002:744c", 18432.0, 20480.0, 90.0)},
     {IsGPUSensor("amdgpu edge", 65.0)},
     // gnome-shell's client of the integrated GPU does not count; llama-server
     // holds one client through two descriptors.
     {IsVRAMProcess(1620, "gnome-shell", 320.0), IsVRAMProcess(3101, "llama-server", 16384.0),
      IsVRAMProcess(4410, "firefox", 512.0), IsVRAMProcess(5120, "blender", 1200.0)},
     {"card1 (amdgpu 0000:12:00.0) ignorée: GPU intégré sans mémoire vidéo propre"}},
    {"intel_arc",
     // xe tells its memory size only: the use is its clients'.
     {IsGPU(0, "8086:e20b", 7040.0, 12288.0, 7040.0 / 12288.0 * 100)},
     {IsGPUSensor("xe pkg", 52.0)},
     {IsVRAMProcess(1880, "gnome-shell", 128.0), IsVRAMProcess(6010, "python3", 6144.0),
      IsVRAMProcess(6222, "ffmpeg", 768.0)},
     {"card0 (i915 0000:00:02.0) ignorée: GPU intégré sans mémoire vidéo propre"}},
    {"drm_fdinfo_keys",
     {IsGPU(0, "1002:73bf", 12800.0, 16368.0, 12800.0 / 16368.0 * 100)},
     {IsGPUSensor("amdgpu edge", 58.0)},
     // glxgears' fdinfo lost its driver line: not a client.
     {IsVRAMProcess(2001, "ollama_llama_se", 8192.0), IsVRAMProcess(2002, "python3", 2048.0),
      IsVRAMProcess(2003, "mpv", 300000000.0 / MiB), IsVRAMProcess(2004, "blender", 1536.0),
      IsVRAMProcess(2006, "Xorg", 96.0)},
     {}},
};

class DrmMachineTest : public ::testing::TestWithParam<MachineCase> {
 protected:
  ToolFixture tools;  // no reply: nvidia-smi fails
};

TEST_P(DrmMachineTest, Measures) {
  const MachineCase& c = GetParam();
  std::string machine = c.machine;
  // GoogleTest takes no hyphen in a parameter's name, so the cases are named with underscores and
  // the folders with hyphens: amd_desktop reads the folder amd-desktop.
  std::ranges::replace(machine, '_', '-');
  // The last argument is handed a duration and returns at once, so a wait asked of it costs the
  // test no time.
  LinuxProvider provider(HostRoots(FixtureRoot(machine)), std::chrono::seconds(30), 4096,
                         [](std::chrono::nanoseconds) {});

  auto gpus = provider.GetGPUList();
  ASSERT_TRUE(gpus) << gpus.error().message();
  EXPECT_THAT(*gpus, ::testing::ElementsAreArray(c.gpus));
  std::vector<std::string> drmFailures;
  // Taken before the temperature and process probes run, so the list holds what the GPU probe
  // reported. NVIDIA's sources fail here as well, hence the filter on DRM.
  for (const auto& failure : provider.TakeSourceFailures()) {
    if (failure.Source == "DRM") drmFailures.push_back(failure.Error);
  }
  EXPECT_EQ(drmFailures, c.drmFailures);

  auto temps = provider.GetTemps();
  ASSERT_TRUE(temps) << temps.error().message();
  std::vector<TempSensor> gpuTemps;
  // The fixture machines may have other sensors too; those named GPU are kept, in their order.
  std::ranges::copy_if(*temps, std::back_inserter(gpuTemps),
                       [](const TempSensor& t) { return t.Name == "GPU"; });
  EXPECT_THAT(gpuTemps, ::testing::ElementsAreArray(c.gpuTemps));

  auto vram = provider.VRAMProcesses();
  ASSERT_TRUE(vram) << vram.error().message();
  EXPECT_THAT(*vram, ::testing::ElementsAreArray(c.vram));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DrmMachineTest, ::testing::ValuesIn(machines),
                         [](const auto& testInfo) { return testInfo.param.machine; });

// Builds the holder expected from fdinfo figures. Without gttMB the field is empty, which does not
// compare equal to a GTT size of 0, so leaving the argument out states that no GTT figure is
// expected.
models::VRAMHolder FdinfoHolder(std::int64_t pid, std::string name, std::int64_t gpu,
                                double memoryMB, std::optional<double> gttMB = std::nullopt) {
  return {.PID = pid,
          .Process = std::move(name),
          .GPUIndex = gpu,
          .MemoryMB = memoryMB,
          .GTTMB = gttMB,
          .Source = std::string(models::HolderFdinfo)};
}

// The scan numbers the cards from 0, and firstIndex moves them behind NVIDIA's: on nvidia-amd the
// first kernel card becomes GPU 1. The small GTT figures are MiB like the rest, so 0.1875 stands
// for 192 KiB.
struct HoldersCase {
  std::string machine;
  std::int64_t firstIndex;  // the cards follow this many NVIDIA GPUs
  std::vector<models::VRAMHolder> holders;
};

// The fixture machines' holders, their cards numbered after NVIDIA's GPUs.
TEST(KernelHoldersTest, OneHolderPerProcessAndCard) {
  const std::vector<HoldersCase> cases = {
      {"amd-desktop",
       0,
       {FdinfoHolder(1620, "gnome-shell", 0, 320, 8),
        FdinfoHolder(3101, "llama-server", 0, 16384, 4), FdinfoHolder(4410, "firefox", 0, 512, 4),
        FdinfoHolder(5120, "blender", 0, 1200, 4)}},
      {"intel-arc",
       0,
       {FdinfoHolder(1880, "gnome-shell", 0, 128, 0.1875),
        FdinfoHolder(6010, "python3", 0, 6144, 0.1875),
        FdinfoHolder(6222, "ffmpeg", 0, 768, 0.1875)}},
      {"nvidia-amd",
       1,
       {FdinfoHolder(2231, "python3", 1, 2048, 4), FdinfoHolder(7300, "python3", 1, 51200, 12288)}},
  };
  for (const HoldersCase& c : cases) {
    SCOPED_TRACE(c.machine);
    const DrmDevices devices = ReadDrmDevices(FixtureRoot(c.machine) + "/sys");
    // Only the cards kept in devices.vram are handed over. A client of a skipped card, such as an
    // integrated GPU, finds no device to match and gives no holder.
    auto clients = ScanDrmClients(FixtureRoot(c.machine) + "/proc", devices.vram);
    ASSERT_TRUE(clients) << clients.error().message();
    EXPECT_EQ(KernelHolders(*clients, c.firstIndex), c.holders);
  }
}

// The GPU sensors of a snapshot: the cards' temperatures.
std::vector<std::string> GPUSensorLabels(LinuxProvider& provider) {
  // A failed read gives an empty list, the same as a machine without GPU sensors.
  std::vector<std::string> labels;
  if (auto temps = provider.GetTemps()) {
    for (const TempSensor& t : *temps)
      if (t.Name == "GPU") labels.push_back(t.Label);
  }
  return labels;
}

// The cards are read by the snapshot's first probe that needs them; the
// others use that reading, so cards that go away meanwhile stay until the
// next snapshot. Before the first snapshot every probe reads them.
TEST(DrmSnapshotTest, CardsAreReadOncePerSnapshot) {
  // The test moves folders about, so it works on a copy of the fixture. Links are copied as links:
  // the fd links lead to device files that the test machine need not have, and the scan needs
  // their targets as text.
  TempFolder root;
  fs::copy(FixtureRoot("amd-desktop"), root.path(),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const fs::path cards = fs::path(root.path()) / "sys" / "class" / "drm";
  // Outside sys, where the card reading does not look, yet inside the same temporary folder, so
  // that a rename is enough to take the cards away and bring them back.
  const fs::path hidden = fs::path(root.path()) / "drm-away";
  LinuxProvider provider(
      HostRoots(root.path()), std::chrono::seconds(30), 4096, [](std::chrono::nanoseconds) {},
      ProbeMode::Native);
  const std::vector<std::string> amdgpu{"amdgpu edge"};

  ASSERT_EQ(GPUSensorLabels(provider), amdgpu);
  fs::rename(cards, hidden);
  EXPECT_TRUE(GPUSensorLabels(provider).empty()) << "read by each probe before any snapshot";
  fs::rename(hidden, cards);

  // From here on the first probe's reading is shared. GetGPUList makes it while the cards are in
  // place, and the folder goes away only afterwards.
  provider.BeginSnapshot();
  auto gpus = provider.GetGPUList();
  ASSERT_TRUE(gpus) << gpus.error().message();
  EXPECT_THAT(*gpus, ::testing::ElementsAre(IsGPU(0, "1002:744c", 18432.0, 20480.0, 90.0)));
  fs::rename(cards, hidden);
  // The folder is gone, so this answer can only come from the reading that GetGPUList made.
  EXPECT_EQ(GPUSensorLabels(provider), amdgpu);
  auto vram = provider.VRAMProcesses();
  ASSERT_TRUE(vram) << vram.error().message();
  // The process list matches its clients against the same kept cards; without them these four
  // would be missing.
  EXPECT_EQ(vram->size(), 4u);

  provider.BeginSnapshot();
  EXPECT_TRUE(GPUSensorLabels(provider).empty()) << "the next snapshot reads them again";
  fs::rename(hidden, cards);
  // The cards are back on disk, but this snapshot already read them as absent. An empty reading is
  // kept like a full one.
  EXPECT_TRUE(GPUSensorLabels(provider).empty());
}

TEST(DrmNvidiaTest, KernelCardsFollowNvidiaAndShareItsProcesses) {
  ToolFixture tools;
  // The columns are the GPU's index, used MB and total MB. There is no name among them, which is
  // why GPU 0 is expected with an empty one.
  tools.Reply("gpu", "0, 10240, 24564\n");
  tools.Reply("compute", "2231, /usr/bin/python3, 9800\n");
  tools.Reply("temp", "NVIDIA RTX A5000, 61\n");
  LinuxProvider provider(HostRoots(FixtureRoot("nvidia-amd")), std::chrono::seconds(30), 4096,
                         [](std::chrono::nanoseconds) {});

  auto gpus = provider.GetGPUList();
  ASSERT_TRUE(gpus) << gpus.error().message();
  EXPECT_THAT(*gpus,
              ::testing::ElementsAre(IsGPU(0, "", 10240.0, 24564.0, 10240.0 / 24564.0 * 100),
                                     IsGPU(1, "AMD Instinct MI210", 57344.0, 65536.0, 87.5)));
  // The NVIDIA card's own DRM node is no skipped card.
  // (No NVIDIA library here: NVML's failure is the only one.)
  for (const auto& failure : provider.TakeSourceFailures()) EXPECT_EQ(failure.Source, "NVML");

  auto temps = provider.GetTemps();
  ASSERT_TRUE(temps) << temps.error().message();
  // The machine's other sensors may stand in the list as well; the test asks just for one sensor
  // of each source.
  EXPECT_THAT(*temps, ::testing::IsSupersetOf({IsGPUSensor("NVIDIA RTX A5000", 61.0),
                                               IsGPUSensor("amdgpu junction", 71.0)}));

  // The CUDA process also holds 2 GiB of the AMD card: one record, both sums.
  auto vram = provider.VRAMProcesses();
  ASSERT_TRUE(vram) << vram.error().message();
  // 9800 MB from nvidia-smi and 2048 MB from fdinfo make 11848. The merged record keeps
  // nvidia-smi's name, a full path, while 7300, known from the kernel alone, has the short one.
  EXPECT_THAT(*vram, ::testing::ElementsAre(IsVRAMProcess(2231, "/usr/bin/python3", 11848.0),
                                            IsVRAMProcess(7300, "python3", 51200.0)));
}

// A process tree written by the test: fd links and their fdinfo.
class DrmClientsTest : public ::testing::Test {
 protected:
  // Adds one descriptor to a process. Further calls for the same pid rewrite comm with the same
  // text, so a process may have several descriptors, but the pair of pid and fd must be new:
  // create_symlink throws when the link exists.
  void Client(int pid, int fd, const std::string& fdinfo, const std::string& target) {
    const fs::path dir = fs::path(proc.path()) / std::to_string(pid);
    fs::create_directories(dir / "fd");
    fs::create_directories(dir / "fdinfo");
    // The expected process names come from here: pid 100 is called p100.
    std::ofstream(dir / "comm") << "p" << pid << "\n";
    std::ofstream(dir / "fdinfo" / std::to_string(fd)) << fdinfo;
    fs::create_symlink(target, dir / "fd" / std::to_string(fd));
  }

  // The card name is the same for all devices made here, so tests with two cards tell them apart
  // by slot, the value that a client gives as drm-pdev.
  static DrmDevice Device(std::string driver, std::string slot) {
    return {.card = "card0",
            .driver = std::move(driver),
            .slot = std::move(slot),
            .name = {},
            .vramTotal = 16 * GiB};
  }

  TempFolder proc;
};

TEST_F(DrmClientsTest, EachClientCountsOncePerProcessAndOncePerDevice) {
  const std::string shared =
      "drm-driver:\txe\ndrm-client-id:\t9\ndrm-pdev:\t0000:03:00.0\n"
      "drm-resident-vram0:\t6144 MiB\n";
  // One client handed from 100 to 200; 300 has a client without id on two descriptors.
  Client(100, 7, shared, "/dev/dri/renderD129");
  Client(100, 8, shared, "/dev/dri/renderD129");
  Client(200, 3, shared, "/dev/dri/renderD129");
  // Without drm-client-id two descriptors cannot be recognised as one client, so each of them
  // counts: 1 MiB twice makes the 2 MiB of process 300.
  const std::string anonymous =
      "drm-driver:\txe\ndrm-pdev:\t0000:03:00.0\ndrm-resident-vram0:\t1 MiB\n";
  Client(300, 4, anonymous, "/dev/dri/renderD129");
  Client(300, 5, anonymous, "/dev/dri/card1");
  // Not a DRM descriptor, though its fdinfo says so; and a client of another card.
  Client(400, 1, shared, "/dev/null");
  // Its slot, 0000:04:00.0, is not the one handed to the scan, so process 500 must not appear.
  Client(500, 2,
         "drm-driver:\txe\ndrm-client-id:\t1\ndrm-pdev:\t0000:04:00.0\n"
         "drm-resident-vram0:\t1 MiB\n",
         "/dev/dri/renderD130");

  auto clients = ScanDrmClients(proc.path(), {Device("xe", "0000:03:00.0")});
  ASSERT_TRUE(clients) << clients.error().message();
  // Descriptors 7 and 8 of process 100 share client 9 and count 6144 MiB once. Process 200 holds
  // the same client and shows the full size too.
  EXPECT_THAT(clients->processes, ::testing::ElementsAre(IsVRAMProcess(100, "p100", 6144.0),
                                                         IsVRAMProcess(200, "p200", 6144.0),
                                                         IsVRAMProcess(300, "p300", 2.0)));
  // The processes add up to 12290 MiB, but the device has client 9 once: 6 GiB, plus the 2 MiB
  // without id. Summing the process records instead would count shared memory twice.
  EXPECT_THAT(clients->deviceBytes, ::testing::ElementsAre(6 * GiB + 2 * MiB));
  EXPECT_EQ(KernelHolders(*clients, 0),
            (std::vector{FdinfoHolder(100, "p100", 0, 6144), FdinfoHolder(200, "p200", 0, 6144),
                         FdinfoHolder(300, "p300", 0, 2)}));
}

// A process on two cards: one record with the sum, one holder per card.
TEST_F(DrmClientsTest, HoldersPerCard) {
  // The id tells clients apart and the slot picks the card. Client 2 is written on two descriptors
  // below, so its 1 MiB must count once.
  const auto client = [](int id, const std::string& slot, int mib) {
    return "drm-driver:\txe\ndrm-client-id:\t" + std::to_string(id) + "\ndrm-pdev:\t" + slot +
           "\ndrm-resident-vram0:\t" + std::to_string(mib) + " MiB\n";
  };
  Client(100, 3, client(1, "0000:04:00.0", 2), "/dev/dri/renderD129");
  Client(100, 4, client(2, "0000:03:00.0", 1), "/dev/dri/renderD128");
  Client(100, 5, client(2, "0000:03:00.0", 1), "/dev/dri/renderD128");
  Client(200, 3, client(3, "0000:04:00.0", 4), "/dev/dri/renderD129");
  // A client holding nothing of its card holds nothing.
  Client(200, 4, client(4, "0000:03:00.0", 0), "/dev/dri/renderD128");
  // Its one client holds 0 MiB, so process 300 is expected neither among the processes nor among
  // the holders.
  Client(300, 3, client(5, "0000:03:00.0", 0), "/dev/dri/renderD128");

  auto clients =
      ScanDrmClients(proc.path(), {Device("xe", "0000:03:00.0"), Device("xe", "0000:04:00.0")});
  ASSERT_TRUE(clients) << clients.error().message();
  // Process 100 has 2 MiB on one card and 1 MiB on the other, which makes 3 in its single record.
  EXPECT_THAT(clients->processes, ::testing::ElementsAre(IsVRAMProcess(100, "p100", 3.0),
                                                         IsVRAMProcess(200, "p200", 4.0)));
  // Numbers follow the order of the devices handed to the scan: with 2 GPUs before them, slot 03
  // is GPU 2 and slot 04 is GPU 3. Holders are sorted by pid, then by card, although process 100's
  // descriptor on slot 04 has the lower number.
  EXPECT_EQ(KernelHolders(*clients, 2),
            (std::vector{FdinfoHolder(100, "p100", 2, 1), FdinfoHolder(100, "p100", 3, 2),
                         FdinfoHolder(200, "p200", 3, 4)}));
}

// A model that did not fit sits in GTT: its process holds the card's memory
// mapping without VRAM, a holder that is no VRAM process.
TEST_F(DrmClientsTest, GTTIsHeldBesideVRAMNotAsVRAM) {
  // Resident VRAM of 0 beside 12288 MiB of GTT: no VRAM process, but still a holder, with MemoryMB
  // 0.
  Client(100, 3,
         "drm-driver:\tamdgpu\ndrm-client-id:\t1\ndrm-pdev:\t0000:03:00.0\n"
         "drm-resident-vram:\t0\ndrm-resident-gtt:\t12288 MiB\n",
         "/dev/dri/renderD128");
  Client(200, 3,
         "drm-driver:\tamdgpu\ndrm-client-id:\t2\ndrm-pdev:\t0000:03:00.0\n"
         "drm-resident-vram:\t512 MiB\ndrm-resident-gtt:\t4 MiB\n",
         "/dev/dri/renderD128");

  auto clients = ScanDrmClients(proc.path(), {Device("amdgpu", "0000:03:00.0")});
  ASSERT_TRUE(clients) << clients.error().message();
  EXPECT_THAT(clients->processes, ::testing::ElementsAre(IsVRAMProcess(200, "p200", 512.0)));
  // GTT is system memory and stays out of the card's use: 512 MiB, without the 12288 and 4 MiB.
  EXPECT_THAT(clients->deviceBytes, ::testing::ElementsAre(512 * MiB));
  EXPECT_EQ(KernelHolders(*clients, 0), (std::vector{FdinfoHolder(100, "p100", 0, 0, 12288),
                                                     FdinfoHolder(200, "p200", 0, 512, 4)}));
}

TEST_F(DrmClientsTest, WithoutPdevOnlyTheDriversOnlyCardMatches) {
  // Neither client has a drm-pdev line, which leaves the driver's name to match on. 1024 KiB makes
  // the 1 MB expected.
  Client(100, 3, "drm-driver:\tamdgpu\ndrm-client-id:\t1\ndrm-memory-vram:\t1024 KiB\n",
         "/dev/dri/renderD128");
  Client(200, 3, "drm-driver:\ti915\ndrm-client-id:\t1\ndrm-total-local0:\t1024 KiB\n",
         "/dev/dri/renderD129");

  // One amdgpu card: process 100 can belong to no other. Process 200 names i915, which no device
  // here has.
  auto one = ScanDrmClients(proc.path(), {Device("amdgpu", "0000:03:00.0")});
  ASSERT_TRUE(one);
  EXPECT_THAT(one->processes, ::testing::ElementsAre(IsVRAMProcess(100, "p100", 1.0)));

  // With two amdgpu cards the driver no longer tells which one is meant, so the client is given to
  // neither rather than to the first.
  auto two = ScanDrmClients(proc.path(),
                            {Device("amdgpu", "0000:03:00.0"), Device("amdgpu", "0000:0c:00.0")});
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->processes.empty());
}

TEST(DrmDriverTest, TheDriverLinkNamesTheDriver) {
  TempFolder sys;
  const fs::path device = fs::path(sys.path()) / "class" / "drm" / "card0" / "device";
  fs::create_directories(device);
  // There is no DRIVER line here, so the name can come from the link alone.
  std::ofstream(device / "uevent") << "PCI_SLOT_NAME=0000:03:00.0\n";
  std::ofstream(device / "mem_info_vram_total") << 8 * GiB << "\n";
  std::ofstream(device / "mem_info_vram_used") << GiB << "\n";
  // Nothing exists at the target inside this folder. The driver is the last part of the link's
  // text, so the link must be read and not followed.
  fs::create_symlink("../../../../bus/pci/drivers/amdgpu", device / "driver");

  const DrmDevices found = ReadDrmDevices(sys.path());
  // A reading that drops the card tells its reason in skipped, and that is printed if the count is
  // wrong.
  ASSERT_EQ(found.vram.size(), 1u) << ::testing::PrintToString(found.skipped);
  EXPECT_EQ(found.vram[0].driver, "amdgpu");
  EXPECT_EQ(found.vram[0].slot, "0000:03:00.0");
}

}  // namespace
}  // namespace kessnar::hardware
