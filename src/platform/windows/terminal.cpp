/*
 * Puts the console into full-screen mode for the life of one object and turns its input records
 * into keys, a resize mark and an end mark. Open saves both console modes before changing them,
 * then installs the control handler and the crash filter; the destructor undoes all of this. The
 * two callbacks receive no object pointer, so they work through the globals below, which hold the
 * values of the latest Open. Wait reads one batch of input per call and also reports the flag that
 * the control handler sets.
 */
#include "platform/terminal.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/console.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

// Written on the thread the system starts for a control event and read by Wait on the caller's
// thread, hence atomic.
std::atomic<bool> endedFlag{false};
HANDLE outputHandle = nullptr;  // what the crash filter restores
DWORD savedOutputMode = 0;

// Ctrl+Break, the console closed, the session ending: the loop ends and the
// console is given back. (Ctrl+C arrives as a key: input is not processed.)
BOOL WINAPI onControl(DWORD /*event*/) {
  endedFlag = true;
  // For Ctrl+Break, TRUE keeps the default handler from ending the process, so the loop can leave
  // by itself.
  return TRUE;
}

// A crash that reaches the filter still gives the console its mode back.
LONG WINAPI onCrash(EXCEPTION_POINTERS* /*exception*/) {
  DWORD written = 0;
  ::WriteConsoleA(outputHandle, LeaveFullScreen.data(), static_cast<DWORD>(LeaveFullScreen.size()),
                  &written, nullptr);
  ::SetConsoleMode(outputHandle, savedOutputMode);
  // The system's usual crash handling still follows.
  return EXCEPTION_CONTINUE_SEARCH;
}

void addKey(const KEY_EVENT_RECORD& record, std::vector<Key>& keys) {
  // A press sends a second record on release; without this test it would count twice.
  if (!record.bKeyDown) return;
  // A held key may come as one record with a repeat count: 3 gives three keys, and 0 still gives
  // one.
  for (WORD i = 0; i < std::max<WORD>(record.wRepeatCount, 1); ++i) {
    if (record.wVirtualKeyCode == VK_UP) {
      keys.push_back({.code = KeyCode::Up, .ch = 0});
    } else if (record.wVirtualKeyCode == VK_DOWN) {
      keys.push_back({.code = KeyCode::Down, .ch = 0});
    } else if (record.uChar.UnicodeChar == 3) {
      // With processed input off, Ctrl+C arrives as character 3.
      keys.push_back({.code = KeyCode::Interrupt, .ch = 0});
    } else if (record.uChar.UnicodeChar != 0) {
      keys.push_back({.code = KeyCode::Char, .ch = record.uChar.UnicodeChar});
    }
  }
}

}  // namespace

struct FullScreen::State {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  DWORD inputMode = 0;
  DWORD outputMode = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER oldFilter = nullptr;
};

bool StdoutIsTerminal() {
  DWORD mode = 0;
  // The call fails for a file or a pipe, so redirected output gives false.
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool TerminalSpeaksUTF8() { return true; }

base::Result<std::unique_ptr<FullScreen>> FullScreen::Open() {
  auto state = std::make_unique<State>();
  state->input = ::GetStdHandle(STD_INPUT_HANDLE);
  state->output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  // Both modes are read before either is changed, so failing here leaves the console as it was.
  if (!::GetConsoleMode(state->input, &state->inputMode) ||
      !::GetConsoleMode(state->output, &state->outputMode)) {
    return base::fail("l'entrée ou la sortie standard n'est pas une console");
  }
  // Last step that can make Open fail. It comes before the handler and the filter are installed,
  // so an error return has neither to remove.
  if (!::SetConsoleMode(state->output, state->outputMode | ENABLE_PROCESSED_OUTPUT |
                                           ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return base::fail(windows::LastError("séquences VT refusées par la console"));
  }
  // Keys one at a time, Ctrl+C among them, and the buffer's size changes.
  ::SetConsoleMode(state->input, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  // Cleared before the handler is registered: an end left from an earlier full screen is
  // forgotten, and a new one cannot be wiped out.
  endedFlag = false;
  ::SetConsoleCtrlHandler(onControl, TRUE);
  // The crash filter reads these two, so they are set before it is installed.
  outputHandle = state->output;
  savedOutputMode = state->outputMode;
  state->oldFilter = ::SetUnhandledExceptionFilter(onCrash);
  (void)WriteStdout(EnterFullScreen);
  return std::unique_ptr<FullScreen>(new FullScreen(std::move(state)));
}

FullScreen::FullScreen(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The leave sequence goes out first, while the console still interprets VT sequences; after the
// old output mode is back it could show up as text.
FullScreen::~FullScreen() {
  (void)WriteStdout(LeaveFullScreen);
  ::SetUnhandledExceptionFilter(state_->oldFilter);
  ::SetConsoleCtrlHandler(onControl, FALSE);
  ::SetConsoleMode(state_->input, state_->inputMode);
  ::SetConsoleMode(state_->output, state_->outputMode);
}

TerminalSize FullScreen::Size() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(state_->output, &info)) return {};
  // The window is the visible part of the buffer and its edges are inclusive: Left 0 and Right 119
  // make 120 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns <= 0 || rows <= 0) return {};
  return {.columns = columns, .rows = rows};
}

base::Status FullScreen::Draw(std::string_view frame) { return WriteStdout(frame); }

TerminalEvents FullScreen::Wait(std::chrono::milliseconds timeout) {
  TerminalEvents events;
  if (::WaitForSingleObject(state_->input, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
    // At most 32 records are taken per call. The rest stay queued and keep the handle signalled,
    // so the next Wait returns at once.
    std::array<INPUT_RECORD, 32> records{};
    DWORD count = 0;
    DWORD pending = 0;
    // ReadConsoleInputW blocks on an empty queue, which would overrun the timeout; hence the count
    // first.
    if (::GetNumberOfConsoleInputEvents(state_->input, &pending) && pending > 0 &&
        ::ReadConsoleInputW(state_->input, records.data(), static_cast<DWORD>(records.size()),
                            &count)) {
      for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType == KEY_EVENT) addKey(records[i].Event.KeyEvent, events.keys);
        if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) events.resized = true;
      }
    }
  }
  // Read on a timeout too. The handler does not wake the wait, so an end can go unnoticed until
  // input arrives or the timeout runs out.
  events.ended = endedFlag;
  return events;
}

}  // namespace kessnar::platform
