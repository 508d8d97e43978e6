/*
 * Writes one event to the Windows Application log through the platform functions, then reads it
 * back with the Win32 calls directly. The source is registered before the write and removed
 * straight after it, ahead of the checks that can end the test. A log that can't be read skips the
 * comparison, but a failed write still fails the test.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/service_manager.hpp"
#include "platform/windows/utf16.hpp"

namespace kessnar::platform {
namespace {

struct Event {
  WORD type = 0;
  DWORD id = 0;
  std::string text;
};

// The newest events of `source` in the Application log, or why they cannot be read.
base::Result<std::vector<Event>> newestEvents(const std::string& source) {
  const HANDLE log = ::OpenEventLogW(nullptr, L"Application");
  if (log == nullptr) return base::fail("OpenEventLog: " + std::to_string(::GetLastError()));
  std::vector<BYTE> buffer(1 << 16);
  DWORD read = 0;
  DWORD needed = 0;
  // Reading backwards puts the newest record first, so front() of the result is the latest
  // matching event. One read is made, so events older than what fits in the 64 KiB buffer are not
  // seen.
  const bool got =
      ::ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                      static_cast<DWORD>(buffer.size()), &read, &needed) != 0;
  // Taken before the log is closed, as that call may change the last error.
  const DWORD error = ::GetLastError();
  ::CloseEventLog(log);
  if (!got) return base::fail("ReadEventLog: " + std::to_string(error));
  std::vector<Event> events;
  for (DWORD at = 0; at < read;) {
    const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
    // The source name follows the fixed part of the record directly, as a zero-terminated wide
    // string.
    const auto* name = reinterpret_cast<const wchar_t*>(record + 1);
    if (windows::Narrow(name) == source && record->NumStrings > 0) {
      // StringOffset counts from the start of this record, not of the buffer. The first string is
      // the one read.
      const auto* text =
          reinterpret_cast<const wchar_t*>(buffer.data() + at + record->StringOffset);
      // The low 16 bits hold the event code; the upper bits carry severity and other flags.
      events.push_back({record->EventType, record->EventID & 0xFFFF, windows::Narrow(text)});
    }
    // Records vary in size, so their own length leads to the next one.
    at += record->Length;
  }
  return events;
}

TEST(EventLog, AnEventOfTheRegisteredSourceIsWrittenAndReadBackWhereTheLogAllows) {
  const std::string source = "kessnar-cli-test-" + std::to_string(OwnPid());
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe);
  ASSERT_TRUE(RegisterEventLogSource(source, *exe));
  const std::string text = "Statut: OK -> WARNING (essai " + std::to_string(OwnPid()) + ")";
  const auto written = WriteEvent(source, EventKind::Warning, 3, text);
  // Must come before the assertion on the write, which would leave the test with the source still
  // registered.
  EXPECT_TRUE(RemoveEventLogSource(source));
  ASSERT_TRUE(written) << written.error().message();

  auto events = newestEvents(source);
  if (!events)
    GTEST_SKIP() << "written; this system's event log is not readable: "
                 << events.error().message();
  ASSERT_FALSE(events->empty());
  EXPECT_EQ(events->front().type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(events->front().id, 3u);
  EXPECT_EQ(events->front().text, text);
}

}  // namespace
}  // namespace kessnar::platform
