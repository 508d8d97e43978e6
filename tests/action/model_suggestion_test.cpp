/*
 * Checks how loaded models become suggestions: those with a share outside VRAM are kept, ordered
 * by that share from the largest down, and worded for the report. The tests build models by hand,
 * pass them through ModelSuggestions, and compare either a flat text of the result or the block
 * the report prints.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "action/action.hpp"
#include "base/text.hpp"
#include "report/text.hpp"

namespace kessnar::action {
namespace {

// VRAM, the offload flag and the percentage all follow from the two sizes, so a case cannot
// contradict itself. sizeMB must not be zero, as it divides: 1932.3 of 5222.4 MB gives about 37 %.
models::ActiveModel model(std::string name, std::int64_t pid, double sizeMB, double ramMB) {
  models::ActiveModel m;
  m.Name = std::move(name);
  m.Kind = "ollama";
  m.PID = pid;
  m.SizeMB = sizeMB;
  m.RAMMB = ramMB;
  m.VRAMMB = sizeMB - ramMB;
  m.Offload = ramMB > 0;
  m.OffloadPct = ramMB / sizeMB * 100;
  return m;
}

// "name pid MB reason action" per suggestion.
std::string picked(const std::vector<models::Suggestion>& list) {
  std::string text;
  for (const auto& s : list) {
    // The kind is checked here because the flat text leaves it out.
    EXPECT_EQ(s.Kind, "model");
    text += s.Process + " " + std::to_string(s.PID) + " " + base::Fixed(s.MemoryMB, 1) + " " +
            s.Reason + " " + s.Action + "; ";
  }
  return text;
}

// The last case gives shares of 10, 0, 60 and 29.5 %, so c, d and a come out in that order, b is
// dropped, and 29.5 is shown as 30.
TEST(ModelSuggestionsTest, Cases) {
  const struct {
    std::string name;
    std::vector<models::ActiveModel> active;
    std::string want;
  } cases[] = {
      {"none", {}, ""},
      {"all in VRAM", {model("llama3:8b", 0, 5222.4, 0)}, ""},
      {"share rounded to whole",
       {model("llama3:8b", 0, 5222.4, 1932.3)},
       "llama3:8b 0 1932.3 modèle partiellement hors VRAM (37 %) décharger; "},
      {"largest share outside first, in-VRAM left out",
       {model("a", 0, 1000, 100), model("b", 0, 1000, 0), model("c", 4242, 1000, 600),
        model("d", 0, 1000, 295)},
       "c 4242 600.0 modèle partiellement hors VRAM (60 %) décharger; "
       "d 0 295.0 modèle partiellement hors VRAM (30 %) décharger; "
       "a 0 100.0 modèle partiellement hors VRAM (10 %) décharger; "},
  };
  for (const auto& c : cases) EXPECT_EQ(picked(ModelSuggestions(c.active)), c.want) << c.name;
}

// Enough of them that the sort does more than insertion: equal shares keep
// the server's order.
TEST(ModelSuggestionsTest, EqualSharesKeepTheServersOrder) {
  std::vector<models::ActiveModel> active;
  // Names and ids run down from 40 to 1 with the same 40 % share, so a tie broken by ascending
  // name or id would change the order.
  for (int i = 40; i > 0; --i) active.push_back(model(std::to_string(i), i, 1000, 400));
  const std::vector<models::Suggestion> list = ModelSuggestions(active);
  ASSERT_EQ(list.size(), active.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Process, active[i].Name) << i;
}

TEST(ModelSuggestionsTest, BlockNamesTheModelAndItsAction) {
  std::vector<models::Suggestion> list = ModelSuggestions(
      {model("llama3:8b", 0, 5222.4, 1932.3), model("qwen2.5:14b", 4242, 9216, 4147.2)});
  // This entry is of another kind, which gets another wording: its PID comes first and its action
  // is not printed. A model with PID 0 shows no PID at all.
  list.push_back({.PID = 77,
                  .Process = "chrome.exe",
                  .Kind = "ram",
                  .MemoryMB = 1536.5,
                  .Reason = "consommateur de RAM (pression mémoire)",
                  .Action = "terminer"});
  EXPECT_EQ(report::SuggestionBlock(list),
            "Suggestions correctives (aucune action automatique) :\n"
            "  - Modèle qwen2.5:14b (PID 4242) : décharger, 4147 MB en RAM \u2014 modèle "
            "partiellement hors VRAM (45 %)\n"
            "  - Modèle llama3:8b : décharger, 1932 MB en RAM \u2014 modèle partiellement hors "
            "VRAM (37 %)\n"
            "  - PID 77 (chrome.exe) : ram, 1536 MB \u2014 consommateur de RAM (pression "
            "mémoire)\n");
}

}  // namespace
}  // namespace kessnar::action
