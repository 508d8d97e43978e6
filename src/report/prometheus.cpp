/*
 * Renders one snapshot of the machine as Prometheus text and keeps a file on disk up to date with
 * it. PrometheusText passes a single Exposition through one writer per subject; each writer opens
 * a family with Family and then adds its lines with Sample, which repeats the name of the family
 * opened last. Figures that were not measured leave out the family header as well as the samples.
 * TextfileWriter joins the rendering to WriteTextfile in one callback and remembers the last error
 * between calls.
 */
#include "report/prometheus.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "base/utf8.hpp"
#include "models/stats.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "report/labels.hpp"

namespace kessnar::report {

namespace {

// Both members only borrow their text, so the strings behind them must live until Sample returns.
// Temporaries built inside the call, such as std::to_string(gpu.Index), do: they last to the end
// of the full expression.
struct Label {
  std::string_view name;
  std::string_view value;
};

// The shortest text that reads back as the same real; the format's own words
// for the values that have no digits.
std::string Number(double value) {
  // NaN and the infinities are settled first because to_chars would write them as "nan" and "inf",
  // not in the format's spelling.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double takes at most 24 characters (-2.2250738585072014e-308), so 32
  // are enough and the error code needs no look. to_chars writes no terminating zero; result.ptr
  // marks the end. 0.5 gives "0.5" and 1000000 gives "1e+06", whichever notation is shorter.
  char buffer[32];
  const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
  return std::string(buffer, result.ptr);
}

// Label values are UTF-8 with the backslash, the quote and the line feed
// escaped; a byte that is not UTF-8 becomes U+FFFD, which scrapers accept.
void AppendLabelValue(std::string& out, std::string_view value) {
  while (!value.empty()) {
    const base::utf8::Rune rune = base::utf8::Decode(value);
    if (rune.value == '\\') {
      out += "\\\\";
    } else if (rune.value == '"') {
      out += "\\\"";
    } else if (rune.value == '\n') {
      // A raw line feed would end the sample's line in the middle of the value.
      out += "\\n";
    } else if (rune.value == base::utf8::RuneError && rune.size == 1) {
      // The size tells a failed decode from a genuine U+FFFD in the input: the genuine one is
      // three bytes long and is copied by the last branch.
      base::utf8::Append(out, base::utf8::RuneError);
    } else {
      out.append(value.substr(0, rune.size));
    }
    // Dropping the decoded bytes is what ends the loop, so the size must be at least 1; the loop
    // condition keeps Decode from being given an empty view.
    value.remove_prefix(rune.size);
  }
}

// Builds the text by appending only, so the order of calls is the order of the output. Samples of
// one family must follow each other in the format: finish a family before opening the next.
class Exposition {
 public:
  // The help text goes in as it stands, without escaping, so it must hold no line feed or
  // backslash.
  void Family(std::string_view name, std::string_view help, std::string_view type = "gauge") {
    name_ = name;
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }

  // An empty label value means the same as no label: it is left out.
  void Sample(double value, std::initializer_list<Label> labels = {}) {
    text_.append(name_);
    // The separator has two jobs: it is '{' until a label is kept and ',' from then on, so after
    // the loop it also tells whether a brace was opened. With gpu "0" and an empty name the line
    // gets {gpu="0"}; with no label kept it gets no braces at all.
    char separator = '{';
    for (const Label& label : labels) {
      if (label.value.empty()) continue;
      text_.push_back(separator);
      text_.append(label.name).append("=\"");
      AppendLabelValue(text_, label.value);
      text_.push_back('"');
      separator = ',';
    }
    if (separator == ',') text_.push_back('}');
    text_.append(" ").append(Number(value)).append("\n");
  }

  // Moves the text out instead of copying it, so this is the last call made on the object.
  std::string Take() { return std::move(text_); }

 private:
  std::string name_;
  std::string text_;
};

// A total above 0 marks a resource as measured, for the CPU too, where only the percentage is then
// used. A NaN total fails the comparison and counts as not measured.
bool Measured(const models::Resource& r) { return r.TotalMB > 0; }

void Memory(Exposition& out, const models::SystemStats& stats) {
  if (Measured(stats.Memory)) {
    out.Family("kessnar_memory_used_bytes", "Mémoire vive utilisée, en octets.");
    out.Sample(stats.Memory.UsedMB * models::bytesPerMB);
    out.Family("kessnar_memory_total_bytes", "Mémoire vive totale, en octets.");
    out.Sample(stats.Memory.TotalMB * models::bytesPerMB);
  }
  // Swap may be absent altogether, so its presence is tested before it is dereferenced.
  if (stats.Swap && Measured(*stats.Swap)) {
    out.Family("kessnar_swap_used_bytes", "Swap utilisé, en octets.");
    out.Sample(stats.Swap->UsedMB * models::bytesPerMB);
    out.Family("kessnar_swap_total_bytes", "Swap total, en octets.");
    out.Sample(stats.Swap->TotalMB * models::bytesPerMB);
  }
  if (Measured(stats.CPU)) {
    out.Family("kessnar_cpu_utilization_ratio", "Charge CPU de toute la machine, de 0 à 1.");
    // Percentages run to 100 and the family is a ratio: 42.5 becomes 0.425.
    out.Sample(stats.CPU.Percentage / 100);
  }
}

// Writes one whole family, with a sample for each GPU; `figure` picks the value out of a GPU.
// Callers walk the GPUs once per family rather than writing all figures GPU by GPU, since a
// family's samples must stay together.
template <class Figure>
void GPUFamily(Exposition& out, const std::vector<models::GPU>& gpus, std::string_view name,
               std::string_view help, Figure figure) {
  out.Family(name, help);
  for (const models::GPU& gpu : gpus) {
    // The index keeps two cards of the same model apart; the name alone would give them the same
    // series.
    out.Sample(figure(gpu), {{"gpu", std::to_string(gpu.Index)}, {"name", gpu.Name}});
  }
}

// The record holds the memory of each GPU, not its compute load: the ratio
// is named for what it measures.
void GPUs(Exposition& out, const std::vector<models::GPU>& gpus) {
  // Without this, each family would be announced with no sample under it.
  if (gpus.empty()) return;
  GPUFamily(out, gpus, "kessnar_gpu_memory_used_bytes", "VRAM utilisée par GPU, en octets.",
            [](const models::GPU& gpu) { return gpu.UsedMB * models::bytesPerMB; });
  GPUFamily(out, gpus, "kessnar_gpu_memory_total_bytes", "VRAM totale par GPU, en octets.",
            [](const models::GPU& gpu) { return gpu.TotalMB * models::bytesPerMB; });
  GPUFamily(out, gpus, "kessnar_gpu_memory_used_ratio", "Part de la VRAM utilisée, de 0 à 1.",
            [](const models::GPU& gpu) { return gpu.Percentage / 100; });
}

// A family of one figure per GPU that has it; none when no GPU does.
template <class Figure>
void OptionalGPUFamily(Exposition& out, const std::vector<models::GPU>& gpus, std::string_view name,
                       std::string_view help, Figure figure, std::string_view type = "gauge") {
  // The header waits for the first GPU that has the figure. If GPU 0 lacks it and GPU 1 has it,
  // the header is written at GPU 1 and GPU 0 has no sample, rather than a false 0.
  bool any = false;
  for (const models::GPU& gpu : gpus) {
    const std::optional<double> value = figure(gpu);
    if (!value) continue;
    if (!any) out.Family(name, help, type);
    any = true;
    out.Sample(*value, {{"gpu", std::to_string(gpu.Index)}, {"name", gpu.Name}});
  }
}

// Scales a figure that may be absent and keeps the absence, so OptionalGPUFamily can still skip
// it: 50 times 0.01 gives 0.5, nothing gives nothing.
std::optional<double> Times(const std::optional<double>& value, double factor) {
  if (!value) return std::nullopt;
  return *value * factor;
}

// Clocks are read in MHz and exposed in the base unit: 1500 MHz becomes 1.5e9.
constexpr double hertzPerMHz = 1e6;
// The reasons that get a series, spelled exactly as they must appear in ThrottleReasons. A reason
// missing from this list is not exposed.
constexpr std::string_view throttleWords[] = {"power_cap",  "thermal",        "hw_slowdown",
                                              "sw_thermal", "hw_power_brake", "sync_boost",
                                              "idle",       "app_clocks",     "display_clocks"};

// Load, power, energy, clocks, fan and what holds the clocks back.
void GPUActivity(Exposition& out, const std::vector<models::GPU>& gpus) {
  OptionalGPUFamily(out, gpus, "kessnar_gpu_utilization_ratio", "Occupation du GPU, de 0 à 1.",
                    [](const models::GPU& g) { return Times(g.UtilizationPct, 0.01); });
  OptionalGPUFamily(out, gpus, "kessnar_gpu_power_watts",
                    "Puissance consommée par le GPU, en watts.",
                    [](const models::GPU& g) { return g.PowerW; });
  OptionalGPUFamily(out, gpus, "kessnar_gpu_power_limit_watts",
                    "Limite de puissance appliquée au GPU, en watts.",
                    [](const models::GPU& g) { return g.PowerLimitW; });
  // The loop's own total never goes back; a query has the driver's counter.
  OptionalGPUFamily(
      out, gpus, "kessnar_gpu_energy_joules_total", "Énergie consommée par le GPU, en joules.",
      [](const models::GPU& g) { return g.SessionEnergyJ ? g.SessionEnergyJ : g.EnergyJ; },
      "counter");
  // Both clocks share one family and differ by the clock label, which OptionalGPUFamily cannot
  // express, so the late header is done by hand here. The flag spans both loops: a first GPU with
  // only a memory clock still opens the family just once.
  bool any = false;
  for (const models::GPU& gpu : gpus) {
    for (const auto& [clock, mhz] :
         {std::pair{"graphics", gpu.GraphicsClockMHz}, std::pair{"memory", gpu.MemoryClockMHz}}) {
      if (!mhz) continue;
      if (!any) out.Family("kessnar_gpu_clock_hertz", "Fréquence d'une horloge du GPU, en hertz.");
      any = true;
      out.Sample(*mhz * hertzPerMHz,
                 {{"gpu", std::to_string(gpu.Index)}, {"name", gpu.Name}, {"clock", clock}});
    }
  }
  OptionalGPUFamily(out, gpus, "kessnar_gpu_fan_ratio", "Vitesse du ventilateur du GPU, de 0 à 1.",
                    [](const models::GPU& g) { return Times(g.FanPct, 0.01); });
  // Starts again for the next family; left true by the clocks, it would suppress the throttle
  // header.
  any = false;
  for (const models::GPU& gpu : gpus) {
    // An absent list means the reasons are unknown and gives no sample. An empty list is an
    // answer: it gives a 0 for each of the nine words.
    if (!gpu.ThrottleReasons) continue;
    if (!any) {
      out.Family("kessnar_gpu_throttle", "1 si cette raison retient les horloges du GPU, sinon 0.");
    }
    any = true;
    for (const std::string_view reason : throttleWords) {
      // Every word gets a sample, 1 or 0, so a series drops to 0 when its reason ends instead of
      // vanishing.
      const bool active =
          std::ranges::find(*gpu.ThrottleReasons, reason) != gpu.ThrottleReasons->end();
      out.Sample(active ? 1 : 0, {{"gpu", std::to_string(gpu.Index)},
                                  {"name", gpu.Name},
                                  {"reason", std::string(reason)}});
    }
  }
}

// Each holder whose memory is known, named only when it is a process of
// this machine's view; then what no holder accounts for.
void Holders(Exposition& out, const models::SystemStats& stats) {
  // Without a list of holders nothing can be called unattributed either, so this leaves out both
  // families.
  if (!stats.Holders) return;
  bool any = false;
  for (const models::VRAMHolder& holder : *stats.Holders) {
    if (!holder.MemoryMB) continue;
    if (!any) {
      out.Family("kessnar_gpu_process_memory_bytes",
                 "VRAM tenue par un processus sur un GPU, en octets.");
      any = true;
    }
    // Empty when the holder has no container, and Sample then leaves the label out.
    const std::string container = holder.Container ? holder.Container->ID : std::string();
    out.Sample(*holder.MemoryMB * models::bytesPerMB, {{"gpu", std::to_string(holder.GPUIndex)},
                                                       {"pid", std::to_string(holder.PID)},
                                                       {"process", holder.Process},
                                                       {"container", container}});
  }
  // The second family needs its own header, hence the reset.
  any = false;
  for (const models::GPU& gpu : stats.GPUs) {
    // Tests presence, not value: a known 0 still gets its sample.
    if (!gpu.UnattributedMB) continue;
    if (!any) {
      out.Family("kessnar_gpu_unattributed_memory_bytes",
                 "VRAM utilisée qu'aucun processus listé ne tient, en octets.");
      any = true;
    }
    out.Sample(*gpu.UnattributedMB * models::bytesPerMB, {{"gpu", std::to_string(gpu.Index)}});
  }
}

// The n-th sample of a repeated series (from the second on) gets an index
// label, so every series stays distinct whatever the names hold.
std::string RepeatIndex(int occurrence) {
  // The first occurrence gets an empty text, which Sample drops: three equal series come out with
  // no index, then "2", then "3".
  return occurrence > 1 ? std::to_string(occurrence) : std::string();
}

void Temperatures(Exposition& out, const std::vector<models::TempSensor>& temps) {
  if (temps.empty()) return;
  std::vector<std::string> keys;
  keys.reserve(temps.size());
  // The line feed between the two parts keeps different pairs apart: "a" with "bc" and "ab" with
  // "c" would otherwise make the same key.
  for (const models::TempSensor& sensor : temps) keys.push_back(sensor.Name + '\n' + sensor.Label);
  // Runs parallel to temps: entry i belongs to sensor i.
  const std::vector<int> occurrence = Occurrences(keys);
  out.Family("kessnar_temperature_celsius", "Température d'un capteur, en degrés Celsius.");
  for (std::size_t i = 0; i < temps.size(); ++i) {
    const std::string index = RepeatIndex(occurrence[i]);
    out.Sample(temps[i].TempC,
               {{"sensor", temps[i].Name}, {"label", temps[i].Label}, {"index", index}});
  }
}

void Models(Exposition& out, const std::vector<models::ActiveModel>& active) {
  if (active.empty()) return;
  std::vector<std::string> names;
  names.reserve(active.size());
  // Only the name counts as the key, not the kind or the PID, so a repeated name has the same
  // index in all three families below.
  for (const models::ActiveModel& model : active) names.push_back(model.Name);
  const std::vector<int> occurrence = Occurrences(names);
  out.Family("kessnar_model_offload_ratio", "Part d'un modèle chargé hors de la VRAM, de 0 à 1.");
  for (std::size_t i = 0; i < active.size(); ++i) {
    const std::string index = RepeatIndex(occurrence[i]);
    out.Sample(active[i].OffloadPct / 100, {{"model", active[i].Name}, {"index", index}});
  }
  // Kept for the whole function because the labels only borrow their text. A PID of 0 or less
  // becomes an empty string, which leaves the label out.
  std::vector<std::string> pids;
  pids.reserve(active.size());
  for (const models::ActiveModel& model : active) {
    pids.push_back(model.PID > 0 ? std::to_string(model.PID) : std::string());
  }
  // The same labels for both families; the index keeps repeated names apart.
  const auto sample = [&](std::size_t i, double value) {
    const std::string index = RepeatIndex(occurrence[i]);
    out.Sample(
        value,
        {{"model", active[i].Name}, {"kind", active[i].Kind}, {"pid", pids[i]}, {"index", index}});
  };
  out.Family("kessnar_model_memory_bytes",
             "VRAM d'un modèle chargé : le chiffre du pilote pour son processus, sinon celui "
             "du serveur, en octets.");
  for (std::size_t i = 0; i < active.size(); ++i) {
    sample(i, active[i].VRAMMB * models::bytesPerMB);
  }
  // Avoids a header without samples. It returns from the function, so a family added after this
  // point would be lost whenever no model has a KV cache figure.
  if (std::ranges::none_of(active,
                           [](const models::ActiveModel& m) { return m.KVCachePct.has_value(); })) {
    return;
  }
  out.Family("kessnar_model_kv_cache_ratio", "Part du cache KV d'un modèle utilisée, de 0 à 1.");
  for (std::size_t i = 0; i < active.size(); ++i) {
    const std::optional<double>& kvCache = active[i].KVCachePct;
    // Skipped models do not shift the others: i is still the position in `active`, so pid and
    // index match those of the memory family.
    if (kvCache) sample(i, *kvCache / 100);
  }
}

// A failed probe is written as 0 and not left out, so a failure can be told from a probe that was
// not called.
void Probes(Exposition& out, const std::vector<models::ProbeOutcome>& probes) {
  if (probes.empty()) return;
  out.Family("kessnar_probe_success", "1 si la mesure a répondu, 0 si elle a échoué.");
  for (const models::ProbeOutcome& probe : probes) {
    out.Sample(probe.OK ? 1 : 0, {{"probe", probe.Probe}});
  }
}

}  // namespace

// The status and the build info are written whatever the snapshot holds, so even an empty one
// gives some samples.
std::string PrometheusText(const models::SystemStats& stats, std::string_view version) {
  Exposition out;
  Memory(out, stats);
  GPUs(out, stats.GPUs);
  GPUActivity(out, stats.GPUs);
  Holders(out, stats);
  Temperatures(out, stats.Temps);
  Models(out, stats.Models);
  out.Family("kessnar_status", "Statut de la machine: 0 OK, 1 WARNING, 2 CRITICAL.");
  // The enum's own number is the sample, so its values must stay in step with the help text: OK 0,
  // WARNING 1, CRITICAL 2.
  out.Sample(static_cast<int>(stats.Status));
  Probes(out, stats.Probes);
  out.Family("kessnar_build_info", "Version de kessnar-cli, toujours 1.");
  // The value carries nothing; the version is in the label.
  out.Sample(1, {{"version", version}});
  return out.Take();
}

base::Status WriteTextfile(const std::string& path, std::string_view text) {
  // Builds the pair of errors for one path. It is called for the target and for the temporary
  // file, so the message says which of them was refused.
  const auto refusals = [](const std::string& subject, const std::string& entry) {
    return platform::Refusals{
        .link = base::Error("refus: " + subject + " est un lien symbolique (" + entry + ")"),
        .notRegular =
            base::Error("refus: " + subject + " n'est pas un fichier ordinaire (" + entry + ")")};
  };
  // Same folder as the target, so the final rename stays within one file system.
  const std::string temporary = path + ".tmp";
  return platform::ReplaceFileNoFollow(
      {.path = path,
       .refusals = refusals("textfile", path),
       .temporary = temporary,
       .temporaryRefusals = refusals("textfile temporaire", temporary),
       .readers = platform::Readers::Everyone},
      text);
}

std::function<void(const models::SystemStats&)> TextfileWriter(const std::string& path) {
  // Held by shared pointer for two reasons: copies of the returned std::function share one memory
  // of the last error, and the lambda, whose captures are const, can still change the text.
  auto lastError = std::make_shared<std::string>();
  return [path, lastError](const models::SystemStats& stats) {
    auto written = WriteTextfile(path, PrometheusText(stats, KESSNAR_VERSION));
    if (written) {
      // Forgetting the error lets the same one be told again after a recovery: failure A, A,
      // success, A prints A twice in all.
      lastError->clear();
      return;
    }
    // Only an exact repeat of the last message is silent; a different error is printed at once and
    // becomes the one compared with.
    if (written.error().message() == *lastError) return;
    *lastError = written.error().message();
    (void)platform::WriteStderr("Erreur textfile: " + *lastError + "\n");
  };
}

}  // namespace kessnar::report
