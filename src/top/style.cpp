/*
 * Picks colour and glyphs for the view; an empty NO_COLOR counts as unset, and a missing TERM
 * allows colour.
 */
#include "platform/environment.hpp"
#include "platform/terminal.hpp"
#include "top/layout.hpp"

namespace kessnar::top {

Style StyleFromEnvironment() {
  const auto noColor = platform::GetEnv("NO_COLOR");
  const auto term = platform::GetEnv("TERM");
  return {.color = !(noColor && !noColor->empty()) && term != "dumb",
          .utf8 = platform::TerminalSpeaksUTF8()};
}

}  // namespace kessnar::top
