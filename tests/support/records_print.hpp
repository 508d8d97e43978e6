/*
 * Writes each record as one line of text, such as Process{PID=7, ...}. gtest finds a PrintTo by
 * the namespace of its argument, so these overloads must stay in the namespace of the records.
 * Those that print measured figures first set up a FullPrecision, which raises the stream's
 * precision until they return.
 */
#pragma once

// How gtest shows the measurement records in a failed comparison: every field
// by name, figures with all their digits, so that two records that differ in
// the last bit of a double still look different.

#include <ostream>

#include "models/stats.hpp"
#include "status/rules.hpp"

namespace kessnar::models {

namespace records_print {

// Enough digits for a double to read back unchanged.
class FullPrecision {
 public:
  // Sets 17 significant digits and keeps the old precision, which the same call returns. So 0.3
  // shows as 0.29999999999999999 and 0.1 + 0.2 as 0.30000000000000004, where the default six
  // digits show 0.3 for both.
  explicit FullPrecision(std::ostream& out) : out_(out), precision_(out.precision(17)) {}
  // The stream belongs to the caller, who goes on writing to it with its former precision.
  ~FullPrecision() { out_.precision(precision_); }
  FullPrecision(const FullPrecision&) = delete;
  FullPrecision& operator=(const FullPrecision&) = delete;

 private:
  // Only a reference, so the stream must outlive this object.
  std::ostream& out_;
  std::streamsize precision_;
};

}  // namespace records_print

inline void PrintTo(Status status, std::ostream* out) { *out << status::Word(status); }

inline void PrintTo(const GPU& gpu, std::ostream* out) {
  // It needs a name: an unnamed temporary would put the precision back before the next line
  // prints.
  const records_print::FullPrecision digits(*out);
  *out << "GPU{Index=" << gpu.Index << ", UsedMB=" << gpu.UsedMB << ", TotalMB=" << gpu.TotalMB
       << ", Percentage=" << gpu.Percentage << ", Name=\"" << gpu.Name << "\"}";
}

inline void PrintTo(const Process& process, std::ostream* out) {
  const records_print::FullPrecision digits(*out);
  *out << "Process{PID=" << process.PID << ", Name=\"" << process.Name
       << "\", VRAMMB=" << process.VRAMMB << ", RAMMB=" << process.RAMMB
       << ", SwapMB=" << process.SwapMB << "}";
}

inline void PrintTo(const TempSensor& sensor, std::ostream* out) {
  const records_print::FullPrecision digits(*out);
  *out << "TempSensor{Name=\"" << sensor.Name << "\", Label=\"" << sensor.Label
       << "\", TempC=" << sensor.TempC << ", Status=" << status::Word(sensor.Status)
       << ", WarnC=" << sensor.WarnC << ", CritC=" << sensor.CritC << "}";
}

inline void PrintTo(const Container& container, std::ostream* out) {
  *out << "Container{ID=\"" << container.ID << "\", Runtime=\"" << container.Runtime
       << "\", Name=\"" << container.Name << "\"}";
}

inline void PrintTo(const VRAMHolder& holder, std::ostream* out) {
  const records_print::FullPrecision digits(*out);
  *out << "VRAMHolder{PID=" << holder.PID << ", Process=\"" << holder.Process
       << "\", GPUIndex=" << holder.GPUIndex << ", MemoryMB=";
  // "none" keeps a figure that is not set apart from a measured 0.
  if (holder.MemoryMB) {
    *out << *holder.MemoryMB;
  } else {
    *out << "none";
  }
  *out << ", GTTMB=";
  if (holder.GTTMB) {
    *out << *holder.GTTMB;
  } else {
    *out << "none";
  }
  *out << ", Source=\"" << holder.Source << "\", Container=";
  if (holder.Container) {
    // Uses the overload above, so the record nests: Container=Container{ID=...}.
    PrintTo(*holder.Container, out);
  } else {
    *out << "none";
  }
  *out << ", NSPid=" << holder.NSPid << ", Visible=" << (holder.Visible ? "true" : "false") << "}";
}

inline void PrintTo(const ActiveModel& model, std::ostream* out) {
  const records_print::FullPrecision digits(*out);
  *out << "ActiveModel{Name=\"" << model.Name << "\", Kind=\"" << model.Kind
       << "\", PID=" << model.PID << ", SizeMB=" << model.SizeMB << ", VRAMMB=" << model.VRAMMB
       << ", RAMMB=" << model.RAMMB << ", SwapMB=" << model.SwapMB
       << ", Offload=" << (model.Offload ? "true" : "false") << ", OffloadPct=" << model.OffloadPct
       << ", Slowdown=" << model.Slowdown << "}";
}

}  // namespace kessnar::models
