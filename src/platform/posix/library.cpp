#include "platform/library.hpp"

#include <dlfcn.h>

namespace kessnar::platform {

Library::Function Library::Find(const std::string& name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<Function>(::dlsym(handle_, name.c_str()));
}

void Library::Close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

// RTLD_LOCAL: the vendor's symbols must not stand in for anyone else's.
base::Result<Library> OpenLibrary(const std::string& name) {
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = ::dlerror();
    return base::fail(text != nullptr ? std::string(text) : name + ": dlopen failed");
  }
  return Library(handle);
}

// The versioned name first: the unversioned one exists only with the
// development files.
std::vector<std::string> NvidiaManagementLibraryCandidates() {
  return {"libnvidia-ml.so.1", "libnvidia-ml.so"};
}

}  // namespace kessnar::platform
