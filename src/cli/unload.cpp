#include <string>

#include "base/text.hpp"
#include "cli/cli.hpp"
#include "inference/servers.hpp"
#include "platform/console.hpp"

namespace kessnar::cli {

int runUnload(const std::string& name, const std::string& servers) {
  auto list = servers.empty() ? inference::DefaultServers() : inference::ParseServerList(servers);
  base::Status unloaded = list ? inference::UnloadNamed(*list, name) : base::fail(list.error());
  if (!unloaded) {
    (void)platform::WriteStderr("Échec: " + base::Printable(unloaded.error().message()) + "\n");
    return exitError;
  }
  (void)platform::WriteStdout("Modèle " + name + " déchargé.\n");
  return exitOK;
}

}  // namespace kessnar::cli
