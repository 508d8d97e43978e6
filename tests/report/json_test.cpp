/*
 * Compares the JSON made from hand-filled snapshots with stored files, byte for byte. ToJson turns
 * a record into a base::json::Value, and base::json::Write turns that into text or an error.
 * Timestamps are fixed through At, so the result does not depend on the clock.
 */
#include "report/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "report/snapshots.hpp"

namespace kessnar::report {
namespace {

using namespace models;  // NOLINT(google-build-using-namespace): the records are the subject

using namespace std::chrono;
using namespace std::chrono_literals;

// Binary mode keeps line ends as stored. A missing file is reported but does not stop the test;
// the empty text returned then goes into the comparison.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KESSNAR_FIXTURES_DIR) + "/json/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Document(const SystemStats& stats) {
  // The error is read only if the expectation fails, as GoogleTest evaluates the streamed message
  // just then. An empty string is returned in that case.
  const auto text = base::json::Write(ToJson(stats));
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

// Counts from midnight UTC of the given date, with nanosecond precision.
base::WallTime At(year_month_day date, nanoseconds sinceMidnight) {
  return base::WallTime{sys_days{date}} + sinceMidnight;
}

TEST(SnapshotJson, AllProbesFailedKeepsOnlyTheFixedMembers) {
  SystemStats stats;
  stats.Timestamp = At(2026y / 1 / 2, 3h + 4min + 5s);
  stats.Status = Status::OK;
  EXPECT_EQ(Document(stats), Fixture("all_failed.json"));
}

// The records are filled by position, so reordering the fields of a struct changes what these
// values mean.
TEST(SnapshotJson, FullSnapshotWritesEveryRecordInFieldOrder) {
  SystemStats stats;
  stats.Timestamp = At(2026y / 12 / 16, 23h + 37min + 7s + 123456789ns);
  stats.Status = Status::Critical;
  stats.Memory = {28672.5, 32768, 87.5};
  stats.VideoMemory = {7680, 8192, 93.75};
  stats.CPU = {42.3, 100, 42.3};
  // An exact binary fraction: 1024.25 of 4096 is 25.006103515625 %, so every digit can be written.
  // The first GPU's percentage below is a repeating one.
  stats.Swap = Resource{1024.25, 4096, 25.006103515625};
  stats.GPUs = {{0, 1024, 24576, 4.166666666666667}, {1, 7680, 8192, 93.75}};
  // Quotes, angle brackets, an ampersand and an accented letter test the escaping of strings.
  stats.Suggestions = {
      {4242, "python.exe", "vram", 6144, "Libère 6144 MB de VRAM", "terminer"},
      {0, "chrome.exe", "ram", 1536.5, "Processus \"gourmand\" <RAM> & co", "terminer"},
  };
  stats.Models = {
      {"llama3:8b", "llm", 0, 4700, 4700, 0, 0, false, 0, 0},
      {"mixtral", "llm", 31337, 26000, 7000, 17000.5, 2000, true, 73.1, 2.5},
  };
  stats.Temps = {
      {"GPU", "NVIDIA GeForce RTX 4090", 71, Status::OK, 80, 90},
      {"CPU", "WMI thermal zone", 55.5, Status::OK, 85, 95},
      {"Disk", "", 40, Status::OK, 0, 0},
  };
  EXPECT_EQ(Document(stats), Fixture("full.json"));
}

// Holders of two GPUs (a containerised one, one without a figure, a hidden
// host PID), what no holder accounts for, and a suggestion in a container.
TEST(SnapshotJson, HoldersWithTheirContainersAndHiddenHostPids) {
  // Starts from the shared holders snapshot and adds only the time and the suggestion.
  SystemStats stats = testing::Holders();
  stats.Timestamp = At(2026y / 12 / 17, 18h);
  stats.Suggestions = {
      {.PID = 4242,
       .Process = "python3",
       .Kind = "vram",
       .MemoryMB = 18022.4,
       .Reason = "consommateur de VRAM (pression GPU)",
       .Action = "terminer",
       .Container = Container{.ID = "3f4e5d6c7b8a", .Runtime = "docker", .Name = ""},
       .NSPid = 7}};
  EXPECT_EQ(Document(stats), Fixture("holders.json"));
}

TEST(SnapshotJson, TimestampWithMilliseconds) {
  SystemStats stats;
  stats.Timestamp = At(2026y / 12 / 16, 23h + 37min + 7s + 125ms);
  const base::json::Value json = ToJson(stats);
  // The object is read by position, so its members keep the order in which they were added.
  // std::get throws if the value is of another kind.
  const auto& members = std::get<base::json::Object>(json.data());
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members[0].first, "timestamp");
  EXPECT_EQ(std::get<std::string>(members[0].second.data()), "2026-12-16T23:37:07.125Z");
}

// JSON has no way to write NaN. ToJson accepts the value and Write fails, so one bad reading gives
// an error instead of a document.
TEST(SnapshotJson, NotANumberRefusesTheDocument) {
  SystemStats stats;
  stats.Temps = {{"CPU", "", std::numeric_limits<double>::quiet_NaN(), Status::OK, 85, 95}};
  const auto text = base::json::Write(ToJson(stats));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().message(), "json: unsupported value: NaN");
}

TEST(ProcessJson, WritesEveryFieldIncludingZeroPidAndNotMeasuredMarks) {
  // Neither the zero pid nor the -1 may be dropped or replaced; both are written as plain numbers.
  const Process process{0, "idle", 512, -1, 0};
  EXPECT_EQ(base::json::Write(ToJson(process)).value(),
            "{\n  \"pid\": 0,\n  \"name\": \"idle\",\n  \"vram_mb\": 512,\n"
            "  \"ram_mb\": -1,\n  \"swap_mb\": 0\n}\n");
}

}  // namespace
}  // namespace kessnar::report
