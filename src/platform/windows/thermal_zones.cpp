/*
 * Asks WMI for the ACPI thermal zone temperatures and returns them, or an error together with
 * whether a later call may succeed. Each query runs on a worker thread that sets up COM, connects,
 * reads the rows, stores the result in a shared Job and signals its event. The caller waits up to
 * the timeout, then leaves a late worker to finish alone; this is why both sides own the Job. A
 * flag admits one query at a time and stays set until the worker is done, even when the caller has
 * given up.
 */
#include "platform/thermal_zones.hpp"

#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/common.hpp"
#include "platform/windows/com_ptr.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using Clock = std::chrono::steady_clock;
using windows::ComPtr;
using Readings = ThermalZoneReadings;

// ole32 and oleaut32 stay unloaded until a temperature is asked for.
struct ComApi {
  decltype(&::CoInitializeEx) initialize = nullptr;
  decltype(&::CoUninitialize) uninitialize = nullptr;
  decltype(&::CoCreateInstance) createInstance = nullptr;
  decltype(&::CoSetProxyBlanket) setProxyBlanket = nullptr;
  decltype(&::SysAllocString) allocString = nullptr;
  decltype(&::SysFreeString) freeString = nullptr;
  decltype(&::VariantClear) variantClear = nullptr;
  std::string error;  // why COM cannot be used
};

// Stops at the first library or function that cannot be had. A non-empty error then means that
// some pointers may be null and none should be called.
ComApi LoadCom() {
  using windows::Resolve;
  ComApi api;
  const HMODULE ole32 = windows::LoadSystemLibrary(L"ole32.dll");
  if (ole32 == nullptr || !Resolve(ole32, "CoInitializeEx", api.initialize) ||
      !Resolve(ole32, "CoUninitialize", api.uninitialize) ||
      !Resolve(ole32, "CoCreateInstance", api.createInstance) ||
      !Resolve(ole32, "CoSetProxyBlanket", api.setProxyBlanket)) {
    api.error = windows::LibraryError("ole32.dll");
    return api;
  }
  const HMODULE oleaut32 = windows::LoadSystemLibrary(L"oleaut32.dll");
  if (oleaut32 == nullptr || !Resolve(oleaut32, "SysAllocString", api.allocString) ||
      !Resolve(oleaut32, "SysFreeString", api.freeString) ||
      !Resolve(oleaut32, "VariantClear", api.variantClear)) {
    api.error = windows::LibraryError("oleaut32.dll");
  }
  return api;
}

// Owns one BSTR and frees it through the loaded table, so the ComApi must outlive it. Copies are
// deleted because two owners would free the same string.
class Bstr {
 public:
  Bstr(const ComApi& com, const wchar_t* text) : com_(com), text_(com.allocString(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { com_.freeString(text_); }
  BSTR get() const { return text_; }

 private:
  const ComApi& com_;
  BSTR text_;
};

// WMI's codes have no system message; the ones a user meets get words.
base::Error WmiError(std::string_view step, HRESULT code) {
  const auto hex = windows::HexCode(static_cast<std::uint32_t>(code));
  std::string cause;
  // HRESULT is signed and these codes have the top bit set (E_ACCESSDENIED is 0x80070005), so both
  // sides are compared as unsigned.
  switch (static_cast<std::uint32_t>(code)) {
    case WBEM_E_ACCESS_DENIED:
    case static_cast<std::uint32_t>(E_ACCESSDENIED):
      cause = "accès refusé";
      break;
    case WBEM_E_INVALID_NAMESPACE:
      cause = "espace de noms root\\WMI absent";
      break;
    case WBEM_E_INVALID_CLASS:
      cause = "classe MSAcpi_ThermalZoneTemperature absente";
      break;
    default:
      cause = std::string(step) + " a échoué";
  }
  return base::Error("WMI: " + cause + " (" + hex + ")");
}

// What this process will meet again at every call.
bool Lasting(HRESULT code) {
  // A code that is not listed counts as passing, which leaves the caller free to ask again.
  switch (static_cast<std::uint32_t>(code)) {
    case WBEM_E_ACCESS_DENIED:
    case static_cast<std::uint32_t>(E_ACCESSDENIED):
    case WBEM_E_INVALID_NAMESPACE:
    case WBEM_E_INVALID_CLASS:
    case WBEM_E_NOT_SUPPORTED:
    case static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG):
      return true;
    default:
      return false;
  }
}

Readings Failed(std::string_view step, HRESULT code) {
  return {.tenthsKelvin = base::fail(WmiError(step, code)), .mayAnswerLater = !Lasting(code)};
}

Readings Failed(base::Error error, bool mayAnswerLater) {
  return {.tenthsKelvin = base::fail(std::move(error)), .mayAnswerLater = mayAnswerLater};
}

// Fits both a wait's DWORD and Next's LONG.
DWORD MillisecondsUntil(Clock::time_point deadline) {
  // Rounded up so that a wait does not end early: 0.4 ms left becomes 1, not 0. A deadline already
  // past gives 0, a mere poll.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Without a deadline the difference is huge and is cut to MAXLONG, 2147483647 ms or nearly 25
  // days, which also stays below INFINITE.
  return static_cast<DWORD>(std::clamp<long long>(left, 0, MAXLONG));
}

std::optional<double> Reading(const VARIANT& value) {
  // uint32 properties come as VT_I4.
  if (value.vt == VT_I4) return static_cast<double>(static_cast<std::uint32_t>(value.lVal));
  if (value.vt == VT_UI4) return static_cast<double>(value.ulVal);
  return std::nullopt;
}

// The interface pointers are locals of this function, so they go out of scope before the caller
// uninitializes COM.
Readings QueryZones(const ComApi& com, Clock::time_point deadline) {
  ComPtr<IWbemLocator> locator;
  HRESULT hr = com.createInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IWbemLocator), locator.outVoid());
  if (FAILED(hr)) return Failed("CoCreateInstance", hr);
  ComPtr<IWbemServices> services;
  const Bstr space(com, L"ROOT\\WMI");
  // ConnectServer knows nothing of the deadline. The flag makes it give up after about two minutes
  // at most, so an unreachable service does not hold the worker here for good.
  hr = locator->ConnectServer(space.get(), nullptr, nullptr, nullptr,
                              WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr, services.out());
  if (FAILED(hr)) return Failed("ConnectServer", hr);
  // Lets WMI act as the calling user; set before ExecQuery, which goes through this proxy.
  hr = com.setProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return Failed("CoSetProxyBlanket", hr);

  const Bstr language(com, L"WQL");
  const Bstr query(com, L"SELECT CurrentTemperature FROM MSAcpi_ThermalZoneTemperature");
  ComPtr<IEnumWbemClassObject> rows;
  // The call returns before the query has run, so an error such as a missing class may first
  // appear at Next; both places check for it. Forward-only rows can be walked once.
  hr = services->ExecQuery(language.get(), query.get(),
                           WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           rows.out());
  if (FAILED(hr)) return Failed("ExecQuery", hr);

  std::vector<double> readings;
  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    // The time left is worked out anew for each row, so all rows together share one deadline: with
    // 500 ms given and 200 used, this call gets 300.
    hr = rows->Next(static_cast<LONG>(MillisecondsUntil(deadline)), 1, row.out(), &returned);
    // A timeout is a success code that FAILED does not catch, so it needs its own test. Rows read
    // so far are dropped.
    if (hr == WBEM_S_TIMEDOUT) return Failed(base::Error("WMI: délai dépassé"), true);
    if (FAILED(hr)) return Failed("IEnumWbemClassObject::Next", hr);
    // The end of the rows is also a success code, with nothing returned.
    if (returned == 0) break;
    VARIANT value;
    value.vt = VT_EMPTY;
    // A row whose value is unreadable or of another type is skipped, so the list can be shorter
    // than the number of zones.
    if (SUCCEEDED(row->Get(L"CurrentTemperature", 0, &value, nullptr, nullptr))) {
      if (const auto reading = Reading(value)) readings.push_back(*reading);
      com.variantClear(&value);
    }
  }
  // No rows at all is still a success, with an empty list.
  return {.tenthsKelvin = std::move(readings), .mayAnswerLater = false};
}

// On a thread of our own: its apartment is ours to set up and tear down, and
// a hung WMI holds only that thread.
Readings QueryOnOwnThread(const ComApi& com, Clock::time_point deadline) {
  const HRESULT hr = com.initialize(nullptr, COINIT_MULTITHREADED);
  // Only a successful initialization may be paired with uninitialize, hence the return before it.
  if (FAILED(hr)) return Failed("CoInitializeEx", hr);
  Readings readings = QueryZones(com, deadline);
  com.uninitialize();
  return readings;
}

// One query at a time: a hung one is not joined by more.
std::atomic<bool> queryRunning{false};

// Shared by caller and worker and freed by the last to let go, so the event outlives a caller that
// stopped waiting. The caller may touch readings only once done is signalled: until then the
// worker may be writing them.
struct Job {
  const ComApi* com = nullptr;
  Clock::time_point deadline;
  // Manual reset and unsignalled at first: once set it stays set, even if the worker finishes
  // before the caller starts to wait.
  windows::UniqueHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::optional<Readings> readings;
};

DWORD WINAPI RunJob(void* parameter) {
  // Takes over the heap copy made by the caller; leaving this function deletes it and drops the
  // worker's share of the Job.
  const std::unique_ptr<std::shared_ptr<Job>> owner(static_cast<std::shared_ptr<Job>*>(parameter));
  Job& job = **owner;
  job.readings = QueryOnOwnThread(*job.com, job.deadline);
  // Cleared before the signal: the caller may ask again at once.
  queryRunning = false;
  ::SetEvent(job.done.get());
  return 0;
}

}  // namespace

Readings ThermalZoneTemperatures(std::chrono::milliseconds timeout) {
  // Never destroyed: an abandoned query may still use it while the program exits.
  static const ComApi& com = *new ComApi(LoadCom());
  // The table is loaded once per process, so a failure here is final.
  if (!com.error.empty()) return Failed(base::Error(com.error), false);
  // Test and set in one step: of two callers arriving together, only one gets through.
  if (queryRunning.exchange(true)) {
    return Failed(base::Error("WMI: la requête précédente n'a toujours pas répondu"), true);
  }
  auto job = std::make_shared<Job>();
  job->com = &com;
  // Zero or a negative timeout means no deadline.
  job->deadline = timeout.count() > 0 ? Clock::now() + timeout : Clock::time_point::max();
  // No worker exists yet to clear the flag, so the failures from here to the thread's start must
  // do it; otherwise later calls would all be refused.
  if (!job->done.valid()) {
    queryRunning = false;
    return Failed(windows::LastError("CreateEvent"), true);
  }
  // The worker gets its own reference before it starts, since it may outlive this call. If the
  // thread cannot be created, the copy is still ours to delete.
  auto* parameter = new std::shared_ptr<Job>(job);
  // Closing the handle on return does not stop the thread.
  const windows::UniqueHandle thread(::CreateThread(nullptr, 0, RunJob, parameter, 0, nullptr));
  if (!thread.valid()) {
    delete parameter;
    queryRunning = false;
    return Failed(windows::LastError("CreateThread"), true);
  }
  // After a timeout the flag is left set on purpose: the worker is still busy and clears it when
  // it ends.
  if (::WaitForSingleObject(job->done.get(), MillisecondsUntil(job->deadline)) != WAIT_OBJECT_0) {
    return Failed(base::Error::Wrap("WMI: ", TimeoutError(timeout)), true);
  }
  // The worker wrote the result before signalling and does not touch it afterwards, so it can be
  // moved out.
  return std::move(*job->readings);
}

}  // namespace kessnar::platform
