#pragma once

// The models a local Ollama server holds in memory, through its HTTP API.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "http/http.hpp"
#include "models/stats.hpp"

namespace kessnar::inference {

inline constexpr std::uint16_t ollamaPort = 11434;

// OLLAMA_HOST as Ollama's own client reads it: "host", "host:port",
// "[::1]:port" or "http://host[:port]" (port 80 then, as there), a trailing
// slash allowed; empty means 127.0.0.1:11434. An address to listen on
// everywhere (0.0.0.0, ::) is reached on loopback. https and paths are refused.
base::Result<http::Endpoint> ParseOllamaHost(std::string_view value);
// The same rules for another server's address; `what` names its origin in
// errors, and without a default port one must be given.
base::Result<http::Endpoint> ParseServerAddress(std::string_view what, std::string_view value,
                                                std::optional<std::uint16_t> defaultPort);
// The address of OLLAMA_HOST.
base::Result<http::Endpoint> OllamaEndpoint();

// The models of an /api/ps reply, sizes in MB. Fails when the reply is not a
// JSON object with a "models" list; a model with a missing, mistyped or
// negative field is left out.
base::Result<std::vector<models::ActiveModel>> ParseOllamaModels(std::string_view json);

// The server's "error" text of a failed request, or nothing.
std::string OllamaErrorText(std::string_view json);

// GET /api/ps.
base::Result<std::vector<models::ActiveModel>> ListModels(
    const http::Endpoint& ollama, std::chrono::milliseconds budget = http::requestBudget);
// Asks the server to unload `name` now (a generation with keep_alive 0).
base::Status UnloadModel(const http::Endpoint& ollama, std::string_view name,
                         std::chrono::milliseconds budget = http::requestBudget);

}  // namespace kessnar::inference
