#include <string>

#include "action/applier.hpp"
#include "platform/process.hpp"

namespace kessnar::action {

namespace {

class WindowsApplier : public Applier {
 public:
  base::Status Terminate(std::int64_t pid) override {
    platform::Command taskkill;
    taskkill.name = "taskkill";
    taskkill.args = {"/PID", std::to_string(pid), "/T"};
    taskkill.background = true;
    taskkill.mergeStderr = true;  // the failure text may come on either stream
    const platform::Completed run = platform::Run(taskkill);
    if (!run.status) {
      // The tool's text stays as it came, line ends included.
      return base::fail(
          base::Error::Wrap("échec de taskkill: ", run.status.error(), " (" + run.output + ")"));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Applier> NewApplier(const std::string& /*procfs*/) {
  return std::make_unique<WindowsApplier>();
}

}  // namespace kessnar::action
