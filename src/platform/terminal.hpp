#pragma once

// The terminal as a full screen: its alternate screen, keys one at a time,
// its size. posix/ and windows/ implement it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

// Whether standard output is a terminal (a console on Windows).
bool StdoutIsTerminal();

// Whether the terminal shows UTF-8: the locale's character set on Linux, the
// console (which is written UTF-16) on Windows.
bool TerminalSpeaksUTF8();

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

enum class KeyCode : std::uint8_t { Char, Up, Down, Interrupt };

// One key: a character, an arrow, or Ctrl+C.
struct Key {
  KeyCode code = KeyCode::Char;
  char32_t ch = 0;
};

// What happened while waiting.
struct TerminalEvents {
  std::vector<Key> keys;
  bool resized = false;
  bool ended = false;  // SIGTERM, SIGINT, a hang-up, the console closed
};

// The terminal switched to its alternate screen, keys read one at a time
// without echo; everything is put back as it was when this is dropped, and
// on the fatal signals that can be caught.
class FullScreen {
 public:
  // Fails when standard input or output is not a terminal.
  static base::Result<std::unique_ptr<FullScreen>> Open();
  FullScreen(const FullScreen&) = delete;
  FullScreen& operator=(const FullScreen&) = delete;
  ~FullScreen();

  TerminalSize Size() const;
  // One write of a whole frame.
  base::Status Draw(std::string_view frame);
  // Waits at most `timeout` for keys, a size change or an end request.
  TerminalEvents Wait(std::chrono::milliseconds timeout);

  struct State;

 private:
  explicit FullScreen(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The escape sequences that enter and leave the full screen.
inline constexpr std::string_view EnterFullScreen = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
inline constexpr std::string_view LeaveFullScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

}  // namespace kessnar::platform
