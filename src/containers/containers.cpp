#include "containers/containers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "procfs/procfs.hpp"

namespace kessnar::containers {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t fullIDLength = 64;
constexpr std::size_t shortIDLength = 12;
constexpr std::size_t maxLXCNameLength = 64;

constexpr std::string_view kubernetesRuntime = "kubernetes";
constexpr std::string_view lxcRuntime = "lxc";

// A systemd unit (or cgroupfs folder) named after the container's full id.
struct UnitForm {
  std::string_view prefix;
  std::string_view suffix;
  std::string_view runtime;
};
// "libpod-conmon-<id>.scope" holds podman's monitor, outside the container:
// its middle is not an id, so the strict id test leaves it out.
constexpr std::array unitForms = {
    UnitForm{"docker-", ".scope", "docker"},
    UnitForm{"libpod-", ".scope", "podman"},
    UnitForm{"libpod-", "", "podman"},  // podman's cgroupfs manager
    UnitForm{"cri-containerd-", ".scope", "containerd"},
    UnitForm{"nerdctl-", ".scope", "containerd"},
    UnitForm{"crio-", ".scope", "cri-o"},
};

// cgroupfs drivers: one folder per container under the engine's own.
struct ParentForm {
  std::string_view folder;
  std::string_view runtime;
};
constexpr std::array parentForms = {
    ParentForm{"docker", "docker"},
    ParentForm{"containerd", "containerd"},
};

// Engines write their ids in lower case; anything else is not theirs.
bool IsFullID(std::string_view text) {
  return text.size() == fullIDLength && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsASCIIAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Names are shown to users: a short, plain word or none.
bool IsLXCName(std::string_view text) {
  return !text.empty() && text.size() <= maxLXCNameLength && IsASCIIAlnum(text.front()) &&
         std::ranges::all_of(
             text, [](char c) { return IsASCIIAlnum(c) || c == '-' || c == '_' || c == '.'; });
}

models::Container FromFullID(std::string_view id, std::string_view runtime) {
  return {std::string(id.substr(0, shortIDLength)), std::string(runtime), {}};
}

std::optional<models::Container> FromUnit(std::string_view part) {
  for (const UnitForm& form : unitForms) {
    if (part.size() < form.prefix.size() + form.suffix.size() || !part.starts_with(form.prefix) ||
        !part.ends_with(form.suffix))
      continue;
    const auto id =
        part.substr(form.prefix.size(), part.size() - form.prefix.size() - form.suffix.size());
    if (IsFullID(id)) return FromFullID(id, form.runtime);
  }
  return std::nullopt;
}

std::optional<models::Container> FromLXC(std::string_view part, std::string_view parent) {
  constexpr std::string_view payload = "lxc.payload.";
  std::string_view name;
  if (parent == "lxc") {
    name = part;
  } else if (part.starts_with(payload)) {
    name = part.substr(payload.size());
  }
  if (!IsLXCName(name)) return std::nullopt;
  return models::Container{std::string(name), std::string(lxcRuntime), std::string(name)};
}

// The container one folder of a cgroup path names, given the folder above it.
std::optional<models::Container> FromPart(std::string_view part, std::string_view parent,
                                          bool underKubepods) {
  if (auto unit = FromUnit(part)) return unit;
  if (IsFullID(part)) {
    if (underKubepods) return FromFullID(part, kubernetesRuntime);
    for (const ParentForm& form : parentForms) {
      if (parent == form.folder) return FromFullID(part, form.runtime);
    }
    return std::nullopt;
  }
  return FromLXC(part, parent);
}

// The innermost container of a cgroup path. Kubernetes names its containers'
// cgroups after the engine that runs them, under its own "kubepods" folders.
std::optional<models::Container> FromPath(std::string_view path) {
  std::optional<models::Container> found;
  std::string_view parent;
  bool underKubepods = false;
  for (const std::string_view part : base::Split(path, '/')) {
    if (part.find("kubepods") != std::string_view::npos) underKubepods = true;
    if (auto container = FromPart(part, parent, underKubepods)) {
      if (underKubepods && container->Runtime != lxcRuntime) container->Runtime = kubernetesRuntime;
      found = std::move(container);
      underKubepods = false;
    }
    parent = part;
  }
  return found;
}

struct CgroupLine {
  bool unified = false;  // the v2 hierarchy
  std::string_view path;
};

// "<hierarchy id>:<controllers>:<path>"; v2's line is "0::<path>".
std::optional<CgroupLine> ParseCgroupLine(std::string_view line) {
  const auto fields = base::Split(line, ':', 3);
  if (fields.size() != 3 || !procfs::ParseUnsigned(fields[0]) || !fields[2].starts_with('/')) {
    return std::nullopt;
  }
  std::string_view path = fields[2];
  // The kernel marks a removed v2 cgroup that still holds the process.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
  return CgroupLine{fields[0] == "0" && fields[1].empty(), path};
}

std::optional<std::int64_t> ParsePid(std::string_view text) {
  const auto value = procfs::ParseUnsigned(text);
  if (!value || *value == 0 || *value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

}  // namespace

std::optional<models::Container> ContainerFromCgroup(std::string_view cgroupFile) {
  std::optional<models::Container> firstV1;
  for (const std::string_view line : base::Split(cgroupFile, '\n')) {
    const auto parsed = ParseCgroupLine(line);
    if (!parsed) continue;
    auto container = FromPath(parsed->path);
    if (!container) continue;
    if (parsed->unified) return container;
    if (!firstV1) firstV1 = std::move(container);
  }
  return firstV1;
}

std::optional<std::int64_t> NamespacePid(std::string_view statusFile) {
  constexpr std::string_view key = "NSpid:";
  for (const std::string_view line : base::Split(statusFile, '\n')) {
    if (!line.starts_with(key)) continue;
    const auto entries = procfs::Words(line.substr(key.size()));
    if (entries.size() < 2) return std::nullopt;
    std::optional<std::int64_t> innermost;
    for (const std::string_view entry : entries) {
      innermost = ParsePid(entry);
      if (!innermost) return std::nullopt;
    }
    return innermost;
  }
  return std::nullopt;
}

Identity Identify(const fs::path& proc, std::int64_t pid) {
  Identity identity;
  if (pid <= 0) return identity;
  const fs::path dir = proc / std::to_string(pid);
  if (const auto cgroup = procfs::ReadSmallFile(dir / "cgroup")) {
    identity.container = ContainerFromCgroup(*cgroup);
  }
  if (const auto status = procfs::ReadSmallFile(dir / "status")) {
    const auto inner = NamespacePid(*status);
    if (inner && *inner != pid) identity.nsPid = *inner;
  }
  return identity;
}

}  // namespace kessnar::containers
