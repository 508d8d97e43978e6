#include <string>

#include "base/text.hpp"
#include "cli/cli.hpp"
#include "inference/ollama.hpp"
#include "platform/console.hpp"

namespace kessnar::cli {

int runUnload(const std::string& name) {
  if (auto unloaded = inference::UnloadOllamaModel(name); !unloaded) {
    (void)platform::WriteStderr("Échec: " + base::Printable(unloaded.error().message()) + "\n");
    return exitError;
  }
  (void)platform::WriteStdout("Modèle " + name + " déchargé.\n");
  return exitOK;
}

}  // namespace kessnar::cli
