/*
 * Asks the listed servers in turn for their loaded models and joins the answers into one list.
 * What was learned of a server (its kind, its process, a quiet period) is kept between calls and
 * steers the next one. Failures of named servers also go to a log that is taken separately, so a
 * partial answer can still succeed. The PIDs set on the models here are what TieToDriver later
 * groups them by.
 */
#include "inference/model_probe.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "inference/driver_figures.hpp"

namespace kessnar::inference {

namespace {

using Clock = std::chrono::steady_clock;

// Only a server of this machine has a process here to name.
bool IsLoopback(const http::Endpoint& endpoint) {
  return endpoint.host.starts_with("127.") || endpoint.host == "::1" ||
         endpoint.host == "localhost";
}

class ServerModels final : public ModelProbe {
 public:
  explicit ServerModels(ServerProbeOptions options) : options_(std::move(options)) {
    if (!options_.now) options_.now = [] { return Clock::now(); };
    // known_[i] belongs to servers[i], so the server list must keep its size and order from here
    // on.
    known_.resize(options_.servers.size());
  }

  base::Result<std::vector<models::ActiveModel>> GetActiveModels() override {
    if (options_.mode == hardware::ProbeMode::Tools) {
      return base::fail(std::string(UnsupportedModelsText()));
    }
    if (options_.listFailure) {
      failures_.Add("Ollama", *options_.listFailure);
      return base::fail(*options_.listFailure);
    }
    std::vector<models::ActiveModel> active;
    bool anyServer = false;
    std::optional<base::Error> firstFailure;
    for (std::size_t i = 0; i < options_.servers.size(); ++i) {
      const ServerAddress& server = options_.servers[i];
      Known& known = known_[i];
      const Clock::time_point now = options_.now();
      // A quiet server adds neither models nor a failure; if all are quiet, the call succeeds with
      // an empty list.
      if (known.quietUntil && now < *known.quietUntil) continue;
      known.quietUntil.reset();
      // The kind that answered last goes before the configured hint. The deadline comes from the
      // real clock, as options_.now governs the quiet periods only.
      auto listing = AskServer(server.endpoint, known.kind ? known.kind : server.hint,
                               Clock::now() + http::requestBudget);
      if (!listing) {
        // A refused connection starts no quiet period, so a server started later is found by the
        // next call. After another failure at second 10, the port is left alone until second 70.
        if (!listing.error().refused) known.quietUntil = now + otherServiceQuiet;
        // A port of the default list that is not a server is no fault of anyone.
        if (!server.named) continue;
        const auto kind = known.kind ? known.kind : server.hint;
        failures_.Add(kind ? std::string(ServerName(*kind)) : "serveur d'inférence",
                      listing.error().error.message());
        if (!firstFailure) firstFailure = listing.error().error;
        continue;
      }
      anyServer = true;
      known.kind = listing->kind;
      // This must come before the move below, or the PIDs would miss the models in the joined
      // list.
      name(server.endpoint, known, listing->models);
      std::ranges::move(listing->models, std::back_inserter(active));
    }
    // One server that answers, even with no model loaded, makes the call a success. If only
    // unnamed ports failed, the result is an empty list and no error.
    if (!anyServer && firstFailure) return base::fail(*firstFailure);
    return active;
  }

  std::vector<models::SourceFailure> TakeSourceFailures() override { return failures_.Take(); }

  void TieToDriver(std::vector<models::ActiveModel>& active,
                   const std::vector<models::VRAMHolder>& holders) override {
    // Without a parent lookup the runners cannot be told from foreign processes, so the models
    // keep their claims.
    if (!options_.processes.parentPid) return;
    inference::TieToDriver(active, holders, options_.processes.parentPid);
  }

 private:
  struct Known {
    std::optional<ServerKind> kind;  // what it answered as last
    std::optional<Clock::time_point> quietUntil;
    std::int64_t pid = 0;  // the process found listening last time
  };

  // The PID of the process listening on the server's port.
  void name(const http::Endpoint& endpoint, Known& known,
            std::vector<models::ActiveModel>& served) const {
    if (served.empty() || !IsLoopback(endpoint) || !options_.processes.listeningPid) return;
    const std::optional<std::int64_t> pid =
        options_.processes.listeningPid(endpoint.port, known.pid);
    // A lookup that finds nothing also forgets the old PID, so the next one is given 0.
    known.pid = pid.value_or(0);
    if (!pid) return;
    for (models::ActiveModel& model : served) model.PID = *pid;
  }

  ServerProbeOptions options_;
  std::vector<Known> known_;
  hardware::FailureLog failures_;
};

}  // namespace

std::unique_ptr<ModelProbe> NewModelProbe(ServerProbeOptions options) {
  return std::make_unique<ServerModels>(std::move(options));
}

std::unique_ptr<ModelProbe> NewModelProbe(hardware::ProbeMode mode) {
  ServerProbeOptions options{.mode = mode,
                             .servers = {},
                             .listFailure = {},
                             .processes = SystemProcesses("/proc"),
                             .now = {}};
  // An unreadable list does not stop construction: its message becomes the failure of later
  // GetActiveModels calls.
  if (auto list = DefaultServers()) {
    options.servers = std::move(*list);
  } else {
    options.listFailure = list.error().message();
  }
  return NewModelProbe(std::move(options));
}

}  // namespace kessnar::inference
