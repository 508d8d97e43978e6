/*
 * Answers each probe from the public field a test has filled in. The probes that return a Result
 * go through answer, which logs the call, runs the hook and only then reads the field.
 * DeviceFileHolders takes the same steps by itself, as it returns a plain vector.
 */
#include "support/fake_provider.hpp"

namespace kessnar::testing {

template <class T>
base::Result<T> FakeProvider::answer(std::string call, const base::Result<T>& value) {
  calls.push_back(call);
  if (onCall) onCall(call);
  // `value` refers to the field itself, so whatever onCall has just assigned to that field is what
  // gets copied out here.
  return value;
}

base::Result<std::vector<models::ActiveModel>> FakeProvider::GetActiveModels() {
  return answer("GetActiveModels", models);
}
base::Result<models::Resource> FakeProvider::GetCPU() { return answer("GetCPU", cpu); }
base::Result<std::vector<models::GPU>> FakeProvider::GetGPUList() {
  return answer("GetGPUList", gpus);
}
base::Result<models::Resource> FakeProvider::GetRAM() { return answer("GetRAM", ram); }
base::Result<models::Resource> FakeProvider::GetSwap() { return answer("GetSwap", swap); }
base::Result<std::vector<models::TempSensor>> FakeProvider::GetTemps() {
  return answer("GetTemps", temps);
}
base::Result<std::vector<models::Process>> FakeProvider::TopProcesses(std::int64_t n) {
  return answer("TopProcesses(" + std::to_string(n) + ")", topProcesses);
}
base::Result<std::vector<models::Process>> FakeProvider::VRAMProcesses() {
  return answer("VRAMProcesses", vramProcesses);
}
base::Result<models::HolderListing> FakeProvider::VRAMHolders() {
  return answer("VRAMHolders", holders);
}
// The listing passed in is ignored: the answer is the field, whatever the test put there.
std::vector<models::VRAMHolder> FakeProvider::DeviceFileHolders(
    const models::HolderListing& /*listed*/) {
  calls.emplace_back("DeviceFileHolders");
  if (onCall) onCall(calls.back());
  return deviceFileHolders;
}

}  // namespace kessnar::testing
