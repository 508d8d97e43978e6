#pragma once

// The local inference servers and what each holds in memory: Ollama,
// llama.cpp's server, vLLM and LM Studio, each recognised by its answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/http.hpp"
#include "models/stats.hpp"
#include "platform/socket.hpp"

namespace kessnar::inference {

enum class ServerKind : std::uint8_t { Ollama, LlamaCpp, VLLM, LMStudio };

// "ollama", "llama.cpp", "vllm", "lmstudio": the models' kind.
std::string_view KindName(ServerKind kind);
// "Ollama", "llama.cpp", "vLLM", "LM Studio": how a person knows it.
std::string_view ServerName(ServerKind kind);
bool CanUnload(ServerKind kind);

struct ServerAddress {
  http::Endpoint endpoint;
  std::optional<ServerKind> hint{};  // asked first
  bool named = false;                // asked for by the user: a refusal is worth saying
};

// The default list: Ollama at OLLAMA_HOST, then 127.0.0.1 ports 1234, 8080, 8000.
base::Result<std::vector<ServerAddress>> DefaultServers();
// "host:port,http://host:port,…" (--inference, KESSNAR_INFERENCE).
base::Result<std::vector<ServerAddress>> ParseServerList(std::string_view list);

// What one server answered.
struct ServerListing {
  ServerKind kind = ServerKind::Ollama;
  std::vector<models::ActiveModel> models;
};
struct AskFailure {
  base::Error error;
  bool refused = false;  // nothing listens there
};

// Asks the server what it is (the `first` kind's question first) and what it
// holds, all by `deadline`. A refused connection ends at once; a port that
// answers none of the questions, never answers or breaks off fails.
std::expected<ServerListing, AskFailure> AskServer(const http::Endpoint& to,
                                                   std::optional<ServerKind> first,
                                                   platform::Deadline deadline);

// Reply parsers; each fails on a reply that is not its server's.
base::Result<models::ActiveModel> ParseLlamaProps(std::string_view json);
base::Result<std::vector<models::ActiveModel>> ParseVLLMModels(std::string_view json);
base::Result<std::vector<models::ActiveModel>> ParseLMStudioModels(std::string_view json);
// The value of the first sample of one of `names` in a Prometheus text whose
// labels hold `label` (any sample when empty), e.g. model_name="x".
std::optional<double> MetricValue(std::string_view text, const std::vector<std::string_view>& names,
                                  std::string_view label = {});

// Unloads `name` from the server that holds it (Ollama, LM Studio); a server
// that cannot unload says so. A name no server lists goes to the first
// Ollama of the list, whose answer says why.
base::Status UnloadNamed(const std::vector<ServerAddress>& servers, std::string_view name);

}  // namespace kessnar::inference
