/*
 * Turns server replies into ActiveModel records and picks figures out of Prometheus text. The JSON
 * parsers double as recognition tests: each requires a trait of its server, and its failure is
 * what sends AskServer on to the next kind. A success with an empty list therefore means a
 * recognised server with no model to report.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "inference/servers.hpp"

namespace kessnar::inference {

namespace {

using nlohmann::json;

// With exceptions off, malformed text gives a discarded value, for which is_object() is false; the
// callers' shape checks thus cover syntax errors too.
json Parse(std::string_view text) { return json::parse(text, nullptr, false); }

// A member that is a non-empty string, or nothing.
std::optional<std::string> Text(const json& object, const char* key) {
  const auto field = object.find(key);
  if (field == object.end() || !field->is_string()) return std::nullopt;
  const auto& value = field->get_ref<const std::string&>();
  if (value.empty()) return std::nullopt;
  return value;
}

// "/models/Qwen2.5-7B-Q4_K_M.gguf", "C:\\models\\x.gguf" → "Qwen2.5-7B-Q4_K_M", "x".
std::string ModelFileName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // The size test keeps a file called just ".gguf" from ending up with an empty name. Case is
  // ignored, so "x.GGUF" gives "x".
  if (path.size() > 5 && base::EqualFoldASCII(path.substr(path.size() - 5), ".gguf")) {
    path.remove_suffix(5);
  }
  return std::string(path);
}

models::ActiveModel Named(std::string name, std::string_view kind) {
  return {.Name = std::move(name),
          .Kind = std::string(kind),
          .PID = 0,
          .SizeMB = 0,
          .VRAMMB = 0,
          .RAMMB = 0,
          .SwapMB = 0,
          .Offload = false,
          .OffloadPct = 0,
          .Slowdown = 0};
}

// The "data" list of an OpenAI-style model list, or nothing.
const json* DataList(const json& reply) {
  // The pointer returned leads into `reply`, which must outlive its use.
  if (!reply.is_object()) return nullptr;
  const auto data = reply.find("data");
  return data != reply.end() && data->is_array() ? &*data : nullptr;
}

}  // namespace

base::Result<models::ActiveModel> ParseLlamaProps(std::string_view text) {
  const json reply = Parse(text);
  if (!reply.is_object()) return base::fail("réponse JSON invalide");
  const auto path = Text(reply, "model_path");
  if (!path) return base::fail("réponse sans \"model_path\"");
  std::string name = ModelFileName(*path);
  // A path ending in a separator, such as "/models/", leaves no file name.
  if (name.empty()) return base::fail("réponse sans \"model_path\"");
  return Named(std::move(name), models::ModelLlamaCpp);
}

base::Result<std::vector<models::ActiveModel>> ParseVLLMModels(std::string_view text) {
  const json reply = Parse(text);
  const json* data = DataList(reply);
  // An empty list carries no owned_by to recognise vLLM by, so it fails here, unlike in the LM
  // Studio parser.
  if (data == nullptr || data->empty()) return base::fail("réponse sans liste \"data\"");
  std::vector<models::ActiveModel> served;
  for (const json& entry : *data) {
    // One foreign entry rejects the whole reply. A missing owned_by is an empty optional, which
    // also differs from "vllm".
    if (!entry.is_object() || Text(entry, "owned_by") != "vllm") {
      return base::fail("modèle d'un autre serveur que vLLM");
    }
    if (auto id = Text(entry, "id")) served.push_back(Named(std::move(*id), models::ModelVLLM));
  }
  return served;
}

base::Result<std::vector<models::ActiveModel>> ParseLMStudioModels(std::string_view text) {
  const json reply = Parse(text);
  const json* data = DataList(reply);
  if (data == nullptr) return base::fail("réponse sans liste \"data\"");
  std::vector<models::ActiveModel> loaded;
  for (const json& entry : *data) {
    const auto state = entry.is_object() ? Text(entry, "state") : std::nullopt;
    if (!state) return base::fail("modèle sans \"state\"");
    auto id = Text(entry, "id");
    // Entries in another state are dropped without failing, since the list also names models that
    // are not in memory.
    if (*state == "loaded" && id) loaded.push_back(Named(std::move(*id), models::ModelLMStudio));
  }
  return loaded;
}

std::optional<double> MetricValue(std::string_view text, const std::vector<std::string_view>& names,
                                  std::string_view label) {
  for (std::string_view line : base::Split(text, '\n')) {
    line = base::TrimSpace(line);
    if (line.empty() || line.starts_with('#')) continue;
    // The name is compared whole, up to the brace or blank, so a longer metric sharing its
    // beginning does not match.
    const std::size_t nameEnd = line.find_first_of("{ \t");
    if (nameEnd == std::string_view::npos) continue;
    if (std::ranges::find(names, line.substr(0, nameEnd)) == names.end()) continue;
    std::string_view rest = line.substr(nameEnd);
    std::string_view labels;
    if (rest.starts_with('{')) {
      const std::size_t close = rest.find('}');
      if (close == std::string_view::npos) continue;
      labels = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    }
    if (!label.empty() && labels.find(label) == std::string_view::npos) continue;
    rest = base::TrimSpace(rest);
    // A timestamp may follow the value.
    const auto value = base::ParseFiniteFloat(rest.substr(0, rest.find_first_of(" \t")));
    // An unreadable or negative value does not end the search: a later matching sample may still
    // answer.
    if (value && *value >= 0) return *value;
  }
  return std::nullopt;
}

}  // namespace kessnar::inference
