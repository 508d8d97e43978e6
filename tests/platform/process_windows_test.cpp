/*
 * Starts real child processes through StartDetached and Run and checks what they receive, what
 * they inherit and how they are seen by pid. The child is the fake taskkill.exe of the tool
 * fixture, steered by small files such as taskkill.sleep placed in its folder. The detached tests
 * open a log first, because its handle is passed as the child's output, then start the child and
 * hand the pid to an OwnedProcess. That object ends the child on leaving the test, also when an
 * ASSERT returns early.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::ToolFixture;

const Refusals refusals{.link = Error("refus: lien symbolique"),
                        .notRegular = Error("refus: pas un fichier ordinaire")};

// Generous: only a broken child would take this long.
constexpr DWORD childEndMs = 60'000;

// Holds a handle to a started child and ends that child on destruction, so a failing test leaves
// no sleeping process behind.
class OwnedProcess {
 public:
  // OpenProcess returns null on failure, so valid() has to be checked before WaitForEnd or Kill.
  // SYNCHRONIZE is what the waits need, PROCESS_TERMINATE what the kill needs.
  explicit OwnedProcess(std::int64_t pid)
      : handle_(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {}
  // Terminating a child that has already ended merely fails, so this path serves both cases.
  // TerminateProcess returns before the process is gone; the wait keeps the child from still
  // holding its log or its executable when the folders declared before this object are destroyed.
  ~OwnedProcess() {
    if (handle_ == nullptr) return;
    ::TerminateProcess(handle_, 1);
    ::WaitForSingleObject(handle_, childEndMs);
    ::CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  OwnedProcess(const OwnedProcess&) = delete;
  OwnedProcess& operator=(const OwnedProcess&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // False on a timeout as well as on a failed wait, so true means that the process has really
  // ended.
  bool WaitForEnd() const { return ::WaitForSingleObject(handle_, childEndMs) == WAIT_OBJECT_0; }
  // Only requests the end; WaitForEnd has to follow before the pid is expected to be gone.
  void Kill() const { ::TerminateProcess(handle_, 1); }

 private:
  HANDLE handle_;
};

class StartDetachedWindowsTest : public ::testing::Test {
 protected:
  std::string Tool() const { return (fs::path(ToolFixture::ToolsDir()) / "taskkill.exe").string(); }

  ToolFixture tools;
  TempFolder logs;
};

// The child gets exactly the environment given (here without the fake
// tool's folder variable of ours, only the one in the block), its arguments,
// and the log file as both output streams.
TEST_F(StartDetachedWindowsTest, ChildGetsItsEnvironmentArgumentsAndLog) {
  // Kept apart from the folder of `tools`, so that the place where the call is recorded shows
  // which value of the variable the child saw.
  TempFolder replies;
  {
    testing::ScopedEnv fakeDir("KESSNAR_FAKE_DIR", replies.path());
    // Binary mode keeps "\n" from becoming "\r\n", which the exact comparison with the log would
    // reject.
    std::ofstream(replies.Join("taskkill.out"), std::ios::binary) << "vers stdout\n";
    std::ofstream(replies.Join("taskkill.err"), std::ios::binary) << "vers stderr\n";
  }
  const std::string logPath = logs.Join("service.log");
  auto log = OpenAppendNoFollow(logPath, refusals);
  ASSERT_TRUE(log) << log.error().message();

  // The last argument has a space, backslashes and a non-ASCII letter, so it arrives whole only if
  // both the quoting and the conversion of the command line are right.
  const std::vector<std::string> args{"--daemon", "--logfile", R"(C:\dossier é\log 1.txt)"};
  auto pid = StartDetached({.executable = Tool(),
                            .args = args,
                            .environment = {"KESSNAR_FAKE_DIR=" + replies.path(), "LANGUE=日本"},
                            .output = &*log});
  ASSERT_TRUE(pid) << pid.error().message();
  OwnedProcess child(*pid);
  ASSERT_TRUE(child.valid());
  ASSERT_TRUE(child.WaitForEnd());
  EXPECT_FALSE(ProcessExists(*pid));

  const auto calls = ReadFile(replies.Join("calls.log"));
  ASSERT_TRUE(calls) << calls.error().message();
  // One line per call, tool name first, fields parted by tabs. The record doubles backslashes, so
  // C:\dossier is read back as C:\\dossier, which takes four in the literal.
  EXPECT_EQ(*calls, "taskkill\t--daemon\t--logfile\tC:\\\\dossier é\\\\log 1.txt\n");
  EXPECT_EQ(ReadFile(logPath).value_or(""), "vers stdout\nvers stderr\n");
  EXPECT_TRUE(tools.Calls().empty());
}

TEST_F(StartDetachedWindowsTest, RunningChildIsSeenUnderItsName) {
  // Keeps the child alive while its pid is queried.
  tools.Write("taskkill.sleep", "60000");
  auto log = OpenAppendNoFollow(logs.Join("service.log"), refusals);
  ASSERT_TRUE(log) << log.error().message();
  auto pid = StartDetached(
      {.executable = Tool(), .args = {}, .environment = Environment(), .output = &*log});
  ASSERT_TRUE(pid) << pid.error().message();
  OwnedProcess child(*pid);
  ASSERT_TRUE(child.valid());

  EXPECT_TRUE(ProcessExists(*pid));
  auto name = ProcessExecutableName(*pid);
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "taskkill.exe");
  auto commandName = ProcessCommandName(*pid);
  ASSERT_TRUE(commandName) << commandName.error().message();
  // The command name is a full path, of which only the end is compared, whereas the executable
  // name above is the bare file name.
  EXPECT_TRUE(commandName->ends_with("\\taskkill.exe")) << *commandName;

  child.Kill();
  ASSERT_TRUE(child.WaitForEnd());
  // Our handle keeps the ended process's object, and so its id, alive.
  EXPECT_FALSE(ProcessExists(*pid));
  EXPECT_FALSE(ProcessExecutableName(*pid));
  EXPECT_FALSE(ProcessCommandName(*pid));
}

// An inheritable handle of ours must not reach the child: once we close our
// end of this pipe, no writer may be left.
TEST_F(StartDetachedWindowsTest, OnlyTheStandardHandlesAreInherited) {
  // Both pipe ends are made inheritable on purpose: otherwise they would stay out of the child
  // whatever StartDetached did.
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, &inheritable, 0));
  // The child must still be running at the peek. One that had ended would have closed an inherited
  // write end, and the test would pass without proving anything.
  tools.Write("taskkill.sleep", "60000");
  auto log = OpenAppendNoFollow(logs.Join("service.log"), refusals);
  ASSERT_TRUE(log) << log.error().message();
  auto pid = StartDetached(
      {.executable = Tool(), .args = {}, .environment = Environment(), .output = &*log});
  ASSERT_TRUE(pid) << pid.error().message();
  OwnedProcess child(*pid);
  ::CloseHandle(write);

  DWORD available = 0;
  // Peeking returns at once where a read could block. With no writer left it fails with
  // ERROR_BROKEN_PIPE; if the child held the write end it would succeed with 0 bytes available.
  EXPECT_FALSE(::PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(read);
}

TEST(ProcessWindowsTest, UnknownPidsDoNotExist) {
  // -1 and 1 << 40 do not fit a 32-bit pid: cut down to a DWORD they would turn into 4294967295
  // and 0.
  for (const std::int64_t pid : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1} << 40}) {
    EXPECT_FALSE(ProcessExists(pid)) << pid;
    EXPECT_FALSE(ProcessExecutableName(pid)) << pid;
  }
}

// The settings of the probe runs: a hidden window and CREATE_NO_WINDOW.
TEST(RunWindowsTest, HiddenWindowWithoutConsole) {
  ToolFixture tools;
  tools.Reply("taskkill", "SUCCESS\r\n");
  const Completed done =
      platform::Run({.name = "taskkill", .args = {"/PID", "4242", "/T"}, .background = true});
  ASSERT_TRUE(done.status) << done.status.error().message();
  EXPECT_EQ(done.output, "SUCCESS\r\n");
}

TEST(RunWindowsTest, FileThatIsNoProgramFailsToStart) {
  TempFolder folder;
  const std::string fake = folder.Join("pas-un-programme.exe");
  std::ofstream(fake) << "texte\n";
  const Completed done = platform::Run({.name = fake, .args = {}});
  ASSERT_FALSE(done.status);
  // Only the start is compared, since the rest is the system's own error text.
  EXPECT_TRUE(done.status.error().message().starts_with("fork/exec " + fake + ": "))
      << done.status.error().message();
}

}  // namespace
}  // namespace kessnar::platform
