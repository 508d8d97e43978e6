#pragma once

// Shared libraries loaded at run time: a vendor's library is never linked, so
// the program starts on machines without it.

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace kessnar::platform {

// A loaded library, freed when dropped.
class Library {
 public:
  // How an exported function comes back; cast it to its real type.
  using Function = void (*)();

  Library() = default;
  explicit Library(void* handle) : handle_(handle) {}
  Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Library& operator=(Library&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { Close(); }

  // The exported function `name`, or null when the library has none.
  Function Find(const std::string& name) const;

  template <class F>
  F* Find(const std::string& name) const {
    return reinterpret_cast<F*>(Find(name));
  }

  bool loaded() const { return handle_ != nullptr; }

 private:
  void Close();

  void* handle_ = nullptr;
};

// Loads `name` and what it needs. POSIX: the loader's own search for a bare
// name (LD_LIBRARY_PATH, its cache, the system folders). Windows: a bare name
// from the system folder only, a full path from where it says; never the
// current or the program's folder. The error is the loader's text, led by the
// name ("libx.so: cannot open shared object file: …").
base::Result<Library> OpenLibrary(const std::string& name);

// Where the NVIDIA driver installs its management library, in the order
// tried; never empty.
std::vector<std::string> NvidiaManagementLibraryCandidates();

// The first candidate that loads; when none does, the first one's error.
base::Result<Library> OpenNvidiaManagementLibrary();

}  // namespace kessnar::platform
