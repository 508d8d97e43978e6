#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kessnar::testing {

// A fresh empty folder under the system's temporary folder, removed when dropped.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the folder, with the native separator.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// Sets (or with nothing, removes) an environment variable until dropped.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The separator of PATH-like lists on this system (':' or ';').
char PathListSeparator();

// Sets the fake tools up for one test: a fresh folder for their replies and
// call log (KESSNAR_FAKE_DIR), and the fake-tools folder first on PATH. The
// environment is put back and the folder removed when the fixture is dropped.
class ToolFixture {
 public:
  ToolFixture();

  // The folder holding calls.log and the reply files.
  const std::string& dir() const { return folder_.path(); }
  // The folder of the built fake tools, as an absolute native path.
  static std::string ToolsDir();

  // Writes <dir>/<fileName>, e.g. "gpu.out", "taskkill.code", bytes unchanged.
  void Write(std::string_view fileName, std::string_view content) const;
  // <key>.out with `out`, and <key>.code when `code` is not 0.
  void Reply(std::string_view key, std::string_view out, int code = 0) const;

  // Every call recorded so far: the tool's name, then its arguments.
  std::vector<std::vector<std::string>> Calls() const;

 private:
  TempFolder folder_;
  ScopedEnv fakeDir_;
  ScopedEnv path_;
};

}  // namespace kessnar::testing
