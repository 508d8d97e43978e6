// A process's identity from its files in a /proc tree, and an empty one
// whatever is wrong with them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "containers/containers.hpp"
#include "containers/proc_tree.hpp"
#include "support/records_print.hpp"

namespace kessnar::containers {
namespace {

using models::Container;
using testing::ProcTree;

// The 64-digit id in the scope name is expected back as its first 12 digits, d548c5b83fa6.
const std::string dockerUnit =
    "0::/system.slice/docker-d548c5b83fa61d8e3bd86ad42a7ffea9b7c86e3f9d8095c1577d3e1270bb9420"
    ".scope\n";
// The name is empty because neither file carries one; the cgroup line gives only the id and the
// runtime.
const Container docker{"d548c5b83fa6", "docker", ""};

struct IdentifyCase {
  std::string name;
  std::int64_t pid;
  std::optional<Container> want;
  // 0 stands for no separate inner PID: NSpid repeats the outer number, lists just one, or cannot
  // be read.
  std::int64_t wantNsPid;
};

TEST(Identify, ReadsTheCgroupAndStatusOfTheProcess) {
  const ProcTree tree;
  tree.Write(4242, "cgroup", dockerUnit);
  // NSpid goes from the outer namespace to the inner one, so the last number, 17, is the wanted
  // one.
  tree.Write(4242, "status", "Name:\tllama-server\nPid:\t4242\nNSpid:\t4242\t17\n");
  tree.Write(4343, "cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");
  tree.Write(4343, "status", "Name:\tblender\nPid:\t4343\nNSpid:\t4343\n");
  tree.Write(4444, "cgroup", dockerUnit);
  tree.Write(4444, "status", "Name:\tpython3\nNSpid:\t4444\t4444\n");
  tree.Write(4545, "cgroup", dockerUnit);
  // With no cgroup file the inner PID 2 must still be found: a failure on one file may not discard
  // what the other says.
  tree.Write(4646, "status", "Name:\tbwrap\nNSpid:\t4646\t2\n");
  // A path that exists but is a folder must give an empty identity, the same as an absent file.
  std::filesystem::create_directories(tree.Entry(4747, "cgroup"));
  std::filesystem::create_directories(tree.Entry(4747, "status"));

  const std::vector<IdentifyCase> cases = {
      {"in a container", 4242, docker, 17},
      {"on the host", 4343, std::nullopt, 0},
      {"inner PID equal to the PID", 4444, docker, 0},
      {"no status file", 4545, docker, 0},
      {"no cgroup file", 4646, std::nullopt, 2},
      {"folders in place of the files", 4747, std::nullopt, 0},
      {"process gone", 9999, std::nullopt, 0},
      {"no such PID", 0, std::nullopt, 0},
      {"negative PID", -1, std::nullopt, 0},
  };
  for (const IdentifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Identity got = Identify(tree.proc(), c.pid);
    EXPECT_EQ(got.container, c.want);
    EXPECT_EQ(got.nsPid, c.wantNsPid);
  }
}

}  // namespace
}  // namespace kessnar::containers
