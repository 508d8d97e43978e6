#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hardware/provider.hpp"
#include "inference/model_probe.hpp"

namespace kessnar::testing {

// A provider, and a server of models, whose every answer is set by the test;
// it records the calls. Every probe fails until the test gives it a value.
class FakeProvider : public hardware::HardwareProvider, public inference::ModelProbe {
 public:
  template <class T>
  using Result = base::Result<T>;

  Result<std::vector<models::ActiveModel>> models = failed<std::vector<models::ActiveModel>>();
  Result<models::Resource> cpu = failed<models::Resource>();
  Result<std::vector<models::GPU>> gpus = failed<std::vector<models::GPU>>();
  Result<models::Resource> ram = failed<models::Resource>();
  Result<models::Resource> swap = failed<models::Resource>();
  Result<std::vector<models::TempSensor>> temps = failed<std::vector<models::TempSensor>>();
  Result<std::vector<models::Process>> topProcesses = failed<std::vector<models::Process>>();
  Result<std::vector<models::Process>> vramProcesses = failed<std::vector<models::Process>>();
  Result<models::HolderListing> holders = failed<models::HolderListing>();
  std::vector<models::VRAMHolder> deviceFileHolders;

  std::vector<std::string> calls;  // "GetRAM", "TopProcesses(5)", ...
  // Runs on every call, after it is recorded and before the answer is read, so
  // a test can change the answer or let time pass.
  std::function<void(const std::string& call)> onCall;

  Result<std::vector<models::ActiveModel>> GetActiveModels() override;
  Result<models::Resource> GetCPU() override;
  Result<std::vector<models::GPU>> GetGPUList() override;
  Result<models::Resource> GetRAM() override;
  Result<models::Resource> GetSwap() override;
  Result<std::vector<models::TempSensor>> GetTemps() override;
  Result<std::vector<models::Process>> TopProcesses(std::int64_t n) override;
  Result<std::vector<models::Process>> VRAMProcesses() override;
  Result<models::HolderListing> VRAMHolders() override;
  std::vector<models::VRAMHolder> DeviceFileHolders(const models::HolderListing& listed) override;
  std::vector<models::SourceFailure> TakeSourceFailures() override { return {}; }

  template <class T>
  static Result<T> failed() {
    return base::fail("probe failed (test)");
  }

 private:
  template <class T>
  Result<T> answer(std::string call, const Result<T>& value);
};

}  // namespace kessnar::testing
