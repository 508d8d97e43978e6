/*
 * Writes through WriteStdout and WriteStderr while the matching standard handle points at a pipe
 * or a private screen buffer, then reads back what arrived there. The pipe tests run once for each
 * of the two handles, the parameter picking both the handle to redirect and the function to call.
 * Where content is read back, the redirection ends before the comparison, so a failure message
 * goes to the real output.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/windows/utf16.hpp"

namespace kessnar::platform {
namespace {

// Points one standard handle elsewhere for the length of a test.
class RedirectedStd {
 public:
  RedirectedStd(DWORD which, HANDLE to) : which_(which), saved_(::GetStdHandle(which)) {
    ::SetStdHandle(which, to);
  }
  ~RedirectedStd() { ::SetStdHandle(which_, saved_); }
  RedirectedStd(const RedirectedStd&) = delete;
  RedirectedStd& operator=(const RedirectedStd&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

// Peeks first because ReadFile on an empty pipe would block for as long as the write end is open,
// as it is in the test. Returns what is buffered now, without waiting for more.
std::string ReadAvailable(HANDLE pipe) {
  std::string bytes;
  DWORD available = 0;
  while (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!::ReadFile(pipe, chunk.data(), available, &got, nullptr)) break;
    bytes.append(chunk, 0, got);
  }
  return bytes;
}

class PipeWriteTest : public ::testing::TestWithParam<DWORD> {
 protected:
  void SetUp() override { ASSERT_TRUE(::CreatePipe(&read_, &write_, nullptr, 0)); }
  void TearDown() override {
    ::CloseHandle(read_);
    ::CloseHandle(write_);
  }
  Status Write(std::string_view text) {
    return GetParam() == STD_OUTPUT_HANDLE ? WriteStdout(text) : WriteStderr(text);
  }
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

// Redirected output is the program's bytes: no CR added, no code page.
TEST_P(PipeWriteTest, BytesArriveUnchanged) {
  // A lone LF, a CR LF pair and the invalid UTF-8 byte 0xFF each show up a text conversion on the
  // way.
  const std::string text = "ligne\nautre\r\nTempérature 日本 \xff\n";
  {
    RedirectedStd redirected(GetParam(), write_);
    ASSERT_TRUE(Write(text));
    ASSERT_TRUE(Write(""));
  }
  EXPECT_EQ(ReadAvailable(read_), text);
}

TEST_P(PipeWriteTest, ClosedReaderIsAnError) {
  ::CloseHandle(read_);
  // Keeps TearDown from closing the same handle value a second time.
  read_ = nullptr;
  RedirectedStd redirected(GetParam(), write_);
  EXPECT_FALSE(Write("perdu\n"));
}

INSTANTIATE_TEST_SUITE_P(StdoutAndStderr, PipeWriteTest,
                         ::testing::Values(STD_OUTPUT_HANDLE, STD_ERROR_HANDLE));

// A console gets UTF-16 text. Written to a screen buffer of our own, so the
// visible console is left alone; skipped where there is no console.
TEST(ConsoleWriteTest, ConsoleShowsTheTextAsUtf16) {
  const HANDLE buffer = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                    CONSOLE_TEXTMODE_BUFFER, nullptr);
  DWORD mode = 0;
  if (buffer == INVALID_HANDLE_VALUE || !::GetConsoleMode(buffer, &mode)) {
    GTEST_SKIP() << "no console attached";
  }
  const std::string text = "Température é Ω °C";
  {
    RedirectedStd redirected(STD_OUTPUT_HANDLE, buffer);
    ASSERT_TRUE(WriteStdout(text));
  }
  const std::wstring expected = windows::Widen(text);
  // Sized in UTF-16 units, not bytes: the 18 characters here take 22 bytes in UTF-8 but 18 units.
  std::wstring shown(expected.size(), L'\0');
  DWORD got = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(buffer, shown.data(), static_cast<DWORD>(shown.size()),
                                            COORD{0, 0}, &got));
  ::CloseHandle(buffer);
  shown.resize(got);
  EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace kessnar::platform
