#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "hardware/retry.hpp"
#include "models/stats.hpp"

namespace kessnar::hardware {

// Which sources the probes may use.
enum class ProbeMode {
  Auto,    // in-process sources first, then the external tools
  Native,  // never start a process for a measurement
  Tools,   // the external tools only, as the program always did
};

// "auto", "native" or "tools"; nothing for any other text.
std::optional<ProbeMode> ParseProbeMode(std::string_view text);
// The word ParseProbeMode reads back.
std::string_view ProbeModeName(ProbeMode mode);

enum class SourceKind {
  Native,  // calls the OS or a library in-process (NVML, a server's API, system calls)
  Tool,    // starts a program and reads its output (nvidia-smi, PowerShell)
  System,  // a figure only the OS gives (/proc, the memory status): every mode
};

// The source failures met by probe calls, kept until the caller takes them.
class FailureLog {
 public:
  void Add(std::string source, std::string error) {
    failures_.push_back({std::move(source), std::move(error)});
  }
  std::vector<models::SourceFailure> Take() { return std::exchange(failures_, {}); }

 private:
  std::vector<models::SourceFailure> failures_;
};

template <class T>
struct Source {
  std::string name;  // shown in diagnostics: "NVML", "nvidia-smi"
  SourceKind kind = SourceKind::Tool;
  std::function<base::Result<T>()> fetch;
  // After a failure: whether the source cannot answer until something changes
  // on the machine (library absent). It is then asked again only after a
  // growing delay.
  std::function<bool()> gone;
  // Before such a source is asked again: lets it forget that it was gone.
  std::function<void()> revive;
};

// A source that starts a program; `fetch` returns a base::Result.
template <class F>
auto ToolSource(std::string_view name, F fetch) {
  using T = typename std::invoke_result_t<F>::value_type;
  return Source<T>{.name = std::string(name),
                   .kind = SourceKind::Tool,
                   .fetch = std::move(fetch),
                   .gone = {},
                   .revive = {}};
}

// An in-process source; `gone` tells after a failure whether it is final,
// `revive` makes it try again.
template <class F>
auto NativeSource(std::string_view name, F fetch, const std::function<bool()>& gone = {},
                  const std::function<void()>& revive = {}) {
  using T = typename std::invoke_result_t<F>::value_type;
  return Source<T>{.name = std::string(name),
                   .kind = SourceKind::Native,
                   .fetch = std::move(fetch),
                   .gone = gone,
                   .revive = revive};
}

// An ordered list of sources for one figure: the first that answers gives it,
// every failure before it goes to the log.
template <class T>
class Chain {
 public:
  Chain() = default;
  // `unsupported` is the failure when the mode leaves no source at all.
  explicit Chain(std::vector<Source<T>> sources, std::string unsupported = {},
                 const RetryClock& clock = SystemRetryClock())
      : sources_(std::move(sources)), unsupported_(std::move(unsupported)), clock_(clock) {
    for (std::size_t i = 0; i < sources_.size(); ++i) states_.emplace_back(clock_);
  }

  void Add(Source<T> source) {
    sources_.push_back(std::move(source));
    states_.emplace_back(clock_);
  }

  // The last failure's error when every source failed; in `tools` mode with
  // one tool source that is the tool's own error, unchanged.
  base::Result<T> Run(ProbeMode mode, FailureLog& log) {
    std::optional<base::Error> last;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      Source<T>& source = sources_[i];
      State& state = states_[i];
      if (!allowed(mode, source.kind)) continue;
      if (state.goneError) {
        if (!state.retry.Due()) {
          last = base::Error(*state.goneError);
          log.Add(source.name, waitingText(*state.goneError, state.retry));
          continue;
        }
        // Its time has come: the tool that failed after it may answer too.
        if (source.revive) source.revive();
        toolsFailedForGood_ = false;
      }
      // Once the in-process sources are gone for good and the tools failed
      // too, starting the tools at every check would only hear the same no.
      if (source.kind == SourceKind::Tool && mode == ProbeMode::Auto && toolsFailedForGood_) {
        log.Add(source.name, toolError_);
        last = base::Error(toolError_);
        continue;
      }
      auto value = source.fetch();
      if (value) {
        state.Answered();
        return value;
      }
      if (source.gone && source.gone()) {
        state.Gone(value.error().message());
        log.Add(source.name, waitingText(value.error().message(), state.retry));
      } else {
        state.Answered();
        log.Add(source.name, value.error().message());
      }
      if (source.kind == SourceKind::Tool && mode == ProbeMode::Auto && nativesGone()) {
        toolsFailedForGood_ = true;
        toolError_ = value.error().message();
      }
      last = std::move(value.error());
    }
    if (last) return std::unexpected(std::move(*last));
    if (!unsupported_.empty()) return base::fail(unsupported_);
    return base::fail(noSourceError(mode));
  }

 private:
  // Whether a source is waiting to be asked again, and why.
  struct State {
    explicit State(const RetryClock& clock) : retry(clock) {}
    void Gone(std::string error) {
      goneError = std::move(error);
      retry.Failed();
    }
    void Answered() {
      goneError.reset();
      retry.Reset();
    }
    std::optional<std::string> goneError;
    RetryDelay retry;
  };

  static std::string waitingText(const std::string& error, const RetryDelay& retry) {
    return error + " (" + retry.Next() + ")";
  }

  static bool allowed(ProbeMode mode, SourceKind kind) {
    if (kind == SourceKind::System) return true;
    if (mode == ProbeMode::Native) return kind == SourceKind::Native;
    if (mode == ProbeMode::Tools) return kind == SourceKind::Tool;
    return true;
  }

  // Whether the chain has in-process sources and every one is gone for good.
  bool nativesGone() const {
    bool any = false;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i].kind != SourceKind::Native) continue;
      if (!states_[i].goneError) return false;
      any = true;
    }
    return any;
  }

  static std::string noSourceError(ProbeMode mode) {
    if (mode == ProbeMode::Native) return "aucune source sans outil externe pour cette mesure";
    if (mode == ProbeMode::Tools) return "aucun outil externe pour cette mesure";
    return "aucune source pour cette mesure";
  }

  std::vector<Source<T>> sources_;
  std::string unsupported_;
  RetryClock clock_;
  std::vector<State> states_;
  bool toolsFailedForGood_ = false;
  std::string toolError_;
};

}  // namespace kessnar::hardware
