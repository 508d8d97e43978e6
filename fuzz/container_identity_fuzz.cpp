// What a process's own files can say about its container: a cgroup text, a
// status text and an engine's inspect reply, cut at NUL bytes. The process
// chooses much of that text, so whatever comes out must be a plain id, a
// known runtime and a plain name; a PID is above 0.
#include <algorithm>
#include <array>
#include <string_view>

#include "containers/containers.hpp"
#include "containers/names.hpp"
#include "fuzz_input.hpp"

namespace {

bool IsPlain(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit && std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
}

bool IsShortID(std::string_view id) {
  return id.size() == 12 && std::ranges::all_of(id, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

constexpr std::array<std::string_view, 6> runtimes = {"docker",     "podman", "containerd",
                                                      "kubernetes", "cri-o",  "lxc"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kessnar::fuzz::Require;
  const auto parts = kessnar::fuzz::SplitAtNul(kessnar::fuzz::AsText(data, size));
  if (const auto container = kessnar::containers::ContainerFromCgroup(parts[0])) {
    Require(std::ranges::find(runtimes, container->Runtime) != runtimes.end());
    if (container->Runtime == "lxc") {
      Require(IsPlain(container->ID, 64) && container->Name == container->ID);
    } else {
      Require(IsShortID(container->ID) && container->Name.empty());
    }
  }
  if (parts.size() > 1) {
    const auto nsPid = kessnar::containers::NamespacePid(parts[1]);
    Require(!nsPid || *nsPid > 0);
  }
  if (parts.size() > 2) {
    const auto name = kessnar::containers::NameFromInspect(parts[2]);
    Require(!name || IsPlain(*name, 128));
  }
  return 0;
}
