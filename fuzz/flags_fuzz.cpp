// The option reader with the program's options on any argument vector (the
// input cut at its NUL bytes).
#include <cstdint>
#include <string>

#include "base/flags.hpp"
#include "fuzz_input.hpp"

namespace {

struct Options {
  bool query = false, json = false, swap = false, daemon = false, stop = false;
  bool noSuggest = false, version = false, donate = false;
  std::int64_t interval = 2, apply = 0;
  std::string pidfile, logfile;
};

void Register(kessnar::base::flags::FlagSet& flags, Options& o) {
  flags.Bool("query", &o.query, "one measurement");
  flags.Bool("json", &o.json, "JSON output");
  flags.Int("interval", &o.interval, "seconds between checks");
  flags.Bool("swap", &o.swap, "measure swap");
  flags.Bool("daemon", &o.daemon, "background service");
  flags.Bool("stop", &o.stop, "stop the service");
  flags.Int("apply", &o.apply, "end a process tree");
  flags.String("pidfile", &o.pidfile, "pid file");
  flags.String("logfile", &o.logfile, "log file");
  flags.Bool("no-suggest", &o.noSuggest, "no suggestions");
  flags.Bool("version", &o.version, "version");
  flags.Bool("donate", &o.donate, "donation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kessnar::base::flags::Stop;
  Options options;
  kessnar::base::flags::FlagSet flags;
  Register(flags, options);
  const auto read = flags.Parse(kessnar::fuzz::SplitAtNul(kessnar::fuzz::AsText(data, size)));
  if (!read) {
    // A fault always says what it is; help says nothing.
    kessnar::fuzz::Require((read.error().kind == Stop::Kind::Fault) != read.error().line.empty());
  }
  return 0;
}
