/*
 * Recognises the inference server behind an endpoint by putting each kind's own question until a
 * reply parses, then adds metrics for llama.cpp and vLLM. AskServer drives AskAs, which pairs a
 * path with a parser, and Reply carries back how the exchange itself went: a reply of the wrong
 * shape leads to the next question, a transport failure ends the asking. UnloadNamed runs the same
 * recognition over a list of addresses to find the one holding a model. Nothing is kept between
 * calls.
 */
#include "inference/servers.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"
#include "inference/ollama.hpp"

namespace kessnar::inference {

namespace {

using base::fail;
using std::chrono::steady_clock;

constexpr std::array<std::uint16_t, 3> defaultPorts{1234, 8080, 8000};
// Past this a count of requests is no count.
constexpr double maxRequestsRunning = 1e6;
// vLLM goes last because /v1/models is an OpenAI-style path that other servers answer too; the
// questions before it are more telling.
constexpr std::array<ServerKind, 4> askingOrder{ServerKind::Ollama, ServerKind::LlamaCpp,
                                                ServerKind::LMStudio, ServerKind::VLLM};

// One exchange's outcome: a reply of any status, or a transport failure.
struct Reply {
  base::Result<http::Response> response;
  bool refused = false;
};

Reply Get(const http::Endpoint& to, std::string_view path, platform::Deadline deadline) {
  auto response = http::Exchange(to, http::GetRequest(to, path), deadline, http::requestBudget);
  // A refusal is known only by the end of the error's text. Text put in front of it does no harm,
  // but anything appended after it would make a refusal look like an ordinary failure.
  const bool refused =
      !response && response.error().message().ends_with(platform::connectionRefused);
  return {std::move(response), refused};
}

// The body of a 200 reply, else why not.
base::Result<std::string> Body(const http::Endpoint& to, const Reply& reply) {
  if (!reply.response) return fail(reply.response.error());
  if (reply.response->status != 200) {
    return fail(http::Authority(to) + " : HTTP " + std::to_string(reply.response->status));
  }
  return reply.response->body;
}

// The KV cache in use and the requests being answered, from the server's
// metrics when it exposes them.
void AddMetrics(const http::Endpoint& to, ServerKind kind, platform::Deadline deadline,
                std::vector<models::ActiveModel>& served) {
  // One fetch serves all the models. Metrics are optional: when the page is absent or fails, the
  // models keep their unset figures and the listing still succeeds.
  const Reply reply = Get(to, "/metrics", deadline);
  const auto text = Body(to, reply);
  if (!text) return;
  for (models::ActiveModel& model : served) {
    std::optional<double> ratio;
    std::optional<double> running;
    // The llama.cpp figures are looked up without a label, which is enough because its parser
    // yields a single model.
    if (kind == ServerKind::LlamaCpp) {
      ratio = MetricValue(*text, {"llamacpp:kv_cache_usage_ratio"});
      running = MetricValue(*text, {"llamacpp:requests_processing"});
    } else {
      // Builds a label such as model_name="x", quotes included, so that each model gets its own
      // sample when one server serves several.
      std::string label = "model_name=";
      base::json::AppendQuoted(label, model.Name);
      // Either name will do. The first matching sample in the text wins, whatever the order of the
      // names here.
      ratio = MetricValue(*text, {"vllm:gpu_cache_usage_perc", "vllm:kv_cache_usage_perc"}, label);
      running = MetricValue(*text, {"vllm:num_requests_running"}, label);
    }
    // Both servers give a share from 0 to 1, whatever the vLLM name says.
    if (ratio) model.KVCachePct = std::min(*ratio, 1.0) * 100;
    // The bound is tested before rounding, which keeps the conversion to an integer in range: 2.0
    // becomes 2, while 1e9 leaves the count unset.
    if (running && *running <= maxRequestsRunning) {
      model.RequestsRunning = static_cast<std::int64_t>(std::llround(*running));
    }
  }
}

// The question one kind answers, and its reading of the reply.
base::Result<std::vector<models::ActiveModel>> AskAs(ServerKind kind, const http::Endpoint& to,
                                                     platform::Deadline deadline, Reply& reply) {
  const auto read = [&](std::string_view path, auto parse) {
    // The reply goes out through the caller's reference even when reading it fails. AskServer
    // needs it to tell a wrong answer from a broken connection.
    reply = Get(to, path, deadline);
    auto body = Body(to, reply);
    if (!body) return base::Result<std::vector<models::ActiveModel>>(fail(body.error()));
    return parse(*body);
  };
  switch (kind) {
    case ServerKind::Ollama:
      return read("/api/ps", [](std::string_view body) { return ParseOllamaModels(body); });
    case ServerKind::LlamaCpp:
      return read("/props", [](std::string_view body) {
        auto model = ParseLlamaProps(body);
        if (!model) return base::Result<std::vector<models::ActiveModel>>(fail(model.error()));
        return base::Result<std::vector<models::ActiveModel>>({std::move(*model)});
      });
    case ServerKind::LMStudio:
      return read("/api/v0/models",
                  [](std::string_view body) { return ParseLMStudioModels(body); });
    case ServerKind::VLLM:
      return read("/v1/models", [](std::string_view body) { return ParseVLLMModels(body); });
  }
  return fail("type de serveur inconnu");
}

// LM Studio 0.4's REST API (v1): the instance to unload; the v0 list's id is
// the instance id of a model loaded once.
base::Status UnloadLMStudioModel(const http::Endpoint& to, std::string_view name) {
  std::string body = "{\"instance_id\":";
  // Quoting escapes the name, so a quote or backslash in it cannot break the JSON body.
  base::json::AppendQuoted(body, name);
  body += "}";
  auto response = http::Exchange(to, http::PostJsonRequest(to, "/api/v1/models/unload", body));
  if (!response) return fail(response.error());
  if (response->status != 200) {
    return fail(http::Authority(to) + " : HTTP " + std::to_string(response->status));
  }
  return {};
}

}  // namespace

std::string_view KindName(ServerKind kind) {
  switch (kind) {
    case ServerKind::Ollama:
      return models::ModelOllama;
    case ServerKind::LlamaCpp:
      return models::ModelLlamaCpp;
    case ServerKind::VLLM:
      return models::ModelVLLM;
    case ServerKind::LMStudio:
      return models::ModelLMStudio;
  }
  return "";
}

std::string_view ServerName(ServerKind kind) {
  switch (kind) {
    case ServerKind::Ollama:
      return "Ollama";
    case ServerKind::LlamaCpp:
      return "llama.cpp";
    case ServerKind::VLLM:
      return "vLLM";
    case ServerKind::LMStudio:
      return "LM Studio";
  }
  return "";
}

// Must agree with the switch in UnloadNamed, where the kinds refused here end in an error.
bool CanUnload(ServerKind kind) {
  return kind == ServerKind::Ollama || kind == ServerKind::LMStudio;
}

base::Result<std::vector<ServerAddress>> DefaultServers() {
  auto ollama = OllamaEndpoint();
  // Without an Ollama address the whole list fails; the default ports are not tried alone.
  if (!ollama) return fail(ollama.error());
  std::vector<ServerAddress> servers{
      {.endpoint = *ollama, .hint = ServerKind::Ollama, .named = true}};
  for (const std::uint16_t port : defaultPorts) {
    if (ollama->host == "127.0.0.1" && ollama->port == port) continue;
    servers.push_back(
        {.endpoint = {.host = "127.0.0.1", .port = port}, .hint = {}, .named = false});
  }
  return servers;
}

base::Result<std::vector<ServerAddress>> ParseServerList(std::string_view list) {
  std::vector<ServerAddress> servers;
  for (const std::string_view entry : base::Split(list, ',')) {
    // Blank entries are skipped, so "a:1,,b:2" gives two servers, while a list of commas alone
    // ends in the empty-list error. An entry that does not parse fails the whole list.
    if (base::TrimSpace(entry).empty()) continue;
    auto endpoint = ParseServerAddress("--inference", entry, std::nullopt);
    if (!endpoint) return fail(endpoint.error());
    servers.push_back({.endpoint = std::move(*endpoint), .hint = {}, .named = true});
  }
  if (servers.empty()) return fail("--inference : liste vide");
  return servers;
}

std::expected<ServerListing, AskFailure> AskServer(const http::Endpoint& to,
                                                   std::optional<ServerKind> first,
                                                   platform::Deadline deadline) {
  std::vector<ServerKind> order;
  if (first) order.push_back(*first);
  for (const ServerKind kind : askingOrder) {
    // The hinted kind moves to the front and the others keep their order: VLLM first gives VLLM,
    // Ollama, LlamaCpp, LMStudio. With no hint the comparison holds for every kind, so all are
    // asked in the usual order.
    if (kind != first) order.push_back(kind);
  }
  std::optional<base::Error> firstError;
  for (const ServerKind kind : order) {
    Reply reply{.response = fail(""), .refused = false};
    auto listed = AskAs(kind, to, deadline, reply);
    if (listed) {
      if (kind == ServerKind::LlamaCpp || kind == ServerKind::VLLM) {
        AddMetrics(to, kind, deadline, *listed);
      }
      return ServerListing{.kind = kind, .models = std::move(*listed)};
    }
    // The first question's error is the one reported, even when a later question ends the asking;
    // with a hint, it speaks of the expected kind.
    if (!firstError) firstError = listed.error();
    // Nothing listens, or the port broke off or kept silent: asking on is no use.
    if (!reply.response) {
      return std::unexpected(AskFailure{.error = *firstError, .refused = reply.refused});
    }
  }
  return std::unexpected(
      AskFailure{.error = base::Error(http::Authority(to) +
                                      " : ne répond pas comme un serveur d'inférence connu (" +
                                      firstError.value_or(base::Error("")).message() + ")"),
                 .refused = false});
}

base::Status UnloadNamed(const std::vector<ServerAddress>& servers, std::string_view name) {
  std::optional<http::Endpoint> ollama;
  for (const ServerAddress& server : servers) {
    // Computed inside the loop so that each server has its own budget; a silent one does not eat
    // the time of the next.
    const platform::Deadline deadline = steady_clock::now() + http::requestBudget;
    auto listing = AskServer(server.endpoint, server.hint, deadline);
    if (!listing) {
      // An address expected to be Ollama is remembered even when it gave no listing, so that the
      // last attempt below can go to it and return its error.
      if (!ollama && server.hint == ServerKind::Ollama) ollama = server.endpoint;
      continue;
    }
    if (!ollama && listing->kind == ServerKind::Ollama) ollama = server.endpoint;
    // The match is exact: a shortened name counts as held by nobody and ends at the Ollama
    // fallback. The first server holding the name settles the outcome, and later ones are not
    // asked.
    const bool holds = std::ranges::any_of(
        listing->models, [name](const models::ActiveModel& m) { return m.Name == name; });
    if (!holds) continue;
    const std::string where =
        std::string(ServerName(listing->kind)) + " (" + http::Authority(server.endpoint) + ")";
    switch (listing->kind) {
      case ServerKind::Ollama:
        return UnloadModel(server.endpoint, name);
      case ServerKind::LMStudio:
        return UnloadLMStudioModel(server.endpoint, name);
      case ServerKind::LlamaCpp:
      case ServerKind::VLLM:
        return fail("le serveur " + where +
                    " ne sait pas décharger un modèle : seul l'arrêt de son processus libère "
                    "sa mémoire");
    }
  }
  if (!ollama) return fail("aucun serveur d'inférence ne tient le modèle " + base::Quote(name));
  return UnloadModel(*ollama, name);
}

}  // namespace kessnar::inference
