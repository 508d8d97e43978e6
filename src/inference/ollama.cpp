/*
 * Turns an address text into an endpoint, and runs two Ollama requests: listing the loaded models
 * and unloading one. Parsing takes off the scheme and trailing slashes, then splits host from
 * port; its errors start with the origin of the text. Both requests go through one HTTP exchange
 * within a budget and accept status 200 only. Any other status becomes an error that carries the
 * server's own text if there is one.
 */
#include "inference/ollama.hpp"

#include <algorithm>
#include <optional>

#include "base/json.hpp"
#include "base/text.hpp"
#include "platform/environment.hpp"

namespace kessnar::inference {

namespace {

using base::fail;

constexpr std::string_view hostVariable = "OLLAMA_HOST";

base::Error HostError(std::string_view what, std::string_view why) {
  return base::Error(std::string(what) + " : " + std::string(why));
}

base::Result<std::uint16_t> ParsePort(std::string_view what, std::string_view text) {
  // ParseInt would take a sign too.
  const bool digits = std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  const auto port = base::ParseInt(text);
  // The digit test also holds for an empty text, so "host:" rests on ParseInt's result. The range
  // is checked before the cast below, which would wrap 65536 to 0.
  if (!digits || !port || *port < 1 || *port > 65535) {
    return fail(HostError(what, "port invalide " + base::Quote(text)));
  }
  return static_cast<std::uint16_t>(*port);
}

// "host", "host:port", "[v6]", "[v6]:port"; a bare IPv6 literal has no port.
base::Result<http::Endpoint> SplitHostPort(std::string_view what, std::string_view text,
                                           std::optional<std::uint16_t> defaultPort) {
  std::string_view host = text;
  std::optional<std::string_view> port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // Only a colon or nothing may follow the bracket: "[::1]80" is refused.
    const std::string_view after = close == std::string_view::npos ? "" : text.substr(close + 1);
    if (close == std::string_view::npos || (!after.empty() && !after.starts_with(':'))) {
      return fail(HostError(what, "adresse invalide " + base::Quote(text)));
    }
    // In "[::1]:80" the bracket closes at index 4, so three characters, "::1", are the host, and
    // "80" is left for the port.
    host = text.substr(1, close - 1);
    if (!after.empty()) port = after.substr(1);
  } else if (std::ranges::count(text, ':') == 1) {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // The 0 never gets out: without a default, a given port replaces it and a missing one fails
  // below.
  http::Endpoint endpoint{.host = std::string(host), .port = defaultPort.value_or(0)};
  if (port) {
    auto number = ParsePort(what, *port);
    if (!number) return fail(number.error());
    endpoint.port = *number;
  } else if (!defaultPort) {
    return fail(HostError(what, "port manquant dans " + base::Quote(text)));
  }
  if (endpoint.host.empty() || endpoint.host == "0.0.0.0") endpoint.host = "127.0.0.1";
  if (endpoint.host == "::") endpoint.host = "::1";
  return endpoint;
}

// "127.0.0.1:11434 : HTTP 404 (model "x" not found)"
base::Error StatusError(const http::Endpoint& ollama, const http::Response& response) {
  std::string text = http::Authority(ollama) + " : HTTP " + std::to_string(response.status);
  // A body that is not JSON or has no error text gives an empty string, and the message ends at
  // the status.
  if (const std::string error = OllamaErrorText(response.body); !error.empty()) {
    text += " (" + error + ")";
  }
  return base::Error(text);
}

}  // namespace

base::Result<http::Endpoint> ParseServerAddress(std::string_view what, std::string_view value,
                                                std::optional<std::uint16_t> defaultPort) {
  std::string_view rest = base::TrimSpace(value);
  // The scheme is taken off first, as its own slashes would otherwise be refused as a path.
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    const std::string name = base::ToLower(rest.substr(0, scheme));
    if (name == "https") {
      return fail(HostError(what, "https non supporté, utiliser http://hôte:port"));
    }
    if (name != "http") return fail(HostError(what, "schéma non supporté " + base::Quote(name)));
    defaultPort = 80;
    rest.remove_prefix(scheme + 3);
  }
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // Trailing slashes are gone by now, so one that is left has a path behind it.
  if (rest.find('/') != std::string_view::npos) {
    return fail(HostError(what, "chemin non supporté dans " + base::Quote(value)));
  }
  return SplitHostPort(what, rest, defaultPort);
}

base::Result<http::Endpoint> ParseOllamaHost(std::string_view value) {
  return ParseServerAddress(hostVariable, value, ollamaPort);
}

base::Result<std::vector<models::ActiveModel>> ListModels(const http::Endpoint& ollama,
                                                          std::chrono::milliseconds budget) {
  auto response = http::Exchange(ollama, http::GetRequest(ollama, "/api/ps"), budget);
  if (!response) return fail(response.error());
  if (response->status != 200) return fail(StatusError(ollama, *response));
  auto list = ParseOllamaModels(response->body);
  // Parse errors do not say which server replied, so its address is put in front.
  if (!list) return fail(base::Error::Wrap(http::Authority(ollama) + " : ", list.error()));
  return list;
}

base::Status UnloadModel(const http::Endpoint& ollama, std::string_view name,
                         std::chrono::milliseconds budget) {
  if (name.empty()) return fail("nom de modèle vide");
  std::string body = "{\"model\":";
  // The name is quoted as JSON, not pasted in: a quote mark in it would end the string early.
  base::json::AppendQuoted(body, name);
  body += ",\"keep_alive\":0}";
  auto response =
      http::Exchange(ollama, http::PostJsonRequest(ollama, "/api/generate", body), budget);
  if (!response) return fail(response.error());
  if (response->status != 200) return fail(StatusError(ollama, *response));
  // Success rests on the status alone; the reply's body is not looked at.
  return {};
}

base::Result<http::Endpoint> OllamaEndpoint() {
  // An unset variable is read like an empty one and gives the default address.
  return ParseOllamaHost(platform::GetEnv(hostVariable).value_or(""));
}

}  // namespace kessnar::inference
