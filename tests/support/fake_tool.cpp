// A stand-in for nvidia-smi, powershell and taskkill. It records each call in
// <KESSNAR_FAKE_DIR>/calls.log, its process id in pids.log, and answers from
// reply files in that folder: <key>.out, <key>.err, <key>.mixed, <key>.code,
// <key>.sleep, and <key>.hostile to misbehave once the replies are written:
//   crash       aborts (on POSIX killed by SIGABRT)
//   flood       writes 100 MiB
//   close       closes its output and error, then runs on for a minute
//   grandchild  starts a copy of itself that keeps the output open for a
//               minute, and ends as soon as the copy has logged its PID

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/fake_tool_os.hpp"

namespace {

namespace platform = kessnar::platform;

// The exit status Fail gives when the fake's own setup breaks. Without a .code file a reply ends
// in 0 or 1, so the two stay apart.
constexpr int setupFailure = 99;
// As the sole argument it marks the copy started for "grandchild".
constexpr std::string_view lingerArgument = "--fake-linger";
constexpr auto lingering = std::chrono::minutes(1);

// Changes A to Z only, whatever the locale, so the bytes of a UTF-8 name pass through untouched.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Makes the name the same however the tool was started: "C:\Bin\Nvidia-SMI.EXE" gives
// "nvidia-smi". Lowering comes before the suffix test so that ".EXE" matches too, and the size
// test keeps a file called just ".exe" from ending up with an empty name.
std::string ToolName(std::string_view argv0) {
  const auto slash = argv0.find_last_of("/\\");
  if (slash != std::string_view::npos) argv0.remove_prefix(slash + 1);
  std::string name = AsciiLower(argv0);
  constexpr std::string_view exe = ".exe";
  if (name.size() > exe.size() && name.ends_with(exe)) name.resize(name.size() - exe.size());
  return name;
}

// Keeps a logged call on one line, with real tabs only between fields. The backslash is doubled as
// well, so a tab (written as \t) can be told from an argument that held a backslash and a t.
std::string EscapeField(std::string_view field) {
  std::string escaped;
  for (char c : field) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Each argument gets its own tab in front, so an empty one still shows as an empty field.
std::string CallLine(const std::string& name, const std::vector<std::string>& args) {
  std::string line = EscapeField(name);
  for (const std::string& arg : args) line.append("\t").append(EscapeField(arg));
  return line + "\n";
}

std::string ReplyKey(const std::string& name, const std::vector<std::string>& args) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> keys{{
      {"memory.used", "gpu"},
      {"query-compute-apps", "compute"},
      {"temperature.gpu", "temp"},
      {"Win32_Processor", "cpu"},
      {"Get-Process", "procs"},
      {"MSAcpi_ThermalZoneTemperature", "thermal"},
  }};
  std::string joined;
  for (const std::string& arg : args) {
    if (!joined.empty()) joined += ' ';
    joined += arg;
  }
  for (const auto& [needle, key] : keys) {
    if (joined.find(needle) != std::string::npos) return std::string(key);
  }
  return name;
}

// The lines "1:text" go to stdout and "2:text" to stderr, one write each.
void WriteMixed(std::string_view mixed) {
  while (!mixed.empty()) {
    const auto end = mixed.find('\n');
    std::string_view line = mixed.substr(0, end);
    // Without a final newline `end` is npos: the line is then all that remains, and emptying the
    // view ends the loop.
    mixed.remove_prefix(end == std::string_view::npos ? mixed.size() : end + 1);
    // The min keeps substr from throwing on a line shorter than its two-character tag. A bare "1:"
    // writes an empty line, and a line with neither tag is dropped.
    const std::string text = std::string(line.substr(std::min<std::size_t>(2, line.size()))) + "\n";
    if (line.starts_with("1:")) {
      (void)platform::WriteStdout(text);
    } else if (line.starts_with("2:")) {
      (void)platform::WriteStderr(text);
    }
  }
}

// After trailing blanks and line ends are cut, the whole text must be one decimal number: "250\n"
// gives 250, but "250ms", an empty file or a figure too large for 64 bits gives nothing, just as a
// missing file does.
std::optional<std::int64_t> ReadNumber(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  while (!digits.empty() &&
         (digits.back() == '\n' || digits.back() == '\r' || digits.back() == ' '))
    digits.remove_suffix(1);
  std::int64_t number = 0;
  const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (fault != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

int Fail(std::string_view message) {
  (void)platform::WriteStderr(std::string("fake tool: ").append(message).append("\n"));
  return setupFailure;
}

void Flood() {
  const std::string chunk(1024 * 1024, 'x');
  for (int i = 0; i < 100; ++i) {
    if (!platform::WriteStdout(chunk)) return;
  }
}

// Whether `pid` shows in the PID log within a few seconds: a grandchild logs
// itself, and a caller that kills the group at once must not outrun it.
bool AwaitLoggedPid(const std::string& pidsLog, std::int64_t pid) {
  const std::string wanted = std::to_string(pid);
  // Measured on the steady clock, so a change of the system time can neither stretch nor cut the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Read afresh on each pass; a failed read counts as an empty log and is tried again.
    const std::string log = platform::ReadFile(pidsLog).value_or("");
    for (std::string_view line : kessnar::base::Split(log, '\n')) {
      // Whole lines are compared, so PID 123 is not taken for found when 1234 is logged.
      if (kessnar::base::TrimSpace(line) == wanted) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Misbehaves as `behaviour` says; the exit status, or nothing to carry on.
std::optional<int> Misbehave(std::string_view behaviour, const std::string& pidsLog) {
  if (behaviour == "crash") std::abort();
  if (behaviour == "flood") Flood();
  if (behaviour == "close") {
    kessnar::testing::CloseOutput();
    std::this_thread::sleep_for(lingering);
  }
  if (behaviour == "grandchild") {
    auto self = platform::ExecutablePath();
    if (!self) return Fail(self.error().message());
    const std::int64_t grandchild =
        kessnar::testing::StartSharingOutput(*self, {std::string(lingerArgument)});
    if (grandchild < 0) return Fail("cannot start the grandchild");
    if (!AwaitLoggedPid(pidsLog, grandchild)) return Fail("the grandchild never logged its PID");
  }
  // Reached after a flood, a close, a started grandchild and also an unknown word, so main still
  // applies .sleep and .code.
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = platform::Arguments(argc, argv);
  if (arguments.empty()) return Fail("no program name");
  const std::string name = ToolName(arguments.front());
  arguments.erase(arguments.begin());

  const std::optional<std::string> dir = platform::GetEnv("KESSNAR_FAKE_DIR");
  if (!dir) return Fail("KESSNAR_FAKE_DIR not set");

  auto pids = platform::OpenAppendNoFollow(
      *dir + "/pids.log",
      {kessnar::base::Error("pids.log is a link"), kessnar::base::Error("pids.log is not a file")});
  if (!pids) return Fail(pids.error().message());
  // Written before the linger test below, because the parent waits in AwaitLoggedPid for the
  // grandchild's line.
  if (auto written = pids->Write(std::to_string(platform::OwnPid()) + "\n"); !written)
    return Fail(written.error().message());
  // The grandchild leaves here, before calls.log is opened, so it adds no call of its own and
  // writes no reply.
  if (arguments.size() == 1 && arguments.front() == lingerArgument) {
    std::this_thread::sleep_for(lingering);
    return 0;
  }

  auto log = platform::OpenAppendNoFollow(*dir + "/calls.log",
                                          {kessnar::base::Error("calls.log is a link"),
                                           kessnar::base::Error("calls.log is not a file")});
  if (!log) return Fail(log.error().message());
  // Logged ahead of every reply and misbehaviour, so the call is on record even if the process
  // then aborts or is killed.
  if (auto written = log->Write(CallLine(name, arguments)); !written)
    return Fail(written.error().message());

  const std::string reply = *dir + "/" + ReplyKey(name, arguments);
  const auto out = platform::ReadFile(reply + ".out");
  const auto err = platform::ReadFile(reply + ".err");
  const auto mixed = platform::ReadFile(reply + ".mixed");
  // All of .out goes first, then all of .err; a test that needs the two interleaved uses .mixed.
  if (out) (void)platform::WriteStdout(*out);
  if (err) (void)platform::WriteStderr(*err);
  if (mixed) WriteMixed(*mixed);
  if (const auto hostile = platform::ReadFile(reply + ".hostile")) {
    if (const auto code = Misbehave(kessnar::base::TrimSpace(*hostile), *dir + "/pids.log"))
      return *code;
  }

  // The sleep follows the output, so a caller that times out may already have received the full
  // reply.
  if (const auto sleep = ReadNumber(reply + ".sleep")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*sleep));
  }
  // A key the test never set up looks like a failed tool: no .out and no .mixed means 1, even with
  // an .err. An empty .out is enough for 0. A .code file that holds no valid number falls back to
  // this too.
  const std::int64_t defaultCode = (out || mixed) ? 0 : 1;
  return static_cast<int>(ReadNumber(reply + ".code").value_or(defaultCode));
}
