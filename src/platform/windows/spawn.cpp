/*
 * Starts child processes that inherit only chosen handles. StartChild makes inheritable copies of
 * the standard handles, names them in an attribute list, creates the process and, if asked, places
 * it in a job before it runs. The copies and the attribute list are tied to the call and must live
 * until CreateProcessW returns. EnvironmentBlock and OpenNullDevice prepare inputs for such a
 * launch.
 */
#include "platform/windows/spawn.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "platform/windows/utf16.hpp"

namespace kessnar::platform::windows {

namespace {

// The inheritable copies of the distinct standard handles.
class InheritedHandles {
 public:
  // Copies the handle and leaves the original's own inheritance flag alone. If output and error
  // are the same handle, one copy serves both.
  base::Status Add(HANDLE original) {
    if (std::ranges::find(originals_, original) != originals_.end()) return {};
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, original, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      return base::fail(LastError("DuplicateHandle"));
    }
    // `originals_` and `list_` grow together, so an original and its copy share an index.
    // AddAsItIs extends only `list_` and must therefore come after the last Add.
    originals_.push_back(original);
    copies_.emplace_back(copy);
    list_.push_back(copy);
    return {};
  }

  // `handle` itself, inheritable for as long as this list lives, so that the
  // child knows it under our value.
  base::Status AddAsItIs(HANDLE handle) {
    // A copy would have another value, so the flag is set on the handle itself and cleared again
    // by the destructor.
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return base::fail(LastError("SetHandleInformation"));
    }
    passed_ = handle;
    list_.push_back(handle);
    return {};
  }

  InheritedHandles() = default;
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (passed_ != nullptr) ::SetHandleInformation(passed_, HANDLE_FLAG_INHERIT, 0);
  }

  // Only for handles that Add has accepted; for others the index would not lead to a copy.
  HANDLE CopyOf(HANDLE original) const {
    const auto at = std::ranges::find(originals_, original) - originals_.begin();
    return list_[static_cast<std::size_t>(at)];
  }

  std::vector<HANDLE>& list() { return list_; }

 private:
  std::vector<HANDLE> originals_;
  std::vector<UniqueHandle> copies_;
  std::vector<HANDLE> list_;  // what the attribute points at; lives until the start
  HANDLE passed_ = nullptr;
};

// A one-entry attribute list naming the handles the child may inherit.
class HandleListAttribute {
 public:
  // The attribute keeps a pointer to the vector's elements and does not copy them, so `handles`
  // must neither grow nor go away before the process is created.
  base::Status Init(std::vector<HANDLE>& handles) {
    // The first call, without a buffer, is expected to fail; it only reports the size needed.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::byte[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return base::fail(LastError("InitializeProcThreadAttributeList"));
    }
    // Stored only after the initialisation succeeded, so the destructor never deletes a list that
    // was not set up.
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return base::fail(LastError("UpdateProcThreadAttribute"));
    }
    return {};
  }

  HandleListAttribute() = default;
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<std::byte[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// Entries "A=1" and "B=2" give A=1\0B=2\0\0.
std::wstring EnvironmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    block += windows::Widen(entry);
    block += L'\0';
  }
  // An empty block still needs two nulls, one for the missing entry and one for the end.
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

base::Result<Child> StartChild(const ChildLaunch& launch) {
  InheritedHandles inherited;
  for (HANDLE handle : {launch.input, launch.output, launch.error}) {
    if (auto added = inherited.Add(handle); !added) return base::fail(added.error());
  }
  if (launch.passed != nullptr) {
    if (auto added = inherited.AddAsItIs(launch.passed); !added) return base::fail(added.error());
  }
  // Declared after `inherited`, so it is destroyed first, while the handles it points at still
  // exist.
  HandleListAttribute attribute;
  if (auto ready = attribute.Init(inherited.list()); !ready) return base::fail(ready.error());

  STARTUPINFOEXW startup{};
  // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT below; both
  // are needed for the attribute list to be read.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited.CopyOf(launch.input);
  startup.StartupInfo.hStdOutput = inherited.CopyOf(launch.output);
  startup.StartupInfo.hStdError = inherited.CopyOf(launch.error);
  startup.lpAttributeList = attribute.get();
  if (launch.hideWindow) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
  }

  DWORD flags = launch.creationFlags | EXTENDED_STARTUPINFO_PRESENT;
  // Without this flag the UTF-16 block would be read as ANSI text.
  if (launch.environment != nullptr) flags |= CREATE_UNICODE_ENVIRONMENT;
  // Held before its first instruction, so it cannot start a process outside the job; it is resumed
  // once assigned.
  if (launch.job != nullptr) flags |= CREATE_SUSPENDED;
  const std::wstring application = Widen(launch.application);
  std::wstring commandLine = Widen(launch.commandLine);  // CreateProcessW may write into it
  void* environment =
      launch.environment != nullptr ? const_cast<wchar_t*>(launch.environment->c_str()) : nullptr;
  PROCESS_INFORMATION info{};
  const auto create = [&](DWORD creation) {
    // Inheritance must be on for the handle list to apply; the list then narrows it to the named
    // handles.
    return ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            creation, environment, nullptr, &startup.StartupInfo, &info) != 0;
  };
  bool created = create(flags | (launch.leaveJob ? DWORD{CREATE_BREAKAWAY_FROM_JOB} : 0));
  // A job that does not let its processes leave refuses the whole creation.
  if (!created && launch.leaveJob && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // The first attempt may have changed the buffer, so it is built again.
    commandLine = Widen(launch.commandLine);
    created = create(flags);
  }
  if (!created) return base::fail(LastError("fork/exec " + launch.application));
  // Both handles are wrapped at once, so they are closed on each failure path; the thread's is
  // closed on success too.
  UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  if (launch.job != nullptr) {
    if (!::AssignProcessToJobObject(launch.job, process.get())) {
      // Taken before TerminateProcess, which may replace the last error. The child is ended
      // because it would otherwise stay suspended for good.
      const base::Error error = LastError("AssignProcessToJobObject");
      ::TerminateProcess(process.get(), 1);
      return base::fail(error);
    }
    ::ResumeThread(thread.get());
  }
  return Child{.process = std::move(process), .pid = info.dwProcessId};
}

base::Result<UniqueHandle> OpenNullDevice() {
  // Sharing both ways lets the device be opened again while this handle is in use. StartChild
  // makes the inheritable copy a child needs.
  UniqueHandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null.valid()) return base::fail(LastError("open NUL"));
  return null;
}

}  // namespace kessnar::platform::windows
