/*
 * Installs, removes and runs a Windows service, and writes to the Application event log.
 * Installing creates the service or updates an existing one, then applies secondary settings whose
 * failure only yields a warning. At run time control passes through the manager's dispatcher to
 * serviceMain, which runs the caller's body on its own thread, while onControl turns a stop or
 * shutdown into a stop request. Both threads and the late-body watchdog share one RunningService
 * and announce states through report, which sends nothing after the stopped state. Service calls
 * report failures as a ServiceFault whose kind callers can test.
 */
#include "platform/service_manager.hpp"

#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win32.hpp"

namespace kessnar::platform {

namespace {

using windows::LastError;
using windows::Narrow;
using windows::Widen;

constexpr DWORD dayInSeconds = 24 * 60 * 60;
// Ends in a backslash, so the source name is appended directly to form the full key path.
constexpr std::wstring_view eventLogKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// A service manager or service handle, closed when dropped.
class ServiceHandle {
 public:
  // Takes ownership of the handle. Null is accepted, so the result of an open call can be wrapped
  // first and tested afterwards.
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Call it straight after the failing API call, since it relies on the thread's last error. The
// code is read before the message is built, so the kind cannot be affected by that work.
ServiceFault faultOf(std::string_view what) {
  const DWORD code = ::GetLastError();
  ServiceFault fault{.kind = ServiceFault::Kind::Other, .error = LastError(what)};
  if (code == ERROR_ACCESS_DENIED) fault.kind = ServiceFault::Kind::AccessDenied;
  // The dispatcher gives this code when the process was started by hand, for instance from a
  // console, and not by the service manager.
  if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    fault.kind = ServiceFault::Kind::NotUnderManager;
  }
  return fault;
}

std::unexpected<ServiceFault> failWith(std::string_view what) {
  return std::unexpected(faultOf(what));
}

// Tries to create first and opens the existing service only when the name is taken. `service` may
// hold an open handle even when the result is a failure (ChangeServiceConfig refused), so the
// caller must close it in both cases.
ServiceResult<ServiceChange> createOrUpdate(SC_HANDLE manager, const ServiceEntry& entry,
                                            SC_HANDLE& service) {
  const std::wstring name = Widen(entry.name);
  const std::wstring display = Widen(entry.displayName);
  const std::wstring command = Widen(windows::MakeCommandLine(entry.executable, entry.arguments));
  // The trailing nulls mean no load group, tag or dependencies, and the LocalSystem account
  // without a password.
  service = ::CreateServiceW(manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                             command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service != nullptr) return ServiceChange::Created;
  if (::GetLastError() != ERROR_SERVICE_EXISTS) return failWith("CreateService");
  service = ::OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
  if (service == nullptr) return failWith("OpenService");
  // Here a null leaves the setting as it is, so an account or dependencies set on the installed
  // service survive an update; the command line, display name and start type are overwritten.
  if (!::ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr, display.c_str())) {
    return failWith("ChangeServiceConfig");
  }
  return ServiceChange::Updated;
}

// The settings beyond the command line; one the manager refuses is named.
void configureExtras(SC_HANDLE service, const ServiceEntry& entry,
                     std::vector<std::string>& warnings) {
  std::wstring description = Widen(entry.description);
  // The structure wants a writable pointer, hence the non-const string; it must outlive the call
  // below.
  SERVICE_DESCRIPTIONW describe{.lpDescription = description.data()};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &describe)) {
    warnings.push_back("description non enregistrée (" + LastError().message() + ")");
  }
  SERVICE_DELAYED_AUTO_START_INFO delayed{.fDelayedAutostart = TRUE};
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &delayed)) {
    warnings.push_back("démarrage différé non réglé (" + LastError().message() + ")");
  }
  // One restart per allowed attempt, each after the same delay, which the manager expects in
  // milliseconds. With 3 restarts and a delay of 5 s, the list is three restarts at 5000 and then
  // the closing "none".
  std::vector<SC_ACTION> actions(
      static_cast<std::size_t>(entry.restarts),
      SC_ACTION{
          .Type = SC_ACTION_RESTART,
          .Delay = static_cast<DWORD>(
              std::chrono::duration_cast<std::chrono::milliseconds>(entry.restartDelay).count())});
  // The manager repeats the last action for further failures, so without this entry it would
  // restart the service without end. It also keeps the list non-empty when `restarts` is 0.
  actions.push_back(SC_ACTION{.Type = SC_ACTION_NONE, .Delay = 0});
  // The failure count returns to zero after a day without a failure, which makes the restarts
  // available again.
  SERVICE_FAILURE_ACTIONSW failure{.dwResetPeriod = dayInSeconds,
                                   .lpRebootMsg = nullptr,
                                   .lpCommand = nullptr,
                                   .cActions = static_cast<DWORD>(actions.size()),
                                   .lpsaActions = actions.data()};
  // An exit with an error code counts as a failure too, not only a crash.
  SERVICE_FAILURE_ACTIONS_FLAG onErrorExit{.fFailureActionsOnNonCrashFailures = TRUE};
  // The second call is skipped when the first fails, so at most one warning covers both settings.
  if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure) ||
      !::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrorExit)) {
    warnings.push_back("redémarrage après échec non réglé (" + LastError().message() + ")");
  }
}

// Polls every 100 ms. The state is tested before the deadline, so even a zero limit gets one look.
// False means either that time ran out or that the query failed.
bool waitForState(SC_HANDLE service, DWORD state, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  SERVICE_STATUS status{};
  while (::QueryServiceStatus(service, &status)) {
    if (status.dwCurrentState == state) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// What the running service shares with the manager's callbacks, which take
// no context of their own besides the handler's.
struct RunningService {
  std::wstring name;
  // Borrowed from the caller of RunUnderServiceManager, whose dispatcher call blocks while the
  // service runs.
  const ServiceRun* run = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::stop_source stop;
  // Held while a state is checked and sent, so that reports from different threads reach the
  // manager one at a time.
  std::mutex reporting;
  // Set under `reporting` but atomic, because the watchdog reads it without the lock.
  std::atomic<bool> stopped{false};
  std::atomic<bool> mainRan{false};
};

// One per process, never destroyed: a late-body watchdog may still look at it
// while the process ends.
RunningService& runningService() {
  static RunningService service;
  return service;
}

// Sends one state to the manager. A non-zero exit code is passed as a service-specific one: a body
// returning 3 gives ERROR_SERVICE_SPECIFIC_ERROR with 3 beside it, which the failure actions count
// as a failure. Zero gives NO_ERROR, a normal end.
void report(RunningService& service, DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  const std::scoped_lock lock(service.reporting);
  if (service.stopped) return;  // the manager forgets a stopped service
  SERVICE_STATUS status{
      .dwServiceType = SERVICE_WIN32_OWN_PROCESS,
      .dwCurrentState = state,
      .dwControlsAccepted = state == SERVICE_RUNNING
                                ? static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN)
                                : 0u,
      .dwWin32ExitCode =
          static_cast<DWORD>(exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR),
      .dwServiceSpecificExitCode = exitCode,
      .dwCheckPoint = 0,
      .dwWaitHint = waitHint,
  };
  // Set before the lock is released, so whichever of the body's end and the watchdog comes second
  // sends nothing.
  if (state == SERVICE_STOPPED) service.stopped = true;
  ::SetServiceStatus(service.handle, &status);
}

// A body that does not end in time is not waited for: the manager would
// otherwise wait for good, and a shutdown would hang on us.
void leaveLateBody(RunningService& service) {
  // The limit is copied when the thread is created, so the thread does not touch `run` after its
  // wait, when the body may have returned.
  std::thread([&service, limit = service.run->stopLimit] {
    std::this_thread::sleep_for(limit);
    if (service.stopped) return;
    // Reported with exit code 0, so a forced end after a requested stop does not trigger the
    // restart actions.
    report(service, SERVICE_STOPPED);
    ::ExitProcess(0);
  }).detach();
}

// Called on the dispatcher's thread while the body runs on serviceMain's, so it asks for the stop
// and returns without waiting for the body.
DWORD WINAPI onControl(DWORD control, DWORD /*type*/, LPVOID /*data*/, LPVOID context) {
  auto& service = *static_cast<RunningService*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The manager reads the hint in milliseconds. It is 500 above the limit, so that the
      // watchdog's report arrives before the hint runs out.
      report(service, SERVICE_STOP_PENDING, NO_ERROR,
             static_cast<DWORD>(service.run->stopLimit.count() + 500));
      service.stop.request_stop();
      leaveLateBody(service);
      return NO_ERROR;
    // Nothing to send: the manager already holds the last reported state.
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  RunningService& service = runningService();
  // Set before anything can fail, so RunUnderServiceManager can tell that the dispatcher really
  // started the service.
  service.mainRan = true;
  service.handle = ::RegisterServiceCtrlHandlerExW(service.name.c_str(), onControl, &service);
  // Without a handle no state can be reported, so the body is not run.
  if (service.handle == nullptr) return;
  // At once: what the body does first may take long (a driver that answers
  // slowly), and the manager gives up on a service silent for 30 s.
  report(service, SERVICE_RUNNING);
  const int code = service.run->body(service.stop.get_token());
  report(service, SERVICE_STOPPED, static_cast<DWORD>(code));
}

}  // namespace

ServiceResult<ServiceChange> InstallService(const ServiceEntry& entry,
                                            std::vector<std::string>& warnings) {
  const ServiceHandle manager(
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager) return failWith("OpenSCManager");
  SC_HANDLE opened = nullptr;
  auto change = createOrUpdate(manager.get(), entry, opened);
  // Wrapped before `change` is examined, so the handle is closed on the failure path as well.
  const ServiceHandle service(opened);
  if (!change) return change;
  configureExtras(service.get(), entry, warnings);
  return change;
}

ServiceResult<ServiceChange> RemoveService(std::string_view name,
                                           std::chrono::milliseconds stopWait) {
  const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return failWith("OpenSCManager");
  const ServiceHandle service(::OpenServiceW(manager.get(), Widen(name).c_str(),
                                             SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    // A service that is not there is a success for removal, so it can be repeated.
    if (::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceChange::Absent;
    return failWith("OpenService");
  }
  SERVICE_STATUS status{};
  // The service is stopped before deletion, because Windows only marks a running service and
  // removes it once it has stopped and its handles are closed.
  if (::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    if (!waitForState(service.get(), SERVICE_STOPPED, stopWait)) {
      return std::unexpected(
          ServiceFault{.kind = ServiceFault::Kind::Other,
                       .error = base::Error("le service ne s'est pas arrêté en " +
                                            std::to_string(stopWait.count() / 1000) + " s")});
    }
  } else if (const DWORD code = ::GetLastError(); code != ERROR_SERVICE_NOT_ACTIVE) {
    return failWith("ControlService");
  }
  // A service already marked for deletion counts as removed.
  if (!::DeleteService(service.get()) && ::GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    return failWith("DeleteService");
  }
  return ServiceChange::Removed;
}

// Blocks until the service has stopped. Meant for one call per process, since the shared state is
// not reset afterwards; `run` must stay alive until the return.
ServiceResult<void> RunUnderServiceManager(std::string_view name, const ServiceRun& run) {
  RunningService& service = runningService();
  service.name = Widen(name);
  service.run = &run;
  SERVICE_TABLE_ENTRYW table[] = {{service.name.data(), serviceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) return failWith("StartServiceCtrlDispatcher");
  // Wine's dispatcher, started by hand, returns at once without a fault.
  if (!service.mainRan) {
    return std::unexpected(
        ServiceFault{.kind = ServiceFault::Kind::NotUnderManager,
                     .error = base::Error("StartServiceCtrlDispatcher: aucun service lancé")});
  }
  return {};
}

base::Status RegisterEventLogSource(std::string_view source, const std::string& messageFile) {
  const std::wstring key = std::wstring(eventLogKey) + Widen(source);
  HKEY opened = nullptr;
  // Opens the key if it already exists, so registering again simply overwrites the values.
  // Registry functions return their error code, hence `status` and not GetLastError().
  LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &opened, nullptr);
  if (status != ERROR_SUCCESS) {
    return base::fail("RegCreateKeyEx: " + windows::SystemMessage(static_cast<DWORD>(status)));
  }
  const std::wstring file = Widen(messageFile);
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  status = ::RegSetValueExW(opened, L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(file.c_str()),
                            static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS) {
    status = ::RegSetValueExW(opened, L"TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&types), sizeof(types));
  }
  ::RegCloseKey(opened);
  if (status != ERROR_SUCCESS) {
    return base::fail("RegSetValueEx: " + windows::SystemMessage(static_cast<DWORD>(status)));
  }
  return {};
}

base::Status RemoveEventLogSource(std::string_view source) {
  const std::wstring key = std::wstring(eventLogKey) + Widen(source);
  const LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return base::fail("RegDeleteKey: " + windows::SystemMessage(static_cast<DWORD>(status)));
  }
  return {};
}

// The text is passed as the single insertion string; the message that `id` selects in the
// registered message file decides how it is shown.
base::Status WriteEvent(std::string_view source, EventKind kind, std::uint32_t id,
                        std::string_view text) {
  const HANDLE log = ::RegisterEventSourceW(nullptr, Widen(source).c_str());
  if (log == nullptr) return base::fail(LastError("RegisterEventSource"));
  const WORD type = kind == EventKind::Error     ? EVENTLOG_ERROR_TYPE
                    : kind == EventKind::Warning ? EVENTLOG_WARNING_TYPE
                                                 : EVENTLOG_INFORMATION_TYPE;
  const std::wstring message = Widen(text);
  const wchar_t* strings[] = {message.c_str()};
  const bool written = ::ReportEventW(log, type, 0, id, nullptr, 1, 0, strings, nullptr) != 0;
  base::Status outcome;
  // The error is taken before the log is closed, as that call may replace the last error.
  if (!written) outcome = base::fail(LastError("ReportEvent"));
  ::DeregisterEventSource(log);
  return outcome;
}

base::Result<std::string> ServiceDataFolder(std::string_view program) {
  wchar_t* common = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &common);
  if (FAILED(result)) {
    ::CoTaskMemFree(common);
    return base::fail("SHGetKnownFolderPath: " +
                      windows::HexCode(static_cast<std::uint32_t>(result)));
  }
  std::wstring folder = common;
  ::CoTaskMemFree(common);
  folder.append(L"\\").append(Widen(program));
  // Creates only the last level, and an existing folder is kept, so this can be called at every
  // start.
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return base::fail(LastError("CreateDirectory " + Narrow(folder)));
  }
  return Narrow(folder);
}

}  // namespace kessnar::platform
