/*
 * Unloads a model by name from an inference server. unloadModel does the work and returns a status
 * without printing, so the live view can use it too; runUnload adds the messages and exit status.
 */
#include <string>

#include "base/text.hpp"
#include "cli/cli.hpp"
#include "inference/servers.hpp"
#include "platform/console.hpp"

namespace kessnar::cli {

base::Status unloadModel(const std::string& name, const std::string& servers) {
  auto list = servers.empty() ? inference::DefaultServers() : inference::ParseServerList(servers);
  // A server list that cannot be parsed ends here, before an unload is attempted.
  if (!list) return base::fail(list.error());
  return inference::UnloadNamed(*list, name);
}

int runUnload(const std::string& name, const std::string& servers) {
  const base::Status unloaded = unloadModel(name, servers);
  if (!unloaded) {
    (void)platform::WriteStderr("Échec: " + base::Printable(unloaded.error().message()) + "\n");
    return exitError;
  }
  (void)platform::WriteStdout("Modèle " + name + " déchargé.\n");
  return exitOK;
}

}  // namespace kessnar::cli
