/*
 * Tests the reading of the kernel's DRM files from texts and small trees written into temporary
 * folders. It goes upward in layers: ParseDrmFdinfo on a single text, ReadDrmDevices on a tree
 * shaped like /sys, then WithKernelGPUs and WithKernelVRAMProcesses, which add the kernel's cards
 * and clients to NVIDIA's answer. The first two layers run on tables of cases, whose trees are
 * lists of path and content that Card, Amdgpu and Join build and WriteTree writes out. Cards that
 * cannot be used must be named with a reason, while a single bad reading must cost no more than
 * its own figure.
 */
#include "hardware/drm/drm.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/tool_fixture.hpp"

namespace kessnar::hardware {

// GoogleTest finds this through the namespace of DrmActivity, so it stands outside the unnamed
// one. A failed comparison then shows the figures by name.
void PrintTo(const DrmActivity& activity, std::ostream* out) {
  const auto figure = [out](const char* name, const std::optional<double>& value) {
    *out << name << '=';
    // An absent figure prints as a dash, which sets it apart from a measured 0.
    if (value) {
      *out << *value << ' ';
    } else {
      *out << "- ";
    }
  };
  figure("utilizationPct", activity.utilizationPct);
  figure("memoryUtilizationPct", activity.memoryUtilizationPct);
  figure("powerW", activity.powerW);
  figure("powerLimitW", activity.powerLimitW);
  figure("energyJ", activity.energyJ);
  figure("graphicsClockMHz", activity.graphicsClockMHz);
  figure("memoryClockMHz", activity.memoryClockMHz);
  figure("fanPct", activity.fanPct);
}

namespace {

using testing::TempFolder;

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// One fdinfo text and the client expected from it. A vramBytes of 0 is a client that holds no
// counted memory, unlike an empty one, where the text is no client at all.
struct FdinfoCase {
  std::string name;
  std::string text;
  std::optional<std::uint64_t> vramBytes;  // nothing: not a DRM client
  std::optional<std::uint64_t> id = std::nullopt;
  std::uint64_t gttBytes = 0;
};

// Per region, resident counts before total: 2048 of 3072 MiB. Numbered regions add up, as 1 + 2 =
// 3 MiB for two tiles. A size is plain bytes, KiB or MiB; "12 GiB", a negative number or trailing
// words count as nothing. 18446744073709551615 KiB does not fit 64 bits once multiplied and is
// dropped, whereas two sizes that fit but overflow when added stop at the largest value. Without a
// driver name the text is no client, whatever its memory lines say.
const std::vector<FdinfoCase> fdinfoCases = {
    {"OlderKeysInKiB",
     "pos:\t0\nflags:\t02100002\ndrm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\n"
     "drm-client-id:\t41\ndrm-memory-vram:\t2048 KiB\ndrm-memory-gtt:\t512 KiB\n"
     "amd-memory-visible-vram:\t2048 KiB\n",
     2048 * KiB, 41, 512 * KiB},
    {"ModelSpilledToGTT",
     "drm-driver:\tamdgpu\ndrm-total-vram:\t2 MiB\ndrm-resident-vram:\t2 MiB\n"
     "drm-total-gtt:\t12288 MiB\ndrm-resident-gtt:\t12000 MiB\n",
     2 * MiB, std::nullopt, 12000 * MiB},
    {"ResidentRatherThanTotal",
     "drm-driver:\tamdgpu\ndrm-total-vram:\t3072 MiB\ndrm-resident-vram:\t2048 MiB\n", 2048 * MiB},
    {"TotalWhenNoResident", "drm-driver:\tamdgpu\ndrm-total-vram:\t512 MiB\n", 512 * MiB},
    {"BothNamesOfResidentCountOnce",
     "drm-driver:\tamdgpu\ndrm-memory-vram:\t1048576 KiB\ndrm-resident-vram:\t1024 MiB\n", GiB},
    {"BytesWithoutUnit", "drm-driver:\tamdgpu\ndrm-resident-vram:\t300000000\n", 300000000},
    {"XeTilesAddOtherRegionsDoNot",
     "drm-driver:\txe\ndrm-resident-vram0:\t1 MiB\ndrm-resident-vram1:\t2 MiB\n"
     "drm-resident-system:\t9 MiB\ndrm-resident-gtt:\t9 MiB\ndrm-resident-stolen:\t9 MiB\n",
     3 * MiB, std::nullopt, 9 * MiB},
    {"I915LocalMemory",
     "drm-driver:\ti915\ndrm-total-local0:\t8448 KiB\ndrm-resident-local0:\t4 KiB\n"
     "drm-total-system0:\t24 KiB\ndrm-resident-stolen-local0:\t9 MiB\n",
     4 * KiB},
    {"EngineFiguresAreNotMemory",
     "drm-driver:\txe\ndrm-total-cycles-rcs:\t7655183225\ndrm-cycles-vram0:\t5\n"
     "drm-engine-vram:\t9 ns\ndrm-engine-capacity-vram0:\t2\n",
     0},
    {"GarbageCountsNothing",
     "drm-driver:\tamdgpu\ndrm-client-id:\tseven\ndrm-resident-vram:\t12 GiB\n"
     "drm-resident-vram0:\t-5\ndrm-total-vram1:\t1 MiB more\ndrm-resident-vram2:\n"
     "drm-total-vramx:\t5\ndrm-resident-local:\t5\ndrm-resident-vram3 5\n",
     0},
    {"SizeTooLargeIsRefused", "drm-driver:\tamdgpu\ndrm-resident-vram:\t18446744073709551615 KiB\n",
     0},
    {"SumsSaturate",
     "drm-driver:\txe\ndrm-resident-vram0:\t18446744073709551615\n"
     "drm-resident-vram1:\t18446744073709551615\n",
     18446744073709551615ull},
    {"NoDriverNoClient", "pos:\t0\ndrm-client-id:\t60\ndrm-memory-vram:\t65536 KiB\n",
     std::nullopt},
    {"EmptyDriverNoClient", "drm-driver:\t\ndrm-memory-vram:\t65536 KiB\n", std::nullopt},
    {"OrdinaryFile", "pos:\t0\nflags:\t02\nmnt_id:\t15\nino:\t5\n", std::nullopt},
    {"Empty", "", std::nullopt},
};

class DrmFdinfoTest : public ::testing::TestWithParam<FdinfoCase> {};

TEST_P(DrmFdinfoTest, Parses) {
  const FdinfoCase& c = GetParam();
  const auto client = ParseDrmFdinfo(c.text);
  ASSERT_EQ(client.has_value(), c.vramBytes.has_value());
  // The assertion above made both sides agree, so here the case expects no client and there is
  // nothing further to compare.
  if (!client) return;
  EXPECT_EQ(client->vramBytes, *c.vramBytes);
  // An unreadable id, such as "seven", must come out empty, the same as a missing one, and must
  // not cost the client itself.
  EXPECT_EQ(client->id, c.id);
  EXPECT_EQ(client->gttBytes, c.gttBytes);
}

INSTANTIATE_TEST_SUITE_P(Texts, DrmFdinfoTest, ::testing::ValuesIn(fdinfoCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The fields by which a client is later matched to its card and counted once. The size has a total
// line but no resident one, so the total is used.
TEST(DrmFdinfoTest, Identifies) {
  const auto client = ParseDrmFdinfo(
      "pos:\t0\ndrm-driver:\txe\ndrm-client-id:\t3\ndrm-pdev:\t0000:03:00.0\n"
      "drm-total-vram0:\t23992 KiB\n");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->driver, "xe");
  EXPECT_EQ(client->pdev, "0000:03:00.0");
  EXPECT_EQ(client->id, 3u);
  EXPECT_EQ(client->vramBytes, 23992 * KiB);
}

using Files = std::vector<std::pair<std::string, std::string>>;

// class/drm/<card>/device with the files the kernel gives; the driver comes
// from uevent here, the link being for the POSIX tests.
Files Card(const std::string& card, const std::string& driver, const std::string& slot,
           Files extra = {}) {
  // Paths are relative to the root that WriteTree is given, which stands for /sys.
  const std::string device = "class/drm/" + card + "/device/";
  // The ids are written as 0x1002 and 0x744C, while the expected name is 1002:744c: no prefix,
  // lower case. That name serves when the card has no product_name file.
  Files files{{"class/drm/" + card + "/dev", "226:0\n"},
              {device + "uevent", "DRIVER=" + driver + "\nPCI_CLASS=30000\nPCI_SLOT_NAME=" + slot +
                                      "\nMODALIAS=pci:v00001002d0000744Csv*\n"},
              {device + "vendor", "0x1002\n"},
              {device + "device", "0x744C\n"}};
  // Extras come last, and WriteTree writes in order, so an extra with the path of a standard file
  // replaces its content. One case does this with vendor to make the id unreadable.
  for (auto& [path, content] : extra) files.emplace_back(device + path, std::move(content));
  return files;
}

// A card with both memory files that the amdgpu reading needs. The slot is fixed, so two such
// cards in one tree share it and differ by card name. The sizes are not checked against each
// other: one case passes 17 GiB used of 16 on purpose.
Files Amdgpu(const std::string& card, std::uint64_t total, std::uint64_t used, Files extra = {}) {
  extra.emplace_back("mem_info_vram_total", std::to_string(total) + "\n");
  extra.emplace_back("mem_info_vram_used", std::to_string(used) + "\n");
  return Card(card, "amdgpu", "0000:03:00.0", std::move(extra));
}

// Puts two file lists into one tree. The left one is taken by value, so it can grow without
// touching the caller's.
Files Join(Files a, const Files& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What one kept card must look like. An empty used means that the driver tells the size but not
// the use, as for xe. Activity left at its default is a check as well: the card must then report
// no figure.
struct ExpectedDevice {
  std::string card, name;
  std::uint64_t total;
  std::optional<std::uint64_t> used;
  std::optional<std::pair<std::string, double>> temp;  // label, °C
  DrmActivity activity = {};
};

// One tree, the cards kept from it and the messages for those left out. Both lists are compared in
// order.
struct DevicesCase {
  std::string name;
  Files files;
  std::vector<ExpectedDevice> devices;
  std::vector<std::string> skipped;
};

// Hwmon figures are scaled on reading: 287000000 is 287 W, 65000 is 65 °C, 2100000000 is 2100 MHz.
// Average power goes before input, and hwmon clocks before the pp_dpm tables, where the star marks
// the current level. The fan is speed over top speed, 1650 / 3300 = 50 %; a speed past its top,
// 4000 of 3300, is dropped for pwm1, 153 / 255 = 60 %.
const std::vector<DevicesCase> devicesCases = {
    {"DiscreteAmdgpuPrefersTheEdgeReading",
     Join(Amdgpu("card0", 20 * GiB, 18 * GiB,
                 {{"gpu_busy_percent", "97\n"},
                  {"hwmon/hwmon3/name", "amdgpu\n"},
                  {"hwmon/hwmon3/temp1_input", "78000\n"},
                  {"hwmon/hwmon3/temp1_label", "junction\n"},
                  {"hwmon/hwmon3/temp2_input", "65000\n"},
                  {"hwmon/hwmon3/temp2_label", "edge\n"},
                  {"hwmon/hwmon3/in0_label", "vddgfx\n"}}),
          {{"class/drm/card0-DP-1/status", "connected\n"},
           {"class/drm/card0-DP-1/device/mem_info_vram_total", "1\n"},
           {"class/drm/renderD128/dev", "226:128\n"},
           {"class/drm/version", "drm 1.1.0 20060810\n"}}),
     {{"card0",
       "1002:744c",
       20 * GiB,
       18 * GiB,
       std::pair{"amdgpu edge", 65.0},
       {.utilizationPct = 97}}},
     {}},
    {"AmdgpuActivityFromHwmonFirst",
     Amdgpu("card0", 20 * GiB, 18 * GiB,
            {{"gpu_busy_percent", "97\n"},
             {"mem_busy_percent", "41\n"},
             {"hwmon/hwmon3/power1_average", "287000000\n"},
             {"hwmon/hwmon3/power1_input", "301000000\n"},
             {"hwmon/hwmon3/power1_cap", "327000000\n"},
             {"hwmon/hwmon3/energy1_input", "123456789012\n"},
             {"hwmon/hwmon3/fan1_input", "1650\n"},
             {"hwmon/hwmon3/fan1_max", "3300\n"},
             {"hwmon/hwmon3/pwm1", "90\n"},
             {"hwmon/hwmon3/freq1_input", "2100000000\n"},
             {"hwmon/hwmon3/freq1_label", "sclk\n"},
             {"hwmon/hwmon3/freq2_input", "1249000000\n"},
             {"hwmon/hwmon3/freq2_label", "mclk\n"},
             {"pp_dpm_sclk", "0: 500Mhz\n1: 1800Mhz *\n2: 2500Mhz\n"},
             {"pp_dpm_mclk", "0: 96Mhz *\n3: 1249Mhz\n"}}),
     {{"card0",
       "1002:744c",
       20 * GiB,
       18 * GiB,
       std::nullopt,
       {.utilizationPct = 97,
        .memoryUtilizationPct = 41,
        .powerW = 287,
        .powerLimitW = 327,
        .energyJ = 123456.789012,
        .graphicsClockMHz = 2100,
        .memoryClockMHz = 1249,
        .fanPct = 50}}},
     {}},
    {"AmdgpuActivityFallsBackToInputPwmAndTables",
     Amdgpu("card0", 16 * GiB, 4 * GiB,
            {{"hwmon/hwmon1/power1_average", "garbled\n"},
             {"hwmon/hwmon1/power1_input", "45000000\n"},
             {"hwmon/hwmon1/fan1_input", "4000\n"},
             {"hwmon/hwmon1/fan1_max", "3300\n"},
             {"hwmon/hwmon1/pwm1", "153\n"},
             {"hwmon/hwmon1/freq1_input", "-1\n"},
             {"pp_dpm_sclk", "0: 500Mhz\n1: 2100Mhz *\n2: 2500Mhz\n"},
             {"pp_dpm_mclk", "0: 96Mhz *\n1: 1000Mhz\n"}}),
     {{"card0",
       "1002:744c",
       16 * GiB,
       4 * GiB,
       std::nullopt,
       {.powerW = 45, .graphicsClockMHz = 2100, .memoryClockMHz = 96, .fanPct = 60}}},
     {}},
    {"ProductNameAndTheFirstReading",
     Amdgpu("card0", 64 * GiB, 40 * GiB,
            {{"product_name", "AMD Instinct MI210\n"},
             {"gpu_busy_percent", "101\n"},
             {"hwmon/hwmon2/name", "amdgpu\n"},
             {"hwmon/hwmon2/temp3_input", "66000\n"},
             {"hwmon/hwmon2/temp3_label", "mem\n"},
             {"hwmon/hwmon2/temp2_input", "71000\n"},
             {"hwmon/hwmon2/temp2_label", "junction\n"},
             {"hwmon/hwmon9/temp1_input", "99000\n"}}),
     {{"card0", "AMD Instinct MI210", 64 * GiB, 40 * GiB, std::pair{"amdgpu junction", 71.0}}},
     {}},
    {"UnreadableReadingsAndIdsAreLeftOut",
     Amdgpu("card0", 8 * GiB, 0,
            {{"vendor", "AMD\n"},
             {"gpu_busy_percent", "busy\n"},
             {"hwmon/hwmon0/temp1_input", "hot\n"},
             {"hwmon/hwmon0/temp2_input", "51500\n"}}),
     {{"card0", "", 8 * GiB, 0, std::pair{"amdgpu temp2", 51.5}}},
     {}},
    {"ApuByItsNorthbridgeVoltage",
     Amdgpu("card1", 4 * GiB, GiB, {{"hwmon/hwmon5/in1_label", "vddnb\n"}}),
     {},
     {"card1 (amdgpu 0000:03:00.0) ignorée: GPU intégré sans mémoire vidéo propre"}},
    {"ApuBySmallCarveOut",
     Amdgpu("card1", 512 * MiB, 100 * MiB),
     {},
     {"card1 (amdgpu 0000:03:00.0) ignorée: GPU intégré sans mémoire vidéo propre"}},
    {"AmdgpuFilesMissingOrGarbage",
     Join(Join(Card("card0", "amdgpu", "0000:03:00.0", {{"mem_info_vram_total", "17163091968\n"}}),
               Amdgpu("card1", 16 * GiB, 17 * GiB)),
          Card("card2", "amdgpu", "0000:0c:00.0",
               {{"mem_info_vram_total", "lots\n"}, {"mem_info_vram_used", "1\n"}})),
     {},
     {"card0 (amdgpu 0000:03:00.0) ignorée: mem_info_vram_used illisible",
      "card1 (amdgpu 0000:03:00.0) ignorée: mem_info_vram_used au-delà du total",
      "card2 (amdgpu 0000:0c:00.0) ignorée: mem_info_vram_total illisible"}},
    {"XeTilesOldAndNewPlacesWithPowerLimitAndEnergy",
     Card("card1", "xe", "0000:03:00.0",
          {{"tile0/memory/physical_vram_size_bytes", "8589934592\n"},
           {"tile1/physical_vram_size_bytes", "8589934592\n"},
           {"hwmon/hwmon4/name", "xe\n"},
           {"hwmon/hwmon4/temp2_input", "52000\n"},
           {"hwmon/hwmon4/temp2_label", "pkg\n"},
           {"hwmon/hwmon4/power1_max", "200000000\n"},
           {"hwmon/hwmon4/energy1_input", "81250000\n"},
           {"hwmon/hwmon4/fan1_input", "1480\n"}}),
     {{"card1",
       "1002:744c",
       16 * GiB,
       std::nullopt,
       std::pair{"xe pkg", 52.0},
       {.powerLimitW = 200, .energyJ = 81.25}}},
     {}},
    {"XeWithoutTileMemoryOrWithGarbage",
     Join(Card("card0", "xe", "0000:00:02.0", {{"tile0/gt0/freq0/act_freq", "0\n"}}),
          Card("card1", "xe", "0000:03:00.0", {{"tile0/physical_vram_size_bytes", "-1\n"}})),
     {},
     {"card0 (xe 0000:00:02.0) ignorée: GPU intégré sans mémoire vidéo propre",
      "card1 (xe 0000:03:00.0) ignorée: physical_vram_size_bytes illisible"}},
    {"I915IntegratedOrWithoutLocalMemorySizes",
     Join(Card("card0", "i915", "0000:00:02.0"), Card("card1", "i915", "0000:03:00.0")),
     {},
     {"card0 (i915 0000:00:02.0) ignorée: GPU intégré sans mémoire vidéo propre",
      "card1 (i915 0000:03:00.0) ignorée: mémoire locale non exposée par le pilote i915"}},
    {"NvidiaIsLeftToItsOwnProbesOthersAreNamed",
     Join(Join(Card("card0", "nvidia", "0000:01:00.0"), Card("card1", "virtio_gpu", "")),
          {{"class/drm/card2/device/vendor", "0x1234\n"}}),
     {},
     {"card1 (virtio_gpu) ignorée: pilote non pris en charge", "card2 ignorée: aucun pilote lié"}},
    {"CardsInNumberOrder",
     Join(Amdgpu("card10", 16 * GiB, 4 * GiB), Amdgpu("card2", 8 * GiB, 2 * GiB)),
     {{"card2", "1002:744c", 8 * GiB, 2 * GiB, std::nullopt},
      {"card10", "1002:744c", 16 * GiB, 4 * GiB, std::nullopt}},
     {}},
    {"NoDrmFolder", {{"class/hwmon/hwmon0/name", "k10temp\n"}}, {}, {}},
};

// Adds to what is already under the root: files not in the list stay, and a listed one is
// overwritten. A test can therefore put a second card into a tree it has read before.
void WriteTree(const std::filesystem::path& root, const Files& files) {
  for (const auto& [path, content] : files) {
    std::filesystem::create_directories((root / path).parent_path());
    // Binary keeps line ends as written on Windows too, so the parser sees the same bytes on each
    // system.
    std::ofstream(root / path, std::ios::binary) << content;
  }
}

class DrmDevicesTest : public ::testing::TestWithParam<DevicesCase> {};

TEST_P(DrmDevicesTest, Reads) {
  const DevicesCase& c = GetParam();
  TempFolder sys;
  WriteTree(sys.path(), c.files);
  const DrmDevices found = ReadDrmDevices(sys.path());

  // A card is left out with its name, driver, slot and reason; parts that are unknown are left out
  // of the message, as the empty slot of virtio_gpu. The nvidia card gives no message, since other
  // probes report it.
  EXPECT_EQ(found.skipped, c.skipped);
  // Connectors such as card0-DP-1, render nodes and the version file must not count as cards. The
  // sizes must agree before the loop below indexes both lists.
  ASSERT_EQ(found.vram.size(), c.devices.size());
  for (std::size_t i = 0; i < c.devices.size(); ++i) {
    const DrmDevice& got = found.vram[i];
    const ExpectedDevice& want = c.devices[i];
    SCOPED_TRACE(want.card);
    // Cards go by number and not by text: card2 before card10.
    EXPECT_EQ(got.card, want.card);
    EXPECT_EQ(got.name, want.name);
    // For xe the tiles are added up, 8 GiB + 8 GiB = 16 GiB, wherever in the tile's folder the
    // size file lies.
    EXPECT_EQ(got.vramTotal, want.total);
    EXPECT_EQ(got.vramUsed, want.used);
    EXPECT_EQ(got.activity, want.activity);
    ASSERT_EQ(got.temp.has_value(), want.temp.has_value());
    // Both sides have no temperature at this point, and reading want.temp would be undefined.
    if (!want.temp) continue;
    EXPECT_EQ(got.temp->Name, "GPU");
    // The driver's name and the sensor's label. Edge is chosen even when junction has the lower
    // number; without edge the lowest number wins, temp2 before temp3, and hwmon2 before hwmon9. A
    // sensor without a label goes by its file, as in "amdgpu temp2".
    EXPECT_EQ(got.temp->Label, want.temp->first);
    EXPECT_DOUBLE_EQ(got.temp->TempC, want.temp->second);
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, DrmDevicesTest, ::testing::ValuesIn(devicesCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Files of an otherwise sound card whose figure is no measure.
struct LeftOutCase {
  std::string name;
  Files files;  // under its device folder
};

// Several values lie just past a limit: 101 %, 256 where pwm ends at 255, 10000000001 µW for 10
// kW, and 18446744073709551616, the first number that 64 bits cannot hold. A fan speed needs a
// usable top speed, and a table needs a starred level with its Mhz unit. In PowerUnreadable the
// path goes one level deeper, which makes power1_average a folder that exists but cannot be read
// as a file.
const std::vector<LeftOutCase> leftOutCases = {
    {"BusyPast100", {{"gpu_busy_percent", "101\n"}}},
    {"BusyNaN", {{"gpu_busy_percent", "nan\n"}}},
    {"MemoryBusyNegative", {{"mem_busy_percent", "-3\n"}}},
    {"MemoryBusyFractional", {{"mem_busy_percent", "12.5\n"}}},
    {"PowerInfinite", {{"hwmon/hwmon0/power1_average", "inf\n"}}},
    {"PowerPast10kW", {{"hwmon/hwmon0/power1_input", "10000000001\n"}}},
    {"PowerEmpty", {{"hwmon/hwmon0/power1_average", ""}}},
    {"PowerUnreadable", {{"hwmon/hwmon0/power1_average/folder", ""}}},
    {"LimitZeroIsNone", {{"hwmon/hwmon0/power1_cap", "0\n"}, {"hwmon/hwmon0/power1_max", "0\n"}}},
    {"LimitPast10kW", {{"hwmon/hwmon0/power1_cap", "99999999999999\n"}}},
    {"EnergyGarbled", {{"hwmon/hwmon0/energy1_input", "lots\n"}}},
    {"EnergyOverflows", {{"hwmon/hwmon0/energy1_input", "18446744073709551616\n"}}},
    {"FanPastItsTopWithoutPwm",
     {{"hwmon/hwmon0/fan1_input", "4000\n"}, {"hwmon/hwmon0/fan1_max", "3300\n"}}},
    {"FanTopZero", {{"hwmon/hwmon0/fan1_input", "1000\n"}, {"hwmon/hwmon0/fan1_max", "0\n"}}},
    {"FanSpeedAlone", {{"hwmon/hwmon0/fan1_input", "1000\n"}}},
    {"PwmPast255", {{"hwmon/hwmon0/pwm1", "256\n"}}},
    {"ClocksPast10GHzOrNegative",
     {{"hwmon/hwmon0/freq1_input", "20000000000\n"}, {"hwmon/hwmon0/freq2_input", "-1\n"}}},
    {"TableWithoutCurrentLevel", {{"pp_dpm_sclk", "0: 500Mhz\n1: 2100Mhz\n"}}},
    {"TableLevelWithoutUnit", {{"pp_dpm_sclk", "1: 2100 *\n"}}},
    {"TableLevelGarbled", {{"pp_dpm_sclk", "1: Mhz *\n"}, {"pp_dpm_mclk", "1: fastMhz *\n"}}},
    {"TableLevelPast10GHz", {{"pp_dpm_mclk", "1: 99999Mhz *\n"}}},
};

class DrmActivityLeftOutTest : public ::testing::TestWithParam<LeftOutCase> {};

// The bad file is laid into a card that is otherwise complete, so whatever goes missing is due to
// that file.
TEST_P(DrmActivityLeftOutTest, TheCardStaysWithoutTheFigure) {
  TempFolder sys;
  WriteTree(sys.path(), Amdgpu("card0", 16 * GiB, GiB, GetParam().files));
  const DrmDevices found = ReadDrmDevices(sys.path());
  // A bad figure is dropped without a message; skipped is for whole cards.
  EXPECT_TRUE(found.skipped.empty());
  ASSERT_EQ(found.vram.size(), 1u);
  // Compared with an activity that has no figures, so a bad value must not turn up as 0, as a
  // clamped number or under another figure.
  EXPECT_EQ(found.vram[0].activity, DrmActivity{});
}

INSTANTIATE_TEST_SUITE_P(Values, DrmActivityLeftOutTest, ::testing::ValuesIn(leftOutCases),
                         [](const auto& testInfo) { return testInfo.param.name; });

MATCHER_P5(IsGPU, index, name, usedMB, totalMB, percentage, "") {
  return arg.Index == index && arg.Name == name && arg.UsedMB == usedMB && arg.TotalMB == totalMB &&
         arg.Percentage == percentage;
}

// Two cards under one root: card0 is kept, card1 with its 512 MiB is taken for an integrated GPU.
// Each test thus sees a card added and a message logged, unless it removes card0 first.
class KernelGPUsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither clock has a label here, so their numbers decide: freq1 is the graphics clock and
    // freq2 the memory clock. There is no fan speed either, which leaves pwm1: 51 / 255 = 20 %.
    WriteTree(sys.path(), Join(Amdgpu("card0", 20 * GiB, 18 * GiB,
                                      {{"gpu_busy_percent", "97\n"},
                                       {"mem_busy_percent", "41\n"},
                                       {"power_dpm_force_performance_level", "high\n"},
                                       {"hwmon/hwmon3/power1_average", "287000000\n"},
                                       {"hwmon/hwmon3/power1_cap", "327000000\n"},
                                       {"hwmon/hwmon3/energy1_input", "5000000\n"},
                                       {"hwmon/hwmon3/pwm1", "51\n"},
                                       {"hwmon/hwmon3/freq1_input", "2100000000\n"},
                                       {"hwmon/hwmon3/freq2_input", "1249000000\n"}}),
                               Amdgpu("card1", 512 * MiB, 100 * MiB)));
  }

  // Stands in for the GPU probe, with NVIDIA's answer or error given by the test. The tree is read
  // at the time of the call, so changes to it must be made before.
  base::Result<std::vector<models::GPU>> With(base::Result<std::vector<models::GPU>> nvidia) {
    return WithKernelGPUs(std::move(nvidia), proc.path(), ReadDrmDevices(sys.path()), log);
  }

  TempFolder proc, sys;
  FailureLog log;
  const std::string skippedAPU =
      "card1 (amdgpu 0000:03:00.0) ignorée: GPU intégré sans mémoire vidéo propre";
};

// The NVIDIA numbers have a gap, 0 and 3. The kernel's card must become 4, one past the highest;
// going by the count would give 2.
TEST_F(KernelGPUsTest, FollowTheNvidiaNumbers) {
  auto gpus =
      With(std::vector<models::GPU>{{.Index = 0, .UsedMB = 1, .TotalMB = 2, .Percentage = 50},
                                    {.Index = 3, .UsedMB = 1, .TotalMB = 4, .Percentage = 25}});
  ASSERT_TRUE(gpus) << gpus.error().message();
  ASSERT_EQ(gpus->size(), 3u);
  EXPECT_THAT(gpus->back(), IsGPU(4, "1002:744c", 18432.0, 20480.0, 90.0));
  // The kept card leaves no trace in the log; the one entry is for the skipped card.
  const auto failures = log.Take();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].Source, "DRM");
  EXPECT_EQ(failures[0].Error, skippedAPU);
}

// One source that answers is enough: NVIDIA's error is not passed on, and the numbering starts at
// 0.
TEST_F(KernelGPUsTest, AnswerWhenNvidiaFails) {
  auto gpus = With(base::fail("nvidia-smi indisponible"));
  ASSERT_TRUE(gpus) << gpus.error().message();
  EXPECT_THAT(*gpus, ::testing::ElementsAre(IsGPU(0, "1002:744c", 18432.0, 20480.0, 90.0)));
}

TEST_F(KernelGPUsTest, TellWhatTheCardIsDoing) {
  auto gpus = With(base::fail("nvidia-smi indisponible"));
  ASSERT_TRUE(gpus) << gpus.error().message();
  ASSERT_EQ(gpus->size(), 1u);
  const models::GPU& gpu = gpus->front();
  EXPECT_EQ(gpu.UtilizationPct, 97.0);
  EXPECT_EQ(gpu.MemoryUtilizationPct, 41.0);
  EXPECT_EQ(gpu.PowerW, 287.0);
  EXPECT_EQ(gpu.PowerLimitW, 327.0);
  // 5000000 µJ in the tree make 5 J.
  EXPECT_EQ(gpu.EnergyJ, 5.0);
  EXPECT_EQ(gpu.GraphicsClockMHz, 2100.0);
  EXPECT_EQ(gpu.MemoryClockMHz, 1249.0);
  EXPECT_EQ(gpu.FanPct, 20.0);
  // A forced performance level is a setting, not the state the card is in.
  EXPECT_EQ(gpu.PState, "");
  // Empty and not an empty list: the reasons are unknown here, which is different from there being
  // none.
  EXPECT_FALSE(gpu.ThrottleReasons.has_value());
}

TEST_F(KernelGPUsTest, WithoutCardsTheNvidiaErrorStands) {
  // Leaves card1, which is skipped, so the kernel has no GPU to offer and NVIDIA's error has to
  // reach the caller unchanged.
  std::filesystem::remove_all(std::filesystem::path(sys.path()) / "class" / "drm" / "card0");
  auto gpus = With(base::fail("nvidia-smi indisponible"));
  ASSERT_FALSE(gpus);
  EXPECT_EQ(gpus.error().message(), "nvidia-smi indisponible");
  const auto failures = log.Take();
  ASSERT_EQ(failures.size(), 1u);
  // The skipped card is logged even when the call as a whole fails.
  EXPECT_EQ(failures[0].Error, skippedAPU);
}

TEST(KernelVRAMProcessesTest, WithoutVRAMCardsNothingIsScanned) {
  TempFolder sys;
  // A tree with nothing but the integrated card, so the list of VRAM cards is empty although a
  // card was found.
  WriteTree(sys.path(), Amdgpu("card1", 512 * MiB, 100 * MiB));
  FailureLog log;
  // A /proc that cannot be listed would be reported if it were read.
  auto processes = WithKernelVRAMProcesses(base::fail("nvidia-smi indisponible"), "no-such-proc",
                                           ReadDrmDevices(sys.path()), log);
  ASSERT_FALSE(processes);
  EXPECT_EQ(processes.error().message(), "nvidia-smi indisponible");
  // The skipped card is not logged here either; that entry comes with the GPU list, and a second
  // one would repeat it.
  EXPECT_TRUE(log.Take().empty());

  // Now a card with its own memory stands beside the first one, so the clients have to be scanned
  // and the missing folder is noticed.
  WriteTree(sys.path(), Amdgpu("card0", 20 * GiB, 18 * GiB));
  processes = WithKernelVRAMProcesses(std::vector<models::Process>{}, "no-such-proc",
                                      ReadDrmDevices(sys.path()), log);
  // A failed scan does not spoil NVIDIA's answer: the empty list is returned as it came, and the
  // failure goes to the log.
  ASSERT_TRUE(processes);
  EXPECT_TRUE(processes->empty());
  const auto failures = log.Take();
  ASSERT_EQ(failures.size(), 1u);
  // The start of the message is enough, since the rest is the reason for the failure and may be
  // worded differently from system to system.
  EXPECT_THAT(failures[0].Error, ::testing::StartsWith("/proc illisible: "));
}

}  // namespace
}  // namespace kessnar::hardware
