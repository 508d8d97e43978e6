/*
 * Builds the JSON tree of a snapshot, one ToJson overload per record, with nested records and
 * lists converted by calling the matching overload. Members are appended in the order they should
 * appear, and the AddUnlessEmpty overloads decide by type what counts as empty. Probe failures and
 * status reasons are not part of the snapshot's own object; AddExplanation appends them to a
 * document the caller already has.
 */
#include "report/json.hpp"

#include <utility>

#include "report/diagnostic.hpp"
#include "status/rules.hpp"

namespace kessnar::report {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

// Adds a member only when it holds something (the records' "omit when empty").
void AddUnlessEmpty(Object& object, std::string key, double value) {
  // For a plain number 0 means "nothing to tell" and the key is left out. A figure whose 0 must be
  // seen is added with emplace_back directly or held in an optional.
  if (value != 0) object.emplace_back(std::move(key), value);
}
void AddUnlessEmpty(Object& object, std::string key, std::int64_t value) {
  if (value != 0) object.emplace_back(std::move(key), value);
}
void AddUnlessEmpty(Object& object, std::string key, const std::string& value) {
  if (!value.empty()) object.emplace_back(std::move(key), value);
}
template <class T>
Array ToArray(const std::vector<T>& values) {
  Array array;
  array.reserve(values.size());
  // The element type picks the ToJson overload, so a new record type needs its overload declared
  // in the header before its lists can be converted.
  for (const T& value : values) array.push_back(ToJson(value));
  return array;
}
template <class T>
void AddUnlessEmpty(Object& object, std::string key, const std::vector<T>& values) {
  // Drops an empty list altogether. Where an empty list has a meaning of its own, the caller tests
  // an optional and calls ToArray itself, as for the VRAM holders.
  if (!values.empty()) object.emplace_back(std::move(key), ToArray(values));
}

void AddUnlessEmpty(Object& object, std::string key, const std::optional<double>& value) {
  // Presence decides here, not the value: a GPU at 0 % load still gets "utilization_pct": 0, while
  // an unknown load has no key.
  if (value) object.emplace_back(std::move(key), *value);
}
void AddUnlessEmpty(Object& object, std::string key, const std::optional<std::int64_t>& value) {
  if (value) object.emplace_back(std::move(key), *value);
}
void AddUnlessEmpty(Object& object, std::string key,
                    const std::optional<models::Container>& container) {
  if (container) object.emplace_back(std::move(key), ToJson(*container));
}

std::string Word(models::Status status) { return std::string(status::Word(status)); }

}  // namespace

Value ToJson(const models::Resource& r) {
  return Object{{"used_mb", r.UsedMB}, {"total_mb", r.TotalMB}, {"percentage", r.Percentage}};
}

// The index and the three memory figures are written even at 0. The rest depends on what was
// measured, so readers must accept missing keys.
Value ToJson(const models::GPU& g) {
  Object object{{"index", g.Index}};
  AddUnlessEmpty(object, "name", g.Name);
  object.emplace_back("used_mb", g.UsedMB);
  object.emplace_back("total_mb", g.TotalMB);
  object.emplace_back("percentage", g.Percentage);
  AddUnlessEmpty(object, "unattributed_mb", g.UnattributedMB);
  AddUnlessEmpty(object, "utilization_pct", g.UtilizationPct);
  AddUnlessEmpty(object, "memory_utilization_pct", g.MemoryUtilizationPct);
  AddUnlessEmpty(object, "power_w", g.PowerW);
  AddUnlessEmpty(object, "power_limit_w", g.PowerLimitW);
  AddUnlessEmpty(object, "energy_j", g.EnergyJ);
  AddUnlessEmpty(object, "graphics_clock_mhz", g.GraphicsClockMHz);
  AddUnlessEmpty(object, "memory_clock_mhz", g.MemoryClockMHz);
  AddUnlessEmpty(object, "fan_pct", g.FanPct);
  AddUnlessEmpty(object, "pstate", g.PState);
  // An optional list keeps two cases apart: [] when the reasons were read and there are none, no
  // key when they are unknown.
  if (g.ThrottleReasons) {
    object.emplace_back("throttle_reasons",
                        Array(g.ThrottleReasons->begin(), g.ThrottleReasons->end()));
  }
  // The "integrated" mark describes the session energy, so it is written just beside that figure,
  // and only when true.
  if (g.SessionEnergyJ) {
    object.emplace_back("session_energy_j", *g.SessionEnergyJ);
    if (g.SessionEnergyIntegrated) object.emplace_back("session_energy_integrated", true);
  }
  return object;
}

Value ToJson(const models::Process& p) {
  return Object{{"pid", p.PID},
                {"name", p.Name},
                {"vram_mb", p.VRAMMB},
                {"ram_mb", p.RAMMB},
                {"swap_mb", p.SwapMB}};
}

// The name, temperature and status are written whatever their value, while a limit of 0 stands for
// no limit and is left out.
Value ToJson(const models::TempSensor& t) {
  Object object{{"name", t.Name}};
  AddUnlessEmpty(object, "label", t.Label);
  object.emplace_back("temp_c", t.TempC);
  object.emplace_back("status", Word(t.Status));
  AddUnlessEmpty(object, "warn_c", t.WarnC);
  AddUnlessEmpty(object, "crit_c", t.CritC);
  return object;
}

Value ToJson(const models::Suggestion& s) {
  Object object{{"pid", s.PID},       {"process", s.Process},
                {"kind", s.Kind},     {"memory_mb", s.MemoryMB},
                {"reason", s.Reason}, {"action", s.Action}};
  AddUnlessEmpty(object, "container", s.Container);
  AddUnlessEmpty(object, "ns_pid", s.NSPid);
  return object;
}

Value ToJson(const models::Container& c) {
  Object object{{"id", c.ID}, {"runtime", c.Runtime}};
  AddUnlessEmpty(object, "name", c.Name);
  return object;
}

Value ToJson(const models::VRAMHolder& h) {
  Object object{{"pid", h.PID}, {"process", h.Process}, {"gpu_index", h.GPUIndex}};
  AddUnlessEmpty(object, "memory_mb", h.MemoryMB);
  AddUnlessEmpty(object, "gtt_mb", h.GTTMB);
  object.emplace_back("source", h.Source);
  AddUnlessEmpty(object, "container", h.Container);
  AddUnlessEmpty(object, "ns_pid", h.NSPid);
  // Written only when false, so a reader must take a missing "visible" as true.
  if (!h.Visible) object.emplace_back("visible", false);
  return object;
}

Value ToJson(const models::ActiveModel& m) {
  Object object{{"name", m.Name}, {"kind", m.Kind}};
  AddUnlessEmpty(object, "pid", m.PID);
  object.emplace_back("size_mb", m.SizeMB);
  object.emplace_back("vram_mb", m.VRAMMB);
  AddUnlessEmpty(object, "ram_mb", m.RAMMB);
  AddUnlessEmpty(object, "swap_mb", m.SwapMB);
  object.emplace_back("offload", m.Offload);
  object.emplace_back("offload_pct", m.OffloadPct);
  object.emplace_back("slowdown", m.Slowdown);
  AddUnlessEmpty(object, "claimed_vram_mb", m.ClaimedVRAMMB);
  // Absent unless true, unlike "offload", which is written in both cases.
  if (m.ClaimMismatch) object.emplace_back("claim_mismatch", true);
  AddUnlessEmpty(object, "kv_cache_pct", m.KVCachePct);
  AddUnlessEmpty(object, "requests_running", m.RequestsRunning);
  return object;
}

// Returns an Object rather than a Value, so the caller can go on appending members, as
// AddExplanation does.
Object ToJson(const models::SystemStats& s) {
  Object object{{"timestamp", base::Rfc3339Utc(s.Timestamp)},
                {"status", Word(s.Status)},
                {"memory", ToJson(s.Memory)},
                {"video_memory", ToJson(s.VideoMemory)},
                {"cpu", ToJson(s.CPU)}};
  // Swap is optional in the snapshot, whereas memory, VRAM and CPU have their keys even when their
  // figures are 0.
  if (s.Swap) object.emplace_back("swap", ToJson(*s.Swap));
  AddUnlessEmpty(object, "gpus", s.GPUs);
  AddUnlessEmpty(object, "suggestions", s.Suggestions);
  AddUnlessEmpty(object, "active_models", s.Models);
  AddUnlessEmpty(object, "temps", s.Temps);
  // A list that was read but is empty gives "vram_holders": [], and an absent one gives no key.
  // AddUnlessEmpty would merge the two cases.
  if (s.Holders) object.emplace_back("vram_holders", ToArray(*s.Holders));
  return object;
}

// Adds both arrays even when there was no failure, so "diagnostics" may be []. "status_reasons"
// has at least one entry, because StatusReasons supplies a fallback.
void AddExplanation(Object& document, const models::SystemStats& stats) {
  Array diagnostics;
  for (const models::ProbeOutcome& outcome : stats.Probes) {
    for (const models::SourceFailure& failure : outcome.Failures) {
      diagnostics.push_back(
          Object{{"probe", outcome.Probe}, {"source", failure.Source}, {"error", failure.Error}});
    }
  }
  Array reasons;
  // The loop keeps the returned vector alive until it ends, so its strings can be moved out
  // instead of copied.
  for (std::string& reason : StatusReasons(stats)) reasons.emplace_back(std::move(reason));
  document.emplace_back("diagnostics", std::move(diagnostics));
  document.emplace_back("status_reasons", std::move(reasons));
}

}  // namespace kessnar::report
