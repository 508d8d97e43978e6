#pragma once

// The names container engines give their containers, asked over the unix
// socket of their API. Only docker and podman have such an API; the other
// runtimes' containers keep their id alone (lxc's id is its name).

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::containers {

// Where one engine's API listens.
struct EngineSocket {
  std::string runtime;  // as models::Container names it: "docker", "podman"
  std::string path;

  bool operator==(const EngineSocket&) const = default;
};

// docker's and podman's sockets: $DOCKER_HOST and $CONTAINER_HOST when they
// name a unix socket ("unix:///run/user/1000/docker.sock"), else the system
// engines' (/var/run/docker.sock, /run/podman/podman.sock). A host given as
// tcp:// or ssh:// is another machine's engine: that runtime is not asked.
std::vector<EngineSocket> EngineSockets(
    const std::function<std::optional<std::string>(std::string_view)>& getEnv);

// The "Name" of an engine's reply to GET /containers/<id>/json, without
// docker's leading '/'; nothing when the reply has none or it is not a plain
// name (letters, digits, '_', '.', '-'; at most 128 characters).
std::optional<std::string> NameFromInspect(std::string_view body);

// Asks the engines for names and keeps their answers (a name, or none for a
// container the engine does not know) for the life of the program; a
// container is asked once, whatever the number of checks.
class NameBook {
 public:
  explicit NameBook(std::vector<EngineSocket> sockets,
                    std::chrono::milliseconds budget = std::chrono::seconds(1));

  // Fills the Name of each of `containers` that its engine knows. An engine
  // that cannot be asked (no socket, no right to it, no answer within the
  // budget) is tried once per call and gives one failure, its runtime as
  // the source: the reason a name is missing. Nothing when no container is
  // an engine's: there was nobody to ask.
  std::optional<std::vector<models::SourceFailure>> Name(
      const std::vector<models::Container*>& containers);

 private:
  // The engine's answer for one id; nothing when it could not be asked.
  std::optional<std::optional<std::string>> ask(const EngineSocket& engine, const std::string& id,
                                                std::string& failure) const;
  const EngineSocket* engineOf(std::string_view runtime) const;

  std::vector<EngineSocket> sockets_;
  std::chrono::milliseconds budget_;
  std::map<std::string, std::optional<std::string>> answers_;  // by runtime and id
};

}  // namespace kessnar::containers
