#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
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
  // After a failure: whether the source can never answer in this process
  // (library absent). It is then not asked again.
  std::function<bool()> gone;
};

// A source that starts a program; `fetch` returns a base::Result.
template <class F>
auto ToolSource(std::string_view name, F fetch) {
  using T = typename std::invoke_result_t<F>::value_type;
  return Source<T>{
      .name = std::string(name), .kind = SourceKind::Tool, .fetch = std::move(fetch), .gone = {}};
}

// An in-process source; `gone` tells after a failure whether it is final.
template <class F>
auto NativeSource(std::string_view name, F fetch, const std::function<bool()>& gone = {}) {
  using T = typename std::invoke_result_t<F>::value_type;
  return Source<T>{.name = std::string(name),
                   .kind = SourceKind::Native,
                   .fetch = std::move(fetch),
                   .gone = gone};
}

// An ordered list of sources for one figure: the first that answers gives it,
// every failure before it goes to the log.
template <class T>
class Chain {
 public:
  Chain() = default;
  // `unsupported` is the failure when the mode leaves no source at all.
  explicit Chain(std::vector<Source<T>> sources, std::string unsupported = {})
      : sources_(std::move(sources)), unsupported_(std::move(unsupported)) {
    goneError_.resize(sources_.size());
  }

  void Add(Source<T> source) {
    sources_.push_back(std::move(source));
    goneError_.emplace_back();
  }

  // The last failure's error when every source failed; in `tools` mode with
  // one tool source that is the tool's own error, unchanged.
  base::Result<T> Run(ProbeMode mode, FailureLog& log) {
    std::optional<base::Error> last;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      Source<T>& source = sources_[i];
      if (!allowed(mode, source.kind)) continue;
      if (const std::optional<std::string>& gone = goneError_[i]) {
        log.Add(source.name, *gone);
        last = base::Error(*gone);
        continue;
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
        if (source.kind == SourceKind::Tool) toolsFailedForGood_ = false;
        return value;
      }
      log.Add(source.name, value.error().message());
      if (source.gone && source.gone()) goneError_[i] = value.error().message();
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
      if (!goneError_[i]) return false;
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
  std::vector<std::optional<std::string>> goneError_;
  bool toolsFailedForGood_ = false;
  std::string toolError_;
};

}  // namespace kessnar::hardware
