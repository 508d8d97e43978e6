/*
 * Supplies the Linux wording of the failure given in tools mode.
 */
#include "inference/model_probe.hpp"

namespace kessnar::inference {

std::string_view UnsupportedModelsText() {
  return "détection de modèles actifs non supportée sous Linux";
}

}  // namespace kessnar::inference
