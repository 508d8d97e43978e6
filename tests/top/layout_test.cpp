/*
 * Checks the terminal frame drawn from one fixed set of machine statistics: its exact text,
 * widths, colour sequences, panels and the notice for small terminals. pressured() and topRAM are
 * the shared input; HolderRows joins them into table rows, and Frame turns statistics, rows and
 * view into one string of text and escape sequences. frameOf runs that chain with a fixed clock,
 * and screenLines cuts the result back into lines. The expected texts are worked out from the
 * input figures, so a changed figure must be followed through the tests.
 */
#include "top/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "status/rules.hpp"

namespace kessnar::top {
namespace {

// A workstation under VRAM pressure: one busy GPU, two holders (one in a
// container, one with a hostile name), a RAM hog, a model partly offloaded.
models::SystemStats pressured() {
  models::SystemStats stats;
  stats.Memory = {.UsedMB = 20480, .TotalMB = 32768, .Percentage = 62.5};
  stats.CPU = {.UsedMB = 12.5, .TotalMB = 100, .Percentage = 12.5};
  models::GPU gpu{.Index = 0, .UsedMB = 7500, .TotalMB = 8192, .Percentage = 91.6};
  gpu.Name = "NVIDIA GeForce RTX 3060";
  gpu.UtilizationPct = 97;
  gpu.PowerW = 165;
  gpu.PowerLimitW = 170;
  gpu.ThrottleReasons = std::vector<std::string>{"power_cap"};
  stats.GPUs = {gpu};
  stats.VideoMemory = {.UsedMB = 7500, .TotalMB = 8192, .Percentage = 91.6};
  stats.Temps = {{.Name = "GPU",
                  .Label = "GPU 0",
                  .TempC = 71,
                  .Status = models::Status::Warning,
                  .WarnC = 70,
                  .CritC = 85}};
  // The figures agree with each other: 3290 + 1932 = 5222 MB, of which the 1932 in RAM are 37 %.
  // The frame shows the size as 5222 / 1024 = 5.1 Go.
  stats.Models = {{.Name = "llama3:8b",
                   .Kind = "ollama",
                   .PID = 0,
                   .SizeMB = 5222,
                   .VRAMMB = 3290,
                   .RAMMB = 1932,
                   .SwapMB = 0,
                   .Offload = true,
                   .OffloadPct = 37,
                   .Slowdown = 0,
                   .KVCachePct = 91}};
  stats.Holders = std::vector<models::VRAMHolder>{
      {.PID = 4242,
       .Process = "trainer",
       .GPUIndex = 0,
       .MemoryMB = 6144,
       .GTTMB = {},
       .Source = "NVML",
       .Container = models::Container{.ID = "0123456789ab", .Runtime = "docker", .Name = "lab"}},
      {.PID = 666,
       .Process = "evil\x1b[2Jname",
       .GPUIndex = 0,
       .MemoryMB = 900,
       .GTTMB = {},
       .Source = "NVML"},
  };
  stats.Suggestions = {{.PID = 4242,
                        .Process = "trainer",
                        .Kind = "vram",
                        .MemoryMB = 6144,
                        .Reason = "consommateur de VRAM (pression GPU)",
                        .Action = "terminer"}};
  // Decided last, because it judges the figures filled in above; a field set after this line would
  // not count towards the status.
  stats.Status = status::Decide(stats);
  return stats;
}

// PID 4242 is also a VRAM holder, so its row must carry both figures and both sources; PID 77 is
// known by its RAM alone. A VRAMMB of -1 stands for no figure and is shown as a dash.
const std::vector<models::Process> topRAM{
    {.PID = 77,
     .Name = "a-browser-with-a-rather-long-process-name",
     .VRAMMB = -1,
     .RAMMB = 3072,
     .SwapMB = 0},
    {.PID = 4242, .Name = "trainer", .VRAMMB = -1, .RAMMB = 2048, .SwapMB = 0},
};

// The screen lines of a frame without colour: each placed by its row, the
// line-erase sequences taken out.
std::vector<std::string> screenLines(std::string frame) {
  // The erase sequences must go first, since the loop below ends a line at the next escape byte.
  for (std::size_t at; (at = frame.find("\x1b[K")) != std::string::npos;) frame.erase(at, 3);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < frame.size();) {
    // Terminal rows count from 1, so the first line must start with row 1, the second with row 2;
    // a skipped or swapped row fails the check below.
    const std::string row = "\x1b[" + std::to_string(lines.size() + 1) + ";1H";
    EXPECT_EQ(frame.compare(at, row.size(), row), 0) << frame.substr(at, 10);
    at += row.size();
    // The last line has no escape after it; min turns npos into the end of the frame.
    const std::size_t next = std::min(frame.find('\x1b', at), frame.size());
    lines.push_back(frame.substr(at, next - at));
    at = next;
  }
  return lines;
}

std::string frameOf(Style style, Size size, ViewState view = {}) {
  const models::SystemStats stats = pressured();
  // The view is a copy, so the clock can be fixed here whatever the caller passed. Its sort key
  // goes to HolderRows as well as Frame, which keeps the row order and the table's heading in
  // step.
  view.clock = "12:34:56";
  return Frame(stats, HolderRows(stats, topRAM, view.sort), view, style, size);
}

TEST(TopFrameTest, FirstScreenWithoutColourInASCII) {
  // Each bar has 24 cells: 62.5 % fills 15 and 91.6 % (21.98) fills 22, with the threshold marks
  // drawn over the fill, so 85 % lands in cell 21. At this width a name is cut to 20 columns, and
  // the escape byte in PID 666's name appears as visible text.
  const std::vector<std::string> expected{
      "kessnar-cli 12:34:56  Statut : CRITICAL   ? aide, q quitter",
      "Statut CRITICAL : VRAM 91.6 % (seuil 85)",
      "Statut CRITICAL : modèle llama3:8b 37 % hors VRAM (seuil 30)",
      "Température GPU 71 °C : WARNING (seuil 70, hors statut global)",
      "RAM   [###############....|..|.] 20480/32768 MB (62.5%)",
      "GPU 0 [##################|#|#..] 7500/8192 MB (91.6%)  NVIDIA GeForce RTX 3060",
      "      97 % occupé, 165/170 W — limité par : puissance",
      "CPU   [###................|...|] 12.5%",
      "Températures : GPU 71°C",
      "  Modèle llama3:8b (ollama) : 5.1 Go, 37 % hors VRAM, cache KV 91 %",
      "-- Processus, tri : VRAM (* : nommé par les suggestions) -----------------------",
      "      PID Nom                  Conteneur      VRAM MB          RAM MB Source",
      ">*   4242 trainer              lab            0:6144             2048 NVML, RAM ",
      "      666 evil\\x1b[2Jname                     0:900                 - NVML",
      "       77 a-browser-with-a-rat                -                  3072 RAM",
      "",
  };
  std::vector<std::string> lines = screenLines(frameOf({.color = false, .utf8 = false}, {80, 24}));
  ASSERT_EQ(lines.size(), 24U);
  EXPECT_EQ(lines.back(), "q quitter  ? aide  s tri  e diagnostic  t terminer  u décharger");
  // The bottom line was checked above, so the rows past the table can be dropped; the empty last
  // entry of the expected list still proves that the table ends after three processes.
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);
}

// Counts decoded characters instead of bytes, taking each as one column: an é is two bytes but
// adds 1.
int columnsOf(std::string_view text) {
  int count = 0;
  for (; !text.empty(); ++count) text.remove_prefix(base::utf8::Decode(text).size);
  return count;
}

TEST(TopFrameTest, EveryLineFitsAndOnlyColourSequencesAreWritten) {
  for (const Size size : {Size{80, 24}, Size{132, 50}}) {
    const std::string frame = frameOf({.color = true, .utf8 = true}, size);
    EXPECT_NE(frame.find("\x1b[1;31mCRITICAL\x1b[0m"), std::string::npos);
    EXPECT_NE(frame.find("\u2588"), std::string::npos);
    // The hostile name's own sequence never reaches the terminal.
    EXPECT_EQ(frame.find("\x1b[2J"), std::string::npos);
    std::string plain = frame;
    // Takes out the colour sequences, which end in m, and leaves the others for screenLines. After
    // an erase the search resumes at the same place, where the following text has moved up;
    // otherwise it steps to the final byte, so the same sequence is not found again.
    for (std::size_t at = 0; (at = plain.find("\x1b[", at)) != std::string::npos;) {
      const std::size_t end = plain.find_first_not_of("0123456789;", at + 2);
      ASSERT_NE(end, std::string::npos);
      if (plain[end] == 'm') {
        plain.erase(at, end - at + 1);
      } else {
        at = end;
      }
    }
    std::vector<std::string> lines = screenLines(plain);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(size.rows));
    for (const std::string& line : lines) EXPECT_LE(columnsOf(line), size.columns) << line;
  }
}

TEST(TopFrameTest, NoColourMeansNoColourSequence) {
  const std::string frame = frameOf({.color = false, .utf8 = true}, {100, 30});
  for (std::size_t at = 0; (at = frame.find("\x1b[", at)) != std::string::npos; ++at) {
    const std::size_t end = frame.find_first_not_of("0123456789;", at + 2);
    // H places the cursor and K erases the line; a colour sequence would end in m.
    EXPECT_TRUE(frame[end] == 'H' || frame[end] == 'K') << frame.substr(at, 8);
  }
}

TEST(TopFrameTest, AWiderTerminalShowsLongerNames) {
  const auto shows = [](Size size) {
    return frameOf({.color = false, .utf8 = false}, size)
               .find("a-browser-with-a-rather-long-process-name") != std::string::npos;
  };
  EXPECT_FALSE(shows({80, 24}));
  EXPECT_TRUE(shows({160, 40}));
}

TEST(TopFrameTest, AModelsRequestsInProgress) {
  models::SystemStats stats = pressured();
  // The closing escape byte in each expected text proves that nothing follows on that line, and
  // the two counts cover the singular and the plural.
  for (const auto& [running, shown] : {std::pair{1, "cache KV 91 %, 1 requête en cours\x1b"},
                                       std::pair{3, "cache KV 91 %, 3 requêtes en cours\x1b"}}) {
    stats.Models.front().RequestsRunning = running;
    const std::string frame =
        Frame(stats, HolderRows(stats, topRAM, SortKey::VRAM), {}, {.color = false}, {120, 30});
    EXPECT_NE(frame.find(shown), std::string::npos) << frame;
  }
}

TEST(TopFrameTest, TheLongestSourceIsShownWhole) {
  models::SystemStats stats = pressured();
  // PID 77 is in topRAM too, so both entries must meet in one row whose source names both, even at
  // the smallest width.
  stats.Holders->push_back(
      {.PID = 77, .Process = "blender", .GPUIndex = 0, .Source = "device file"});
  for (const Size size : {Size{80, 24}, Size{200, 40}}) {
    const std::string frame =
        Frame(stats, HolderRows(stats, topRAM, SortKey::VRAM), {}, {.color = false}, size);
    EXPECT_NE(frame.find("3072 device file, RAM"), std::string::npos) << size.columns;
  }
}

TEST(TopFrameTest, PanelsAndSmallTerminals) {
  struct Case {
    ViewState view;
    Size size;
    std::string_view shown;
  };
  // The message case includes the cursor placement, which proves that the text sits on row 24. The
  // last two sizes each miss the 80x24 minimum by one, first in columns, then in rows.
  const std::vector<Case> cases{
      {{.panel = Panel::Explain}, {80, 24}, "-- Diagnostic ---"},
      {{.panel = Panel::Explain}, {80, 24}, "  Statut CRITICAL : VRAM 91.6 % (seuil 85)"},
      {{.panel = Panel::Help}, {80, 24}, "t           terminer le processus choisi"},
      {{.sort = SortKey::RAM}, {80, 24}, "tri : RAM"},
      {{.message = "Rien n'a été fait."}, {80, 24}, "\x1b[24;1HRien n'a été fait."},
      {{}, {79, 24}, "Terminal trop petit : 79x24 (80x24 au moins)"},
      {{}, {80, 23}, "Terminal trop petit : 80x23 (80x24 au moins)"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(frameOf({.color = false, .utf8 = false}, c.size, c.view).find(c.shown),
              std::string::npos)
        << c.shown;
  }
}

}  // namespace
}  // namespace kessnar::top
