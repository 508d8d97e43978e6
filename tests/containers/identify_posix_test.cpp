// A FIFO in the place of a process's cgroup file: reading it would wait for
// a writer that never comes. It is refused at once, and the rest is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "containers/containers.hpp"
#include "containers/proc_tree.hpp"

namespace kessnar::containers {
namespace {

using testing::ProcTree;

TEST(IdentifyPosix, FifoInPlaceOfTheCgroupDoesNotBlock) {
  const ProcTree tree;
  const std::filesystem::path cgroup = tree.Entry(5050, "cgroup");
  ASSERT_EQ(::mkfifo(cgroup.c_str(), 0600), 0);
  tree.Write(5050, "status", "Name:\tpython3\nNSpid:\t5050\t9\n");

  const Identity got = Identify(tree.proc(), 5050);
  EXPECT_FALSE(got.container);
  EXPECT_EQ(got.nsPid, 9);
  EXPECT_TRUE(std::filesystem::is_fifo(cgroup));
}

}  // namespace
}  // namespace kessnar::containers
