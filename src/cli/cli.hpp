#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "models/stats.hpp"
#include "monitor/settings.hpp"

namespace kessnar::cli {

// Exit statuses of the program.
inline constexpr int exitOK = 0;
inline constexpr int exitError = 1;
inline constexpr int exitUsage = 2;

// Reads the options (without the program name), runs one mode and returns the
// process's exit status.
int Main(const std::vector<std::string>& args);

// Texts.
void usage();
void printDonate();
std::string defaultPidFile();
std::string defaultLogFile();

// How long --check and --query may take, in seconds, unless --timeout says.
inline constexpr std::int64_t defaultTimeoutSeconds = 10;

// Runs `measure` on a thread of its own and gives its snapshot, or nothing when
// `limit` passed first. The measurement is then still running: the caller ends
// the process (endNow) without unwinding what it uses.
std::optional<models::SystemStats> snapshotWithin(
    const std::function<models::SystemStats()>& measure, std::chrono::seconds limit);
// Ends the process at once with `status`, whatever other threads are doing.
[[noreturn]] void endNow(int status);
// The cause given when a one-shot measurement ran out of time: "délai dépassé (10s)".
std::string deadlineText(std::chrono::seconds limit);

// The one-shot query, as text or JSON; with `settings.explain`, its explanation.
int runQuery(const monitor::Settings& settings, bool json, std::chrono::seconds deadline);
// The exit status after writing a mode's output, with the error line of a
// failed write (a full disk, a closed standard output).
int reportOutput(const base::Status& written);

// Continuous monitoring in the console; does not return while monitoring runs.
int runMonitoring(const monitor::Settings& settings);

// The full-screen live view; refused (exit 2) when standard output is not a terminal.
int runTop(const monitor::Settings& settings);

// The exports: one measurement as a Prometheus exposition, or as a
// monitoring-plugin check whose exit status is returned.
int runPrometheusQuery(const monitor::Settings& settings, std::chrono::seconds deadline);
int runCheck(const monitor::Settings& settings, std::chrono::seconds deadline);

// What --report asks: the history, the page (or JSON on standard output) and
// the time range, RFC 3339 texts, empty when not given.
struct ReportRequest {
  std::string history{};
  std::string output{};
  std::string since{};
  std::string until{};
  bool json = false;
};
// Reads the history (rotated files first) and writes its page or its JSON summary.
int runHistoryReport(const ReportRequest& request);

// Ends the process tree of `pid`; returns the exit status.
int runApply(std::int64_t pid, const std::string& procfs = "/proc");

// Unloads the model from the server of `servers` (the --inference list, empty
// for the default one) that holds it; --unload and the live view's `u`.
base::Status unloadModel(const std::string& name, const std::string& servers);
// Asks the inference server that holds the model to unload it (the `servers`
// list, by default Ollama at OLLAMA_HOST and the usual local ports); returns
// the exit status.
int runUnload(const std::string& name, const std::string& servers);

// An interval the loop can run with: 1 s up to the largest whole number of
// seconds whose nanoseconds fit in 64 signed bits.
inline constexpr std::int64_t maxIntervalSeconds = 9223372036;
bool validInterval(std::int64_t seconds);
// Prints the refusal of an unusable interval.
void refuseInterval(std::int64_t seconds);

}  // namespace kessnar::cli
