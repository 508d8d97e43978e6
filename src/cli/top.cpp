/*
 * Runs the live view: one thread alternates between measuring, drawing and waiting for keys.
 * runTop refuses a non-terminal output, builds the engine, the applier and the session, then opens
 * the screen and enters viewLoop. The session holds what is shown and reaches the system through
 * the three callbacks given to it. The loop ends when the terminal's events end or when Press
 * returns false.
 */
#include <algorithm>
#include <chrono>

#include "action/applier.hpp"
#include "base/clock.hpp"
#include "cli/cli.hpp"
#include "monitor/monitor.hpp"
#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/terminal.hpp"
#include "top/session.hpp"

namespace kessnar::cli {

namespace {

// The table's RAM rows beside the holders.
constexpr std::int64_t topRAMRows = 10;

using Clock = std::chrono::steady_clock;

void check(top::Session& session, monitor::Engine& engine) {
  models::SystemStats stats = engine.monitor.CollectSnapshot();
  // Taken before the snapshot is moved into the session on the next line.
  const std::string clock = base::TimeOfDayText(platform::ToLocal(stats.Timestamp));
  session.Update(std::move(stats),
                 engine.provider->TopProcesses(topRAMRows).value_or(std::vector<models::Process>{}),
                 clock);
}

// Checks once per interval and draws after every check, key and size change.
void viewLoop(platform::FullScreen& screen, top::Session& session, monitor::Engine& engine,
              base::Duration interval) {
  const top::Style style = top::StyleFromEnvironment();
  const auto draw = [&] {
    const platform::TerminalSize size = screen.Size();
    (void)screen.Draw(session.Frame(style, {.columns = size.columns, .rows = size.rows}));
  };
  const auto period = std::chrono::duration_cast<Clock::duration>(interval);
  Clock::time_point next = Clock::now();
  for (;;) {
    if (Clock::now() >= next) {
      check(session, engine);
      // Counted from the end of the check, so a measurement slower than the interval is still
      // followed by a full period in which keys are handled.
      next = Clock::now() + period;
      draw();
    }
    // Rounded up: with 0.4 ms left, rounding down would ask for a wait of 0 and spin until the
    // check is due. The clamp turns an overdue check into 0 and cuts a 5 s interval into waits of
    // at most 1 s.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    const platform::TerminalEvents events = screen.Wait(
        std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(1000)));
    if (events.ended) return;
    for (const platform::Key& key : events.keys) {
      if (!session.Press(key)) return;
    }
    if (!events.keys.empty() || events.resized) draw();
  }
}

}  // namespace

int runTop(const monitor::Settings& settings) {
  if (!platform::StdoutIsTerminal()) {
    (void)platform::WriteStderr(
        "Erreur: --top affiche un écran plein et demande un terminal en sortie standard\n");
    return exitUsage;
  }
  monitor::Engine engine = monitor::NewEngine(settings);
  auto applier = action::NewApplier(settings.measuring.procfs);
  // The callbacks hold references to `applier` and `settings`, so both must outlive the session.
  top::Session session({
      .refusal = [&](std::int64_t pid) { return applier->Refusal(pid); },
      .terminate = [&](std::int64_t pid) { return applier->Terminate(pid); },
      .unload =
          [&settings](const std::string& model) { return unloadModel(model, settings.inference); },
  });
  auto screen = platform::FullScreen::Open();
  if (!screen) {
    (void)platform::WriteStderr(
        std::string("Erreur: ").append(screen.error().message()).append("\n"));
    return exitError;
  }
  viewLoop(**screen, session, engine, settings.interval);
  return exitOK;
}

}  // namespace kessnar::cli
