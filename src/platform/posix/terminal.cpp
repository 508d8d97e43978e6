/*
 * Runs a full-screen view on the terminal and gives the terminal back on close, on suspension or
 * on a crash signal. Open saves the terminal mode, sets raw input and installs signal handlers,
 * which share the globals below with the rest of the code. Resize and end signals only set a flag
 * and write a byte to the self-pipe; Wait polls that pipe beside standard input and turns both
 * into events. The globals serve one screen, so a second must not be opened before the first is
 * destroyed.
 */
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/posix/fd.hpp"

namespace kessnar::platform {

namespace {

// What the signal handlers need, set while a full screen is open.
volatile std::sig_atomic_t resizedFlag = 0;
// Unlike resizedFlag, this is not cleared by Wait: once set, later waits keep reporting the end
// until Open resets it.
volatile std::sig_atomic_t endedFlag = 0;
int wakeFd = -1;  // the write end of the self-pipe
termios savedMode{};
// Kept so that onSuspend can set it again after SIGCONT, having put savedMode back for the shell.
termios rawMode{};

constexpr std::array endSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Only async-signal-safe calls: write and tcsetattr.
void restoreTerminal() {
  (void)::write(STDOUT_FILENO, LeaveFullScreen.data(), LeaveFullScreen.size());
  (void)::tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
}

// The byte stays in the pipe, so a signal landing just before poll still wakes it. The write end
// is non-blocking: when the pipe is full the byte is dropped, and those already there are enough.
void wake() {
  // A handler can interrupt code that is about to read errno, so it must be left as found.
  const int saved = errno;
  const char byte = 0;
  (void)::write(wakeFd, &byte, 1);
  errno = saved;
}

void onResize(int /*signal*/) {
  resizedFlag = 1;
  wake();
}

void onEnd(int /*signal*/) {
  endedFlag = 1;
  wake();
}

// Ctrl+Z: the shell gets its terminal back while the view is stopped, and
// the view takes it again, redrawn, once continued.
void onSuspend(int signal) {
  const int saved = errno;
  restoreTerminal();
  // The default action must be in place before the raise below, or the signal would run this
  // handler again instead of stopping the process. A signal is blocked while its own handler runs,
  // so the raise leaves it pending until it is unblocked.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction mine {};
  (void)::sigaction(signal, &stop, &mine);
  sigset_t pending{};
  sigemptyset(&pending);
  sigaddset(&pending, signal);
  (void)::raise(signal);
  (void)::sigprocmask(SIG_UNBLOCK, &pending, nullptr);  // stops here until SIGCONT
  (void)::sigaction(signal, &mine, nullptr);
  (void)::tcsetattr(STDIN_FILENO, TCSANOW, &rawMode);
  (void)::write(STDOUT_FILENO, EnterFullScreen.data(), EnterFullScreen.size());
  // The window may have been resized, and the frame overwritten, while the process was stopped.
  resizedFlag = 1;
  wake();
  errno = saved;
}

// The terminal is given back before the default action (core, message) runs.
void onFatal(int signal) {
  restoreTerminal();
  (void)::raise(signal);
}

struct sigaction handlerOf(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return action;
}

// Arrow keys arrive as ESC [ A or ESC O A; any other sequence is skipped
// whole so that none of its bytes reads as a key. A lone ESC is the key.
std::size_t decodeEscape(std::string_view bytes, std::vector<Key>& keys) {
  // ESC followed by another character, such as x, gives two keys: ESC here, then x on the next
  // round of decodeKeys.
  if (bytes.size() < 2 || (bytes[1] != '[' && bytes[1] != 'O')) {
    keys.push_back({.code = KeyCode::Char, .ch = U'\x1b'});
    return 1;
  }
  std::size_t end = 2;
  while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
  if (end == bytes.size()) return end;
  // Only a final byte right after the introducer counts: ESC [ A is Up, while ESC [ 1 ; 5 A stops
  // with `end` at 5 and is skipped as 6 bytes.
  if (end == 2 && bytes[end] == 'A') keys.push_back({.code = KeyCode::Up, .ch = 0});
  if (end == 2 && bytes[end] == 'B') keys.push_back({.code = KeyCode::Down, .ch = 0});
  return end + 1;
}

std::vector<Key> decodeKeys(std::string_view bytes) {
  std::vector<Key> keys;
  while (!bytes.empty()) {
    if (bytes.front() == '\x1b') {
      bytes.remove_prefix(decodeEscape(bytes, keys));
      continue;
    }
    if (bytes.front() == '\x03') {
      keys.push_back({.code = KeyCode::Interrupt, .ch = 0});
      bytes.remove_prefix(1);
      continue;
    }
    const base::utf8::Rune rune = base::utf8::Decode(bytes);
    keys.push_back({.code = KeyCode::Char, .ch = rune.value});
    bytes.remove_prefix(rune.size);
  }
  return keys;
}

}  // namespace

// Entry i of oldEnd and oldFatal belongs to entry i of endSignals and fatalSignals: Open fills
// them and the destructor reinstalls them.
struct FullScreen::State {
  posix::UniqueFd wakeRead;
  posix::UniqueFd wakeWrite;
  std::array<struct sigaction, endSignals.size()> oldEnd{};
  std::array<struct sigaction, fatalSignals.size()> oldFatal{};
  struct sigaction oldResize {};
  struct sigaction oldSuspend {};
};

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool TerminalSpeaksUTF8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const auto value = GetEnv(name);
    // The first variable that is set and not empty decides, as in locale lookup: LC_ALL=C with
    // LANG=fr_FR.UTF-8 gives false.
    if (!value || value->empty()) continue;
    const std::string lower = base::ToLower(*value);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

base::Result<std::unique_ptr<FullScreen>> FullScreen::Open() {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    return base::fail("l'entrée ou la sortie standard n'est pas un terminal");
  }
  if (::tcgetattr(STDIN_FILENO, &savedMode) != 0) {
    return base::fail("tcgetattr: " + posix::ErrnoText(errno));
  }
  std::array<int, 2> pipe{-1, -1};
  if (::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::fail("pipe: " + posix::ErrnoText(errno));
  }
  auto state = std::make_unique<State>();
  state->wakeRead = posix::UniqueFd(pipe[0]);
  state->wakeWrite = posix::UniqueFd(pipe[1]);
  // Must be set before the handlers are installed, since wake() writes to it.
  wakeFd = pipe[1];
  resizedFlag = 0;
  endedFlag = 0;

  // Keys one at a time without echo; Ctrl+C still raises SIGINT.
  rawMode = savedMode;
  rawMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  // Without IXON, Ctrl+S and Ctrl+Q arrive as keys instead of pausing output; without ICRNL, Enter
  // arrives as '\r', not '\n'.
  rawMode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  rawMode.c_cc[VMIN] = 1;
  rawMode.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &rawMode) != 0) {
    return base::fail("tcsetattr: " + posix::ErrnoText(errno));
  }
  const struct sigaction resize = handlerOf(onResize, SA_RESTART);
  ::sigaction(SIGWINCH, &resize, &state->oldResize);
  const struct sigaction suspend = handlerOf(onSuspend, SA_RESTART);
  ::sigaction(SIGTSTP, &suspend, &state->oldSuspend);
  const struct sigaction end = handlerOf(onEnd, SA_RESTART);
  for (std::size_t i = 0; i < endSignals.size(); ++i) {
    ::sigaction(endSignals[i], &end, &state->oldEnd[i]);
  }
  // SA_RESETHAND restores the default action on entry and SA_NODEFER leaves the signal unblocked,
  // so the raise in onFatal takes the default action at once.
  const struct sigaction fatal = handlerOf(onFatal, SA_RESETHAND | SA_NODEFER);
  for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
    ::sigaction(fatalSignals[i], &fatal, &state->oldFatal[i]);
  }
  (void)posix::WriteAll(STDOUT_FILENO, EnterFullScreen);
  return std::unique_ptr<FullScreen>(new FullScreen(std::move(state)));
}

FullScreen::FullScreen(std::unique_ptr<State> state) : state_(std::move(state)) {}

FullScreen::~FullScreen() {
  // Runs while the handlers are still installed, so a crash before this point still restores the
  // terminal.
  restoreTerminal();
  for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
    ::sigaction(fatalSignals[i], &state_->oldFatal[i], nullptr);
  }
  for (std::size_t i = 0; i < endSignals.size(); ++i) {
    ::sigaction(endSignals[i], &state_->oldEnd[i], nullptr);
  }
  ::sigaction(SIGWINCH, &state_->oldResize, nullptr);
  ::sigaction(SIGTSTP, &state_->oldSuspend, nullptr);
  // Cleared only after the old handlers are back, when wake() can no longer be called; state_
  // closes the pipe itself after this body.
  wakeFd = -1;
}

TerminalSize FullScreen::Size() const {
  winsize size{};
  // A terminal may report 0 columns or rows without an error; that too yields the default
  // TerminalSize.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return {};
  }
  return {.columns = size.ws_col, .rows = size.ws_row};
}

base::Status FullScreen::Draw(std::string_view frame) {
  if (auto written = posix::WriteAll(STDOUT_FILENO, frame); !written) {
    return base::fail(Error::Wrap("write /dev/stdout: ", written.error()));
  }
  return {};
}

TerminalEvents FullScreen::Wait(std::chrono::milliseconds timeout) {
  TerminalEvents events;
  std::array<pollfd, 2> fds{{{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
                             {.fd = state_->wakeRead.get(), .events = POLLIN, .revents = 0}}};
  if (::poll(fds.data(), fds.size(), static_cast<int>(timeout.count())) > 0) {
    std::array<char, 256> buffer{};
    if ((fds[1].revents & POLLIN) != 0) {
      // Emptied until read fails with EAGAIN, or the next poll would return at once for old bytes.
      // Draining before the flags are read means a signal arriving later leaves a byte for the
      // next Wait.
      while (::read(state_->wakeRead.get(), buffer.data(), buffer.size()) > 0) {
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      // At most 256 bytes are taken; further input stays queued and makes the next poll return at
      // once.
      const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (got > 0) events.keys = decodeKeys({buffer.data(), static_cast<std::size_t>(got)});
    }
    // The terminal went away: nothing more will ever be read.
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) events.ended = true;
  }
  // The flags are read even when poll timed out or was itself interrupted by the signal, so the
  // event is reported in this call.
  events.resized = resizedFlag != 0;
  resizedFlag = 0;
  events.ended = events.ended || endedFlag != 0;
  return events;
}

}  // namespace kessnar::platform
