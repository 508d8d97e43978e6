/*
 * Reads two things about GPUs: the local memory use per process instance, through PDH performance
 * counters, and the list of display adapters, through DXGI. Both libraries are loaded at run time,
 * on first use, and the outcome is kept in a function-local static, so a failed load is reported
 * again by later calls rather than retried. A counter reading opens a query, adds the wildcard
 * counter, collects once, then formats the array; the query is closed on the way out. Adapters
 * carry their LUID in two halves.
 */
#include "platform/gpu_counters.hpp"

#include <dxgi.h>
#include <pdh.h>
#include <pdhmsg.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/com_ptr.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::Resolve;

// The asterisk asks for all instances, so one counter yields an array of values. The names are the
// English ones, which is why the counter is added with PdhAddEnglishCounterW whatever the display
// language.
constexpr const wchar_t* localUsagePath = L"\\GPU Process Memory(*)\\Local Usage";
// Instances may appear between the size query and the copy.
constexpr int attempts = 8;

// decltype only borrows the signatures from the header, so nothing here links against pdh.dll. The
// pointers may be called only when error is empty.
struct PdhApi {
  decltype(&::PdhOpenQueryW) openQuery = nullptr;
  decltype(&::PdhAddEnglishCounterW) addEnglishCounter = nullptr;
  decltype(&::PdhCollectQueryData) collectQueryData = nullptr;
  decltype(&::PdhGetFormattedCounterArrayW) getFormattedCounterArray = nullptr;
  decltype(&::PdhCloseQuery) closeQuery = nullptr;
  std::string error;  // why PDH cannot be used
};

// The chain stops at the first function that cannot be resolved, leaving the later pointers null;
// error is then set and callers must check it first.
PdhApi LoadPdh() {
  PdhApi api;
  const HMODULE pdh = windows::LoadSystemLibrary(L"pdh.dll");
  if (pdh == nullptr || !Resolve(pdh, "PdhOpenQueryW", api.openQuery) ||
      !Resolve(pdh, "PdhAddEnglishCounterW", api.addEnglishCounter) ||
      !Resolve(pdh, "PdhCollectQueryData", api.collectQueryData) ||
      !Resolve(pdh, "PdhGetFormattedCounterArrayW", api.getFormattedCounterArray) ||
      !Resolve(pdh, "PdhCloseQuery", api.closeQuery)) {
    api.error = windows::LibraryError("pdh.dll");
  }
  return api;
}

base::Error PdhError(std::string_view step, PDH_STATUS status) {
  return base::Error("compteur GPU Process Memory: " + std::string(step) + " a échoué (" +
                     windows::HexCode(static_cast<std::uint32_t>(status)) + ")");
}

// Owns the query handle. Closing a query also closes its counters, so a counter handle must not be
// used after this object is gone. It keeps a reference to the PdhApi, which has to outlive it. A
// failed open leaves the handle null and nothing is closed.
class Query {
 public:
  explicit Query(const PdhApi& pdh) : pdh_(pdh) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    if (handle_ != nullptr) pdh_.closeQuery(handle_);
  }
  PDH_HQUERY* out() { return &handle_; }
  PDH_HQUERY get() const { return handle_; }

 private:
  const PdhApi& pdh_;
  PDH_HQUERY handle_ = nullptr;
};

// PDH's codes are declared unsigned, its status type signed.
bool Is(PDH_STATUS status, DWORD code) { return static_cast<DWORD>(status) == code; }

// Both codes mean a usable value; they differ only in whether it changed since the previous read.
bool IsValid(DWORD counterStatus) {
  return counterStatus == PDH_CSTATUS_VALID_DATA || counterStatus == PDH_CSTATUS_NEW_DATA;
}

// Calls PDH twice per round: without a buffer to learn the size, then with one to copy. The query
// must already have been collected. No instances is a success with an empty list, not an error.
base::Result<std::vector<CounterValue>> ReadArray(const PdhApi& pdh, PDH_HCOUNTER counter) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    DWORD bytes = 0, count = 0;
    PDH_STATUS status =
        pdh.getFormattedCounterArray(counter, PDH_FMT_DOUBLE, &bytes, &count, nullptr);
    if (Is(status, PDH_NO_DATA) || (status == ERROR_SUCCESS && count == 0)) return {};
    if (!Is(status, PDH_MORE_DATA)) {
      return base::fail(PdhError("PdhGetFormattedCounterArrayW", status));
    }
    // 8-byte units: the items hold pointers and doubles.
    std::vector<std::uint64_t> buffer(bytes / sizeof(std::uint64_t) + 1);
    // The items come first in the buffer and their szName pointers lead into the same buffer, so
    // names are converted before it is dropped. For 100 bytes the vector has 100 / 8 + 1 = 13
    // units, or 104 bytes.
    auto* items = reinterpret_cast<PDH_FMT_COUNTERVALUE_ITEM_W*>(buffer.data());
    status = pdh.getFormattedCounterArray(counter, PDH_FMT_DOUBLE, &bytes, &count, items);
    // The array outgrew the buffer between the two calls; the next round asks for the size afresh.
    if (Is(status, PDH_MORE_DATA)) continue;
    if (status != ERROR_SUCCESS) {
      return base::fail(PdhError("PdhGetFormattedCounterArrayW", status));
    }
    std::vector<CounterValue> values;
    values.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      // An instance whose process ended since the collection has no value.
      if (!IsValid(items[i].FmtValue.CStatus)) continue;
      values.push_back(
          {.instance = windows::Narrow(items[i].szName), .value = items[i].FmtValue.doubleValue});
    }
    return values;
  }
  return base::fail("compteur GPU Process Memory: les instances changent trop vite");
}

struct DxgiApi {
  // Written out by hand, with WINAPI for the calling convention; it must match CreateDXGIFactory1.
  HRESULT(WINAPI* createFactory)(REFIID, void**) = nullptr;
  std::string error;
};

DxgiApi LoadDxgi() {
  DxgiApi api;
  const HMODULE dxgi = windows::LoadSystemLibrary(L"dxgi.dll");
  if (dxgi == nullptr || !Resolve(dxgi, "CreateDXGIFactory1", api.createFactory)) {
    api.error = windows::LibraryError("dxgi.dll");
  }
  return api;
}

}  // namespace

// mayAnswerLater is false only where the library or the counter itself is missing; after other
// failures it is true, and it is also true beside a successful reading, where it carries no news.
GPUCounterReadings GPUProcessLocalUsage() {
  static const PdhApi pdh = LoadPdh();
  if (!pdh.error.empty()) return {.values = base::fail(pdh.error), .mayAnswerLater = false};
  Query query(pdh);
  PDH_STATUS status = pdh.openQuery(nullptr, 0, query.out());
  if (status != ERROR_SUCCESS) {
    return {.values = base::fail(PdhError("PdhOpenQueryW", status)), .mayAnswerLater = true};
  }
  PDH_HCOUNTER counter = nullptr;
  status = pdh.addEnglishCounter(query.get(), localUsagePath, 0, &counter);
  // These two codes are singled out from other failures because they mean this system does not
  // offer the counter, so asking again is pointless.
  if (Is(status, PDH_CSTATUS_NO_OBJECT) || Is(status, PDH_CSTATUS_NO_COUNTER)) {
    return {.values = base::fail("compteur GPU Process Memory absent (Windows 10 1709 ou plus "
                                 "requis, " +
                                 windows::HexCode(static_cast<std::uint32_t>(status)) + ")"),
            .mayAnswerLater = false};
  }
  if (status != ERROR_SUCCESS) {
    return {.values = base::fail(PdhError("PdhAddEnglishCounterW", status)),
            .mayAnswerLater = true};
  }
  status = pdh.collectQueryData(query.get());
  if (status != ERROR_SUCCESS) {
    return {.values = base::fail(PdhError("PdhCollectQueryData", status)), .mayAnswerLater = true};
  }
  // ReadArray finishes before query is destroyed, so the counter is still open while it is read.
  return {.values = ReadArray(pdh, counter), .mayAnswerLater = true};
}

base::Result<std::vector<DisplayAdapter>> DisplayAdapters() {
  static const DxgiApi dxgi = LoadDxgi();
  if (!dxgi.error.empty()) return base::fail(dxgi.error);
  windows::ComPtr<IDXGIFactory1> factory;
  HRESULT hr = dxgi.createFactory(__uuidof(IDXGIFactory1), factory.outVoid());
  if (FAILED(hr)) {
    return base::fail("DXGI: CreateDXGIFactory1 a échoué (" +
                      windows::HexCode(static_cast<std::uint32_t>(hr)) + ")");
  }
  std::vector<DisplayAdapter> adapters;
  // There is no count to ask for: the index rises until DXGI_ERROR_NOT_FOUND. With two adapters, 0
  // and 1 succeed and 2 ends the loop.
  for (UINT i = 0;; ++i) {
    windows::ComPtr<IDXGIAdapter1> adapter;
    hr = factory->EnumAdapters1(i, adapter.out());
    if (hr == DXGI_ERROR_NOT_FOUND) break;
    // Any other enumeration failure discards the adapters gathered so far, whereas one whose
    // description cannot be read is merely left out.
    if (FAILED(hr)) {
      return base::fail("DXGI: EnumAdapters1 a échoué (" +
                        windows::HexCode(static_cast<std::uint32_t>(hr)) + ")");
    }
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter->GetDesc1(&desc))) continue;
    // HighPart is signed, and the cast keeps its bits: -1 becomes 0xFFFFFFFF.
    adapters.push_back({.description = windows::Narrow(desc.Description),
                        .vendorId = desc.VendorId,
                        .luidHigh = static_cast<std::uint32_t>(desc.AdapterLuid.HighPart),
                        .luidLow = desc.AdapterLuid.LowPart});
  }
  return adapters;
}

}  // namespace kessnar::platform
