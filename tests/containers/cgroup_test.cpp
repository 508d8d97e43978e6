// The container named by /proc/<pid>/cgroup texts as each engine writes them,
// and the texts that only look like them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/containers.hpp"
#include "support/records_print.hpp"

namespace kessnar::containers {
namespace {

using models::Container;

// The ids all differ in their first 12 digits, so where a path holds two of them, the result shows
// which one was picked.
constexpr std::string_view dockerID =
    "d548c5b83fa61d8e3bd86ad42a7ffea9b7c86e3f9d8095c1577d3e1270bb9420";
constexpr std::string_view podmanID =
    "2f259bab93aaaaa2542ba43ef33eb990d0999ee1b9924b557b7be53c0b7a1bb9";
constexpr std::string_view kubeID =
    "7ab9b39a15b5b065f62b7d99d0e69e8f90ad69308a6ae873a8bbe70255646867";
constexpr std::string_view containerdID =
    "2397d068a8d1552a4c3f9147ba9c94e086bfd66fb2acb5bbaf47197105127d5f";
constexpr std::string_view outerID =
    "560e3e12b1e0dafa161e62fb3327ad65c98b7cd53849b17c627e8d3e1d419d6a";
// The strict-id rows depend on this length: dropping the first digit must give exactly 63, and
// appending one must give 65. A mistyped constant would otherwise make the negative rows pass for
// the wrong reason.
static_assert(dockerID.size() == 64 && podmanID.size() == 64 && kubeID.size() == 64 &&
              containerdID.size() == 64 && outerID.size() == 64);

const std::string podUID = "5f1c9a4e-2b7d-4c3a-9e8f-0a1b2c3d4e5f";
// The same pod id as it appears in a systemd slice name, where a dash marks nesting and is
// therefore replaced by an underscore.
const std::string podUnit = "5f1c9a4e_2b7d_4c3a_9e8f_0a1b2c3d4e5f";

// Needed for building the paths, as a string_view cannot be joined to a std::string with +.
std::string S(std::string_view text) { return std::string(text); }

// Every v1 hierarchy of a typical machine, all in `path` (systemd's too).
std::string V1(const std::string& path) {
  std::string text;
  int id = 12;
  for (const char* controllers :
       {"hugetlb", "pids", "cpu,cpuacct", "memory", "blkio", "devices", "freezer",
        "net_cls,net_prio", "perf_event", "cpuset", "rdma", "name=systemd"}) {
    text += std::to_string(id--) + ":" + controllers + ":" + path + "\n";
  }
  return text;
}
// The unified hierarchy always has id 0 and an empty controller field, hence the two colons in a
// row.
std::string V2(const std::string& path) { return "0::" + path + "\n"; }

Container Hex(std::string_view id, std::string_view runtime) {
  // The expected name is the first 12 digits of the id, such as d548c5b83fa6 for dockerID. The
  // last field stays empty, since these paths hold an id and no readable name.
  return {S(id.substr(0, 12)), S(runtime), ""};
}
// With lxc the path holds the name itself, so it fills both the first and the last field.
Container LXC(const std::string& name) { return {name, "lxc", name}; }

struct CgroupCase {
  std::string name;
  std::string text;
  // nullopt means that the text must name no container at all, which is a normal result and not an
  // error.
  std::optional<Container> want;
};

TEST(ContainerFromCgroup, NamesTheContainerOfEachEngineAndNothingElse) {
  const std::string upper = [] {
    std::string id = S(dockerID);
    // Digits are left alone and a to f are shifted into upper case: 'd' - 'a' + 'A' is 'D'. The
    // cast is there because the sum is an int.
    for (char& c : id) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    return id;
  }();
  // Ends with a slash so that a unit name can be added directly; used alone, it is the path of a
  // pod without a container.
  const std::string kubeV2 =
      "/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod" + podUnit + ".slice/";
  // With nested containers the innermost wins, so docker inside a pod is reported as docker. The
  // monitor rows hold a perfectly valid id and must still give nothing, since that process runs
  // outside the container. Within a pod, a docker- unit counts as kubernetes. In the third hybrid
  // row cpuset names nothing, so memory decides and the later docker line is not used. The noise
  // row builds its NUL with a length, as a literal would end there.
  const std::vector<CgroupCase> cases = {
      // docker
      {"docker v1", V1("/docker/" + S(dockerID)), Hex(dockerID, "docker")},
      {"docker v2", V2("/system.slice/docker-" + S(dockerID) + ".scope"), Hex(dockerID, "docker")},
      {"docker v2, systemd inside", V2("/system.slice/docker-" + S(dockerID) + ".scope/init.scope"),
       Hex(dockerID, "docker")},
      {"docker rootless",
       V2("/user.slice/user-1000.slice/user@1000.service/user.slice/docker-" + S(dockerID) +
          ".scope"),
       Hex(dockerID, "docker")},
      {"docker in docker: the innermost", V2("/docker/" + S(outerID) + "/docker/" + S(dockerID)),
       Hex(dockerID, "docker")},
      {"docker in an lxc container", V2("/lxc.payload.ci/docker/" + S(dockerID)),
       Hex(dockerID, "docker")},
      {"removed cgroup still named", V2("/system.slice/docker-" + S(dockerID) + ".scope (deleted)"),
       Hex(dockerID, "docker")},
      // podman
      {"podman", V2("/machine.slice/libpod-" + S(podmanID) + ".scope"), Hex(podmanID, "podman")},
      {"podman rootless, split cgroups",
       V2("/user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + S(podmanID) +
          ".scope/container"),
       Hex(podmanID, "podman")},
      {"podman in a pod",
       V2("/machine.slice/machine-libpod_pod_" + S(outerID) + ".slice/libpod-" + S(podmanID) +
          ".scope"),
       Hex(podmanID, "podman")},
      {"podman cgroupfs v1", V1("/libpod_parent/libpod-" + S(podmanID)), Hex(podmanID, "podman")},
      {"podman's monitor is outside", V2("/machine.slice/libpod-conmon-" + S(podmanID) + ".scope"),
       std::nullopt},
      // kubernetes: the container's id, not the pod's
      {"kubernetes v1 burstable", V1("/kubepods/burstable/pod" + podUID + "/" + S(kubeID)),
       Hex(kubeID, "kubernetes")},
      {"kubernetes v1 guaranteed", V1("/kubepods/pod" + podUID + "/" + S(kubeID)),
       Hex(kubeID, "kubernetes")},
      {"kubernetes v2 containerd", V2(kubeV2 + "cri-containerd-" + S(kubeID) + ".scope"),
       Hex(kubeID, "kubernetes")},
      {"kubernetes v2 cri-o", V2(kubeV2 + "crio-" + S(kubeID) + ".scope"),
       Hex(kubeID, "kubernetes")},
      {"kubernetes v2 docker", V2(kubeV2 + "docker-" + S(kubeID) + ".scope"),
       Hex(kubeID, "kubernetes")},
      {"cri-o's monitor is outside", V2(kubeV2 + "crio-conmon-" + S(kubeID) + ".scope"),
       std::nullopt},
      {"a pod without a container", V2(kubeV2), std::nullopt},
      {"docker in a kubernetes container",
       V1("/kubepods/besteffort/pod" + podUID + "/" + S(outerID) + "/docker/" + S(dockerID)),
       Hex(dockerID, "docker")},
      // containerd alone
      {"containerd v2", V2("/system.slice/cri-containerd-" + S(containerdID) + ".scope"),
       Hex(containerdID, "containerd")},
      {"containerd v1", V1("/containerd/" + S(containerdID)), Hex(containerdID, "containerd")},
      {"nerdctl", V2("/system.slice/nerdctl-" + S(containerdID) + ".scope"),
       Hex(containerdID, "containerd")},
      // lxc and lxd: named, no hex id
      {"lxc v1", V1("/lxc/web01"), LXC("web01")},
      {"lxc v1, inside its systemd", V1("/lxc/web01/system.slice/ssh.service"), LXC("web01")},
      {"lxc v2", V2("/lxc.payload.web01/system.slice/ssh.service"), LXC("web01")},
      {"lxd", V2("/lxc.payload.build-runner_2/init.scope"), LXC("build-runner_2")},
      {"lxc's monitor is outside", V2("/lxc.monitor.web01"), std::nullopt},
      {"lxc name with control characters", V2("/lxc.payload.web\x1b[2J"), std::nullopt},
      {"lxc name empty", V2("/lxc.payload."), std::nullopt},
      {"lxc name too long", V2("/lxc.payload." + std::string(65, 'a')), std::nullopt},
      // hybrid: v2 first, else the first v1 line that names one
      {"hybrid prefers the v2 line",
       V1("/docker/" + S(dockerID)) + V2("/machine.slice/libpod-" + S(podmanID) + ".scope"),
       Hex(podmanID, "podman")},
      {"hybrid, v2 line names nothing", V1("/docker/" + S(dockerID)) + V2("/"),
       Hex(dockerID, "docker")},
      {"hybrid, first naming v1 line",
       "3:cpuset:/\n2:memory:/lxc/first\n1:name=systemd:/docker/" + S(dockerID) + "\n0::/\n",
       LXC("first")},
      // no container
      {"user session", V2("/user.slice/user-1000.slice/session-2.scope"), std::nullopt},
      {"init", V2("/init.scope"), std::nullopt},
      {"root", V2("/") + V1("/"), std::nullopt},
      {"empty", "", std::nullopt},
      // strict ids
      {"short id", V2("/docker/" + S(dockerID.substr(0, 12))), std::nullopt},
      {"short id in a unit", V2("/system.slice/docker-abc123.scope"), std::nullopt},
      {"63 hex digits", V2("/system.slice/docker-" + S(dockerID.substr(1)) + ".scope"),
       std::nullopt},
      {"65 hex digits", V2("/docker/" + S(dockerID) + "0"), std::nullopt},
      {"upper case", V2("/docker/" + upper), std::nullopt},
      {"not hex", V2("/docker/" + S(dockerID.substr(1)) + "g"), std::nullopt},
      {"unit with a tail", V2("/system.slice/docker-" + S(dockerID) + ".scopex"), std::nullopt},
      {"bare id of no engine", V2("/system.slice/" + S(dockerID)), std::nullopt},
      // lines that are not cgroup lines
      {"no hierarchy id", "::/docker/" + S(dockerID) + "\n", std::nullopt},
      {"hierarchy id not a number", "x::/docker/" + S(dockerID) + "\n", std::nullopt},
      {"relative path", "0::docker/" + S(dockerID) + "\n", std::nullopt},
      {"missing fields", "0:/docker/" + S(dockerID) + "\n", std::nullopt},
      {"binary noise", std::string(1, '\0') + "\xff:\n::\n0::\n\n:::::/\n", std::nullopt},
  };
  for (const CgroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the optionals as a whole, so a container found where none is expected fails just as
    // a wrong one does. The trace above names the row.
    EXPECT_EQ(ContainerFromCgroup(c.text), c.want);
  }
}

struct NSpidCase {
  std::string name;
  std::string text;
  // Empty when the process shares the reader's namespace or the line cannot be trusted as a list
  // of pids.
  std::optional<std::int64_t> want;
};

// A real status file around its NSpid line (NStgid, just above, is not it).
std::string Status(const std::string& nspid) {
  // The neighbouring lines are traps. NStgid ends in 3 and NSpgid in 1, so code that took the
  // wrong line would return one of those instead of the 7 the rows expect. The argument must bring
  // its own newline, or NSpgid would run on from it.
  return "Name:\tpython3\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t48213\nNgid:\t0\n"
         "Pid:\t48213\nPPid:\t48190\nTracerPid:\t0\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n"
         "FDSize:\t64\nGroups:\t \nNStgid:\t48213\t99\t3\n" +
         nspid + "NSpgid:\t48213\t1\t1\nNSsid:\t48213\t1\t1\nVmPeak:\t 9462608 kB\n";
}

TEST(NamespacePid, IsTheLastEntryOfAnNSpidLineOfSeveral) {
  // The line lists the pid in each nested namespace, outermost first, so 48213, 310, 7 gives 7,
  // while a single entry means there is no inner namespace. One bad entry spoils the whole line,
  // even in the middle with a good 7 after it. Zero, negative numbers and values beyond 64 bits
  // are no pids. The bare "NSpid:" row also shows that reading must not run on into the next line.
  const std::vector<NSpidCase> cases = {
      {"same namespace", Status("NSpid:\t48213\n"), std::nullopt},
      {"one level", Status("NSpid:\t48213\t7\n"), 7},
      {"nested", Status("NSpid:\t48213\t310\t7\n"), 7},
      {"no NSpid line (old kernel)", "Name:\tpython3\nPid:\t48213\nNStgid:\t48213\t7\n",
       std::nullopt},
      {"empty line", Status("NSpid:\n"), std::nullopt},
      {"not a number", Status("NSpid:\t48213\tx7\n"), std::nullopt},
      {"negative", Status("NSpid:\t48213\t-7\n"), std::nullopt},
      {"zero", Status("NSpid:\t48213\t0\n"), std::nullopt},
      {"too large", Status("NSpid:\t48213\t99999999999999999999\n"), std::nullopt},
      {"garbage in the middle", Status("NSpid:\t48213\t?\t7\n"), std::nullopt},
      {"empty text", "", std::nullopt},
  };
  for (const NSpidCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A result of nullopt is compared like a number, so a row that expects nothing fails if a pid
    // is returned, and the other way round.
    EXPECT_EQ(NamespacePid(c.text), c.want);
  }
}

}  // namespace
}  // namespace kessnar::containers
