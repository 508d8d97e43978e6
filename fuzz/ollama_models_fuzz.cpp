// The /api/ps mapping on any text: every model it keeps has consistent
// sizes, and the texts and suggestions made from them hold up.
#include <cmath>
#include <string>

#include "action/action.hpp"
#include "fuzz_input.hpp"
#include "inference/ollama.hpp"
#include "report/diagnostic.hpp"
#include "report/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kessnar::fuzz::Require;
  const std::string_view text = kessnar::fuzz::AsText(data, size);
  (void)kessnar::inference::OllamaErrorText(text);
  const auto list = kessnar::inference::ParseOllamaModels(text);
  if (!list) return 0;
  std::size_t offloaded = 0;
  for (const auto& m : *list) {
    Require(!m.Name.empty() && m.Kind == "ollama" && m.PID == 0);
    Require(std::isfinite(m.SizeMB) && m.SizeMB >= 0);
    // Comparisons with NaN are false, so a NaN figure fails these checks as well.
    Require(m.VRAMMB >= 0 && m.VRAMMB <= m.SizeMB && m.RAMMB >= 0);
    // The tolerance grows with the size: 8000 MB allows a rounding error of 0.000008 MB, and a
    // size of 0 allows none.
    Require(std::fabs(m.VRAMMB + m.RAMMB - m.SizeMB) <= m.SizeMB * 1e-9);
    Require(m.OffloadPct >= 0 && m.OffloadPct <= 100);
    Require(m.Offload == (m.RAMMB > 0));
    Require(kessnar::report::ModelLine(m).find(m.Name) != std::string::npos);
    if (m.Offload) ++offloaded;
  }
  const auto suggestions = kessnar::action::ModelSuggestions(*list);
  // Each offloaded model must give its own suggestion, so ModelSuggestions may neither drop nor
  // merge entries, even when two models share a name.
  Require(suggestions.size() == offloaded);
  (void)kessnar::report::SuggestionBlock(suggestions);
  return 0;
}
