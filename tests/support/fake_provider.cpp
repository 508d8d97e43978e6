#include "support/fake_provider.hpp"

namespace kessnar::testing {

template <class T>
static base::Result<T> answer(std::vector<std::string>& calls, std::string call,
                              const base::Result<T>& value) {
  calls.push_back(std::move(call));
  return value;
}

base::Result<std::vector<models::ActiveModel>> FakeProvider::GetActiveModels() {
  return answer(calls, "GetActiveModels", models);
}
base::Result<models::Resource> FakeProvider::GetCPU() { return answer(calls, "GetCPU", cpu); }
base::Result<std::vector<models::GPU>> FakeProvider::GetGPUList() {
  return answer(calls, "GetGPUList", gpus);
}
base::Result<models::Resource> FakeProvider::GetRAM() { return answer(calls, "GetRAM", ram); }
base::Result<models::Resource> FakeProvider::GetSwap() { return answer(calls, "GetSwap", swap); }
base::Result<std::vector<models::TempSensor>> FakeProvider::GetTemps() {
  return answer(calls, "GetTemps", temps);
}
base::Result<std::vector<models::Process>> FakeProvider::TopProcesses(std::int64_t n) {
  return answer(calls, "TopProcesses(" + std::to_string(n) + ")", topProcesses);
}
base::Result<std::vector<models::Process>> FakeProvider::VRAMProcesses() {
  return answer(calls, "VRAMProcesses", vramProcesses);
}

}  // namespace kessnar::testing
