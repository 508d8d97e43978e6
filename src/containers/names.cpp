/*
 * Finds the names docker and podman gave their containers, by sending an HTTP request over the
 * engine's unix socket and reading one field of the JSON reply. EngineSockets turns the
 * environment into the socket list that a NameBook is built with. Name then matches each container
 * to a socket by runtime, and goes to the engine only for a runtime and id that answers_ does not
 * hold yet. What ask returns separates an engine that failed from one that answered without a
 * usable name: the second answer is kept, the first is asked for again on the next call.
 */
#include "containers/names.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "http/http.hpp"
#include "platform/socket.hpp"

namespace kessnar::containers {

namespace {

constexpr std::size_t maxNameLength = 128;
// Past this many containers seen, every answer is forgotten and asked again
// when needed: a long-running service on a busy host must not grow for ever.
constexpr std::size_t maxAnswers = 1024;

struct Engine {
  std::string_view runtime;
  std::string_view hostVariable;
  std::string_view systemSocket;
};
constexpr Engine engines[] = {
    {"docker", "DOCKER_HOST", "/var/run/docker.sock"},
    {"podman", "CONTAINER_HOST", "/run/podman/podman.sock"},
};

constexpr std::string_view unixScheme = "unix://";

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// Ids come from our cgroup parser as hex; anything else never reaches a URL.
bool IsHexID(std::string_view id) {
  // all_of holds for an empty range, so an empty id needs its own test; it would otherwise give
  // the path /containers//json.
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// The id is pasted in unescaped, so it must have passed IsHexID. HTTP/1.1 requires a Host header
// even over a unix socket, and keeps the connection open unless told to close it.
std::string InspectRequest(std::string_view id) {
  return "GET /containers/" + std::string(id) +
         "/json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

base::Result<http::Response> Inspect(const EngineSocket& engine, std::string_view id,
                                     platform::Deadline deadline) {
  auto socket = platform::ConnectUnix(engine.path);
  if (!socket) return base::fail(socket.error());
  return http::ExchangeOver(*socket, InspectRequest(id), deadline);
}

}  // namespace

std::vector<EngineSocket> EngineSockets(
    const std::function<std::optional<std::string>(std::string_view)>& getEnv) {
  std::vector<EngineSocket> sockets;
  for (const Engine& engine : engines) {
    const std::optional<std::string> host = getEnv(engine.hostVariable);
    if (!host || host->empty()) {
      sockets.push_back({std::string(engine.runtime), std::string(engine.systemSocket)});
    } else if (host->starts_with(unixScheme) && host->size() > unixScheme.size()) {
      sockets.push_back({std::string(engine.runtime), host->substr(unixScheme.size())});
    }
  }
  return sockets;
}

std::optional<std::string> NameFromInspect(std::string_view body) {
  // Without exceptions, malformed text gives a discarded value, which the object test below turns
  // away.
  const auto document = nlohmann::json::parse(body, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto field = document.find("Name");
  if (field == document.end() || !field->is_string()) return std::nullopt;
  std::string_view name = field->get_ref<const std::string&>();
  // One slash is dropped, no more: "/web" gives "web", while "/a/b" leaves "a/b", which fails the
  // character test.
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty() || name.size() > maxNameLength || !std::ranges::all_of(name, IsNameChar)) {
    return std::nullopt;
  }
  return std::string(name);
}

NameBook::NameBook(std::vector<EngineSocket> sockets, std::chrono::milliseconds budget)
    : sockets_(std::move(sockets)), budget_(budget) {}

const EngineSocket* NameBook::engineOf(std::string_view runtime) const {
  const auto found = std::ranges::find(sockets_, runtime, &EngineSocket::runtime);
  return found == sockets_.end() ? nullptr : &*found;
}

std::optional<std::optional<std::string>> NameBook::ask(const EngineSocket& engine,
                                                        const std::string& id,
                                                        std::string& failure) const {
  const auto response = Inspect(engine, id, std::chrono::steady_clock::now() + budget_);
  if (!response) {
    std::string cause = response.error().message();
    if (cause == platform::deadlinePassed) cause += " (" + base::DurationText(budget_) + ")";
    failure = engine.path + " : " + cause;
    return std::nullopt;
  }
  if (response->status == 404) return std::optional<std::string>{};
  if (response->status != 200) {
    failure = engine.path + " : HTTP " + std::to_string(response->status);
    return std::nullopt;
  }
  // The conversion fills the outer optional even when no usable name was found, so Name keeps that
  // answer as it does a 404, instead of counting a failure.
  return NameFromInspect(response->body);
}

std::optional<std::vector<models::SourceFailure>> NameBook::Name(
    const std::vector<models::Container*>& containers) {
  std::vector<models::SourceFailure> failures;
  bool anyEngine = false;
  std::set<std::string> failed;  // runtimes that could not be asked this time
  for (models::Container* container : containers) {
    const EngineSocket* engine = engineOf(container->Runtime);
    if (engine == nullptr || !IsHexID(container->ID)) continue;
    anyEngine = true;
    if (failed.contains(engine->runtime)) continue;
    const std::string key = container->Runtime + "/" + container->ID;
    auto known = answers_.find(key);
    if (known == answers_.end()) {
      std::string failure;
      auto answer = ask(*engine, container->ID, failure);
      if (!answer) {
        failed.insert(engine->runtime);
        failures.push_back({.Source = engine->runtime, .Error = std::move(failure)});
        continue;
      }
      // Cleared before the insertion, so that known points at a live entry: with 1024 answers
      // held, the next new one ends up alone in the map.
      if (answers_.size() >= maxAnswers) answers_.clear();
      known = answers_.emplace(key, std::move(*answer)).first;
    }
    if (const std::optional<std::string>& name = known->second; name.has_value()) {
      container->Name = name.value();
    }
  }
  // An empty list, by contrast, means that at least one container had an engine and none failed.
  if (!anyEngine) return std::nullopt;
  return failures;
}

}  // namespace kessnar::containers
