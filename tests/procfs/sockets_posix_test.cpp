/*
 * Checks how a listening TCP port is traced to a process through Linux's /proc tables.
 * ParseListeningSockets takes port and inode from the table text, and ListeningPid looks for the
 * process with a descriptor link to that inode. The lookup runs on a made-up proc tree in a
 * temporary folder, so no real process matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "procfs/sockets.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::procfs {
namespace {

namespace fs = std::filesystem;

// Ports are hexadecimal: 1F90 is 8080 and 04D2 is 1234. State 0A is listening, 01 established.
// Rows 0 and 1 share port 8080 and differ in state and inode.
const std::string tcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "4242 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "4343 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 00000000:04D2 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "0 1 0000000000000000 100 0 0 10 0\n";
// Port 1F40 is 8000, with inode 5151; it appears in this table only.
const std::string tcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:1F40 00000000000000000000000000000000:0000 0A "
    "00000000:00000000 00:00000000 00000000  1000        0 5151 1 0000000000000000 100 0 0 10 0\n";

TEST(SocketsTest, ListeningSocketsOnly) {
  const auto sockets = ParseListeningSockets(tcp + "garbage line\n");
  // The established one and the inode 0 (another namespace's) are left out.
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0].port, 8080);
  EXPECT_EQ(sockets[0].inode, 4242u);
}

// Creates the parent folders first, since opening a stream does not.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(SocketsTest, TheListeningProcessByItsDescriptors) {
  const testing::TempFolder root;
  const fs::path proc = root.path();
  Write(proc / "net" / "tcp", tcp);
  Write(proc / "net" / "tcp6", tcp6);
  fs::create_directories(proc / "30" / "fd");
  // The link target need not exist; its text carries the inode.
  fs::create_symlink("socket:[4343]", proc / "30" / "fd" / "3");  // a client, not the listener
  fs::create_directories(proc / "70" / "fd");
  fs::create_symlink("/dev/null", proc / "70" / "fd" / "0");
  fs::create_symlink("socket:[4242]", proc / "70" / "fd" / "7");
  fs::create_directories(proc / "90" / "fd");
  fs::create_symlink("socket:[5151]", proc / "90" / "fd" / "4");
  EXPECT_EQ(ListeningPid(proc, 8080), 70);
  // The third argument is a pid to try first, and the answer must be the same with or without it.
  EXPECT_EQ(ListeningPid(proc, 8080, 70), 70);
  EXPECT_EQ(ListeningPid(proc, 8080, 30), 70);  // the likely one holds it no longer
  EXPECT_EQ(ListeningPid(proc, 8000), 90);      // IPv6
  // Port 1234 is listed only with inode 0, port 9 not at all; both give no pid.
  EXPECT_EQ(ListeningPid(proc, 1234), std::nullopt);
  EXPECT_EQ(ListeningPid(proc, 9), std::nullopt);
}

}  // namespace
}  // namespace kessnar::procfs
