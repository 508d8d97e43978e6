/*
 * Turns key presses into changes of the view and, after a confirmation, into calls of the actions.
 * Update and a change of sort both go through resort, which rebuilds the rows and finds the
 * selected process again by its PID. Asking for an action only stores it in `pending_`; the next
 * key goes to confirm, which runs it or drops it. Frame draws the current state and changes
 * nothing.
 */
#include "top/session.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"

namespace kessnar::top {

Session::Session(Actions actions) : actions_(std::move(actions)) {}

// A waiting question is left as it is: a new check may arrive before the answer.
void Session::Update(models::SystemStats stats, std::vector<models::Process> topRAM,
                     std::string clock) {
  stats_ = std::move(stats);
  topRAM_ = std::move(topRAM);
  view_.clock = std::move(clock);
  resort();
}

void Session::resort() {
  rows_ = HolderRows(stats_, topRAM_, view_.sort);
  const auto found = std::ranges::find(rows_, selectedPID_, &HolderRow::pid);
  if (found != rows_.end()) {
    view_.selected = static_cast<std::size_t>(found - rows_.begin());
  } else {
    // The selected process is gone, so the selection keeps its place in the list, or takes the
    // last row if the list became shorter: from index 4 to 3 when four rows remain.
    view_.selected = std::min(view_.selected, rows_.empty() ? 0 : rows_.size() - 1);
  }
  // Follows the row now selected, so that the next check tracks this process and not the one that
  // left.
  selectedPID_ = rows_.empty() ? 0 : rows_[view_.selected].pid;
}

void Session::move(int step) {
  if (rows_.empty()) return;
  const auto last = static_cast<std::ptrdiff_t>(rows_.size() - 1);
  // Computed on signed values: a step up from row 0 gives -1, clamped to 0, where an unsigned
  // index would wrap.
  view_.selected = static_cast<std::size_t>(
      std::clamp(static_cast<std::ptrdiff_t>(view_.selected) + step, std::ptrdiff_t{0}, last));
  selectedPID_ = rows_[view_.selected].pid;
}

void Session::askTerminate() {
  if (rows_.empty()) {
    view_.message = "Aucun processus choisi.";
    return;
  }
  const HolderRow& row = rows_[view_.selected];
  // A refused row is said at once: asking first would promise what will not happen.
  if (auto refused = actions_.refusal(row.pid)) {
    view_.message = std::string("Refus: ").append(*refused);
    return;
  }
  // Copies the PID and the name, so the answer applies to the process named in the question even
  // if the rows change meanwhile.
  pending_ = Pending{.unload = false, .pid = row.pid, .name = row.name};
  view_.message = std::string("Terminer le PID ") + std::to_string(row.pid) + " (" +
                  base::Printable(row.name) + ") et ses descendants ? [o/N]";
}

// The model of the chosen process when it runs one, else the first listed.
void Session::askUnload() {
  if (stats_.Models.empty()) {
    view_.message = "Aucun modèle actif.";
    return;
  }
  const models::ActiveModel* model = &stats_.Models.front();
  if (!rows_.empty()) {
    // A model whose PID is that of no selected row leaves the first one chosen.
    const auto own =
        std::ranges::find(stats_.Models, rows_[view_.selected].pid, &models::ActiveModel::PID);
    if (own != stats_.Models.end()) model = &*own;
  }
  pending_ = Pending{.unload = true, .pid = model->PID, .name = model->Name};
  view_.message =
      std::string("Décharger le modèle ").append(base::Printable(model->Name)).append(" ? [o/N]");
}

void Session::confirm(bool yes) {
  // Cleared before acting, so one question can lead to one action at most.
  const std::optional<Pending> asked = std::exchange(pending_, std::nullopt);
  if (!asked) return;
  const Pending& pending = *asked;
  if (!yes) {
    view_.message = "Rien n'a été fait.";
    return;
  }
  const std::string name = base::Printable(pending.name);
  // The action gets the name as the snapshot gave it; the escaped form is for messages only.
  const base::Status done =
      pending.unload ? actions_.unload(pending.name) : actions_.terminate(pending.pid);
  if (!done) {
    view_.message = std::string("Échec: ").append(base::Printable(done.error().message()));
  } else if (pending.unload) {
    view_.message = std::string("Modèle ").append(name).append(" déchargé.");
  } else {
    view_.message = std::string("PID ") + std::to_string(pending.pid) + " (" + name + ") terminé.";
  }
}

bool Session::Press(platform::Key key) {
  // Tested before the question, so Ctrl+C ends the view even while an answer is awaited.
  if (key.code == platform::KeyCode::Interrupt) return false;
  if (pending_) {
    // Any key but o or O counts as a no, including q, which here cancels and does not quit.
    confirm(key.code == platform::KeyCode::Char && (key.ch == U'o' || key.ch == U'O'));
    return true;
  }
  // The result of the last action stays on screen until this next key.
  view_.message.clear();
  // The arrows become k and j, so that the switch handles each movement once.
  if (key.code == platform::KeyCode::Up) key = {.code = platform::KeyCode::Char, .ch = U'k'};
  if (key.code == platform::KeyCode::Down) key = {.code = platform::KeyCode::Char, .ch = U'j'};
  switch (key.ch) {
    case U'q':
    case U'Q':
      return false;
    case U'k':
      move(-1);
      break;
    case U'j':
      move(1);
      break;
    case U's':
      view_.sort = NextSort(view_.sort);
      resort();
      break;
    case U'e':
      view_.panel = view_.panel == Panel::Explain ? Panel::Holders : Panel::Explain;
      break;
    case U'?':
      view_.panel = view_.panel == Panel::Help ? Panel::Holders : Panel::Help;
      break;
    case U'\x1b':
      view_.panel = Panel::Holders;
      break;
    case U't':
      askTerminate();
      break;
    case U'u':
      askUnload();
      break;
    default:
      break;
  }
  return true;
}

std::string Session::Frame(Style style, Size size) const {
  return top::Frame(stats_, rows_, view_, style, size);
}

}  // namespace kessnar::top
