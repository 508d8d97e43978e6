/*
 * Pins the exact block SuggestionBlock prints for two suggestions, and that an empty list gives no
 * text, not even the heading.
 */
#include "report/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kessnar::report {
namespace {

TEST(SuggestionBlockTest, Block) {
  const std::vector<models::Suggestion> list{
      {.PID = 4242,
       .Process = "blender.exe",
       .Kind = "vram",
       .MemoryMB = 2048.4,
       .Reason = "consommateur de VRAM (pression GPU)",
       .Action = "terminer"},
      {.PID = 77,
       .Process = "chrome.exe",
       .Kind = "ram",
       .MemoryMB = 1536.5,
       .Reason = "consommateur de RAM (pression mémoire)",
       .Action = "terminer"},
  };
  // 1536.5 must print as 1536, so rounding halves up would fail here. The escapes are the UTF-8
  // bytes of the dash and the accented letter.
  EXPECT_EQ(
      SuggestionBlock(list),
      "Suggestions correctives (aucune action automatique) :\n"
      "  - PID 4242 (blender.exe) : vram, 2048 MB \xE2\x80\x94 consommateur de VRAM (pression "
      "GPU)\n"
      "  - PID 77 (chrome.exe) : ram, 1536 MB \xE2\x80\x94 consommateur de RAM (pression "
      "m\xC3\xA9moire)\n");
  EXPECT_EQ(SuggestionBlock({}), "");
}

}  // namespace
}  // namespace kessnar::report
