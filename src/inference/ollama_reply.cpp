/*
 * Turns the JSON text of an Ollama reply into models, or into its error message. Parsing runs
 * without exceptions: broken text yields a discarded value, which becomes a failure for the model
 * list and an empty string for the error text. Entries of the list are converted one by one, so a
 * bad one is dropped without losing the others.
 */
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "inference/ollama.hpp"

namespace kessnar::inference {

namespace {

using nlohmann::json;

// A byte count: a finite number, not below zero.
std::optional<double> Bytes(const json& model, const char* key) {
  const auto field = model.find(key);
  if (field == model.end() || !field->is_number()) return std::nullopt;
  const double value = field->get<double>();
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

std::optional<models::ActiveModel> ToModel(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto name = entry.find("name");
  const std::optional<double> size = Bytes(entry, "size");
  std::optional<double> inVRAM = Bytes(entry, "size_vram");
  if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>().empty() ||
      !size || !inVRAM) {
    return std::nullopt;
  }
  // Ollama's estimate of the VRAM part can pass the model's size by a little.
  inVRAM = std::min(*inVRAM, *size);
  // The cap above keeps this from going below zero. With a size of 8000 MB and 6000 in VRAM, 2000
  // are outside, an offload of 25 %; a size of 0 gives 0 % and avoids the division.
  const double outside = *size - *inVRAM;
  return models::ActiveModel{
      .Name = name->get<std::string>(),
      .Kind = std::string(models::ModelOllama),
      .PID = 0,  // the runner's process is not named in the reply
      .SizeMB = *size / models::bytesPerMB,
      .VRAMMB = *inVRAM / models::bytesPerMB,
      .RAMMB = outside / models::bytesPerMB,
      .SwapMB = 0,
      .Offload = outside > 0,
      .OffloadPct = *size > 0 ? outside / *size * 100 : 0,
      .Slowdown = 0,
      .ClaimedVRAMMB = *inVRAM / models::bytesPerMB,
  };
}

}  // namespace

base::Result<std::vector<models::ActiveModel>> ParseOllamaModels(std::string_view text) {
  const json reply = json::parse(text, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return base::fail("réponse JSON invalide");
  const auto list = reply.find("models");
  if (list == reply.end()) return base::fail("réponse sans liste \"models\"");
  std::vector<models::ActiveModel> active;
  // A null list means no models are loaded, whereas a missing one is an error.
  if (list->is_null()) return active;
  if (!list->is_array()) return base::fail("réponse sans liste \"models\"");
  for (const json& entry : *list) {
    if (auto model = ToModel(entry)) active.push_back(std::move(*model));
  }
  return active;
}

std::string OllamaErrorText(std::string_view text) {
  const json reply = json::parse(text, nullptr, false);
  // A discarded value is not an object either, so broken text ends here too.
  if (!reply.is_object()) return "";
  const auto error = reply.find("error");
  // An "error" that is not a string counts as none.
  return error != reply.end() && error->is_string() ? error->get<std::string>() : "";
}

}  // namespace kessnar::inference
