#pragma once

// What explains a snapshot: the sources that failed, the active models and
// what set the status.

#include <string>
#include <vector>

#include "models/stats.hpp"

namespace kessnar::report {

// "Diagnostic :" and its lines: each failed source ("  GPU (nvidia-smi) :
// cause"), each active model, then what set the status.
std::string DiagnosticBlock(const models::SystemStats& stats);
// The lines of the failed sources alone.
std::string FailureLines(const models::SystemStats& stats);
// "97 % occupé, 412/450 W, 2520/10501 MHz, ventilateur 68 %, P2 — limité par :
// puissance"; empty when the source tells none of it.
std::string ActivityText(const models::GPU& gpu);
// "  Modèle llama3:8b (ollama) : 5.1 Go, 37 % hors VRAM"
std::string ModelLine(const models::ActiveModel& model);

// What set the status of a snapshot, one French text per figure at the
// snapshot's level ("Statut CRITICAL : VRAM 91.6 % (seuil 85)"), then each
// sensor above its own threshold, which the overall status does not take in.
std::vector<std::string> StatusReasons(const models::SystemStats& stats);

}  // namespace kessnar::report
