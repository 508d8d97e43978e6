/*
 * Turns the snapshot records into JSON values and maps probe keys and statuses to labels and
 * ranks. ToJson of SystemStats is the root and calls the overloads of the nested records, while
 * AddUnlessEmpty leaves out members that hold nothing. Members are appended one by one, so the
 * order of the statements is the order of the members in the object.
 */
#include "models/stats.hpp"

#include <utility>

namespace kessnar::models {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

// Adds a member only when it holds something (the records' "omit when empty").
void AddUnlessEmpty(Object& object, std::string key, double value) {
  // Only an exact zero is left out; a negative figure is still written.
  if (value != 0) object.emplace_back(std::move(key), value);
}
// Separate from the double overload so that a PID is stored as an integer.
void AddUnlessEmpty(Object& object, std::string key, std::int64_t value) {
  if (value != 0) object.emplace_back(std::move(key), value);
}
void AddUnlessEmpty(Object& object, std::string key, const std::string& value) {
  if (!value.empty()) object.emplace_back(std::move(key), value);
}
// The element type needs a ToJson overload in its own namespace, where the call finds it. An empty
// list gives no member at all, not an empty array.
template <class T>
void AddUnlessEmpty(Object& object, std::string key, const std::vector<T>& values) {
  if (values.empty()) return;
  Array array;
  array.reserve(values.size());
  for (const T& value : values) array.push_back(ToJson(value));
  object.emplace_back(std::move(key), std::move(array));
}

}  // namespace

std::string_view ProbeLabel(std::string_view key) {
  if (key == ProbeRAM) return "RAM";
  if (key == ProbeGPU) return "GPU";
  if (key == ProbeCPU) return "CPU";
  if (key == ProbeSwap) return "Swap";
  if (key == ProbeModels) return "Modèles";
  if (key == ProbeTemps) return "Températures";
  if (key == ProbeVRAMProcesses) return "Processus VRAM";
  if (key == ProbeProcesses) return "Processus";
  // A key without a label, such as "vram_holders", is returned as it came; the view then points to
  // the caller's text, which must stay alive.
  return key;
}

int StatusRank(std::string_view status) {
  if (status == StatusCritical) return 2;
  if (status == StatusWarning) return 1;
  // Any other text ranks lowest, an unknown status included.
  return 0;
}

Value ToJson(const Resource& r) {
  return Object{{"used_mb", r.UsedMB}, {"total_mb", r.TotalMB}, {"percentage", r.Percentage}};
}

Value ToJson(const GPU& g) {
  Object object{{"index", g.Index}};
  AddUnlessEmpty(object, "name", g.Name);
  object.emplace_back("used_mb", g.UsedMB);
  object.emplace_back("total_mb", g.TotalMB);
  object.emplace_back("percentage", g.Percentage);
  return object;
}

// A figure of -1, not measured, goes out unchanged, so readers must not add it up as memory.
Value ToJson(const Process& p) {
  return Object{{"pid", p.PID},
                {"name", p.Name},
                {"vram_mb", p.VRAMMB},
                {"ram_mb", p.RAMMB},
                {"swap_mb", p.SwapMB}};
}

Value ToJson(const TempSensor& t) {
  Object object{{"name", t.Name}};
  AddUnlessEmpty(object, "label", t.Label);
  object.emplace_back("temp_c", t.TempC);
  object.emplace_back("status", t.Status);
  // A threshold of 0 counts as not given and is omitted, whereas temp_c is written even at 0.
  AddUnlessEmpty(object, "warn_c", t.WarnC);
  AddUnlessEmpty(object, "crit_c", t.CritC);
  return object;
}

Value ToJson(const Suggestion& s) {
  return Object{{"pid", s.PID},       {"process", s.Process},
                {"kind", s.Kind},     {"memory_mb", s.MemoryMB},
                {"reason", s.Reason}, {"action", s.Action}};
}

Value ToJson(const ActiveModel& m) {
  Object object{{"name", m.Name}, {"kind", m.Kind}};
  // PID 0 means no process is known and is omitted, unlike in a suggestion, which always carries
  // its pid.
  AddUnlessEmpty(object, "pid", m.PID);
  object.emplace_back("size_mb", m.SizeMB);
  object.emplace_back("vram_mb", m.VRAMMB);
  AddUnlessEmpty(object, "ram_mb", m.RAMMB);
  AddUnlessEmpty(object, "swap_mb", m.SwapMB);
  object.emplace_back("offload", m.Offload);
  object.emplace_back("offload_pct", m.OffloadPct);
  object.emplace_back("slowdown", m.Slowdown);
  return object;
}

Value ToJson(const SystemStats& s) {
  Object object{{"timestamp", base::Rfc3339Utc(s.Timestamp)},
                {"status", s.Status},
                {"memory", ToJson(s.Memory)},
                {"video_memory", ToJson(s.VideoMemory)},
                {"cpu", ToJson(s.CPU)}};
  // Presence decides here, not the figures: a swap that was read as all zeros is still written.
  if (s.Swap) object.emplace_back("swap", ToJson(*s.Swap));
  AddUnlessEmpty(object, "gpus", s.GPUs);
  AddUnlessEmpty(object, "suggestions", s.Suggestions);
  AddUnlessEmpty(object, "active_models", s.Models);
  AddUnlessEmpty(object, "temps", s.Temps);
  return object;
}

}  // namespace kessnar::models
