#pragma once

// The live view's frame: a pure function of the snapshot, the view's state
// and the terminal's size, giving the escape sequences written in one go.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/stats.hpp"
#include "top/rows.hpp"

namespace kessnar::top {

struct Style {
  bool color = true;  // off with NO_COLOR or TERM=dumb
  bool utf8 = true;   // block bars; ASCII otherwise
};

// From the environment: NO_COLOR, TERM and the terminal's character set.
Style StyleFromEnvironment();

enum class Panel : std::uint8_t { Holders, Explain, Help };

struct ViewState {
  Panel panel = Panel::Holders;
  SortKey sort = SortKey::VRAM;
  std::size_t selected = 0;  // index into the rows
  std::string clock{};       // "HH:MM:SS" of the snapshot
  std::string message{};     // the bottom line: a question or what the last action did
};

// The smallest size the view is laid out for; a smaller terminal is asked to grow.
inline constexpr int minColumns = 80;
inline constexpr int minRows = 24;

struct Size {
  int columns = minColumns;
  int rows = minRows;
};

std::string Frame(const models::SystemStats& stats, const std::vector<HolderRow>& rows,
                  const ViewState& view, Style style, Size size);

}  // namespace kessnar::top
