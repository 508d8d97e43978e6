#pragma once

// The live view's state between frames: the last snapshot, the selection,
// the panel shown, and an action waiting for its confirmation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "models/stats.hpp"
#include "platform/terminal.hpp"
#include "top/layout.hpp"
#include "top/rows.hpp"

namespace kessnar::top {

// What the view acts through: the applier of --apply and the unloading of --unload.
struct Actions {
  std::function<std::optional<std::string>(std::int64_t pid)> refusal;
  std::function<base::Status(std::int64_t pid)> terminate;
  std::function<base::Status(const std::string& model)> unload;
};

class Session {
 public:
  explicit Session(Actions actions);

  // A new check: the snapshot, the largest processes in RAM and the time of day.
  void Update(models::SystemStats stats, std::vector<models::Process> topRAM, std::string clock);
  // False once the view is to end.
  bool Press(platform::Key key);
  std::string Frame(Style style, Size size) const;

 private:
  struct Pending {
    bool unload = false;
    std::int64_t pid = 0;
    std::string name;
  };

  void resort();
  void move(int step);
  void askTerminate();
  void askUnload();
  void confirm(bool yes);

  Actions actions_;
  models::SystemStats stats_;
  std::vector<models::Process> topRAM_;
  std::vector<HolderRow> rows_;
  ViewState view_;
  std::int64_t selectedPID_ = 0;  // the selection follows its process across checks and sorts
  std::optional<Pending> pending_;
};

}  // namespace kessnar::top
