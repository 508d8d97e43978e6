/*
 * Checks which engine sockets are chosen from the environment, which names are accepted from an
 * engine's JSON answer, and which runtimes are asked at all. The environment is a map handed in
 * through a lookup function, and the answers are literal strings, so no engine has to run. The
 * last test relies on a socket path that does not exist: an attempt to connect would show up as a
 * failure.
 */
#include "containers/names.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kessnar::containers {
namespace {

// A name absent from the map reads as unset, while an empty string reads as set but empty; the two
// are told apart here.
std::vector<EngineSocket> SocketsWith(const std::map<std::string_view, std::string>& env) {
  return EngineSockets([&env](std::string_view name) -> std::optional<std::string> {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

TEST(EngineSocketsTest, SystemSocketsUnlessAUnixHostIsGiven) {
  using Sockets = std::vector<EngineSocket>;
  EXPECT_EQ(SocketsWith({}),
            (Sockets{{"docker", "/var/run/docker.sock"}, {"podman", "/run/podman/podman.sock"}}));
  EXPECT_EQ(
      SocketsWith({{"DOCKER_HOST", "unix:///run/user/1000/docker.sock"}, {"CONTAINER_HOST", ""}}),
      (Sockets{{"docker", "/run/user/1000/docker.sock"}, {"podman", "/run/podman/podman.sock"}}));
  // Another machine's engine, or a host we cannot read, is not asked.
  EXPECT_EQ(SocketsWith({{"DOCKER_HOST", "tcp://10.0.0.5:2375"},
                         {"CONTAINER_HOST", "ssh://me@host/run/podman/podman.sock"}}),
            Sockets{});
  // A unix host without a path drops docker altogether instead of falling back to the system
  // socket.
  EXPECT_EQ(SocketsWith({{"DOCKER_HOST", "unix://"}}),
            (Sockets{{"podman", "/run/podman/podman.sock"}}));
}

TEST(NameFromInspectTest, OnlyAPlainName) {
  struct Case {
    const char* body;
    std::optional<std::string> name;
  };
  // One leading slash is dropped from the name; what remains must be non-empty and free of spaces,
  // line breaks and control characters, since it ends up in printed text.
  const Case cases[] = {
      {R"({"Id":"3f4e","Name":"/trainer"})", "trainer"},           // docker
      {R"({"Id":"3f4e","Name":"web_1.blue-2"})", "web_1.blue-2"},  // podman
      {R"({"Id":"3f4e"})", std::nullopt},
      {R"({"Name":42})", std::nullopt},
      {R"({"Name":"/"})", std::nullopt},
      {R"({"Name":"/a b"})", std::nullopt},
      {R"({"Name":"/evil\u001b[2J"})", std::nullopt},
      {R"({"Name":"/x\nStatut: OK"})", std::nullopt},
      {R"(["Name","trainer"])", std::nullopt},
      {R"({"Name":"/trainer")", std::nullopt},  // cut short
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NameFromInspect(c.body), c.name) << c.body;
  // 128 characters is the longest name accepted; one more gives no name, not a shortened one.
  EXPECT_EQ(NameFromInspect(R"({"Name":")" + std::string(128, 'a') + R"("})"),
            std::string(128, 'a'));
  EXPECT_EQ(NameFromInspect(R"({"Name":")" + std::string(129, 'a') + R"("})"), std::nullopt);
}

// The lxc container already has its name and the kubernetes one has no engine here, so the missing
// socket is never tried and no failure comes back.
TEST(NameBookTest, OnlyEnginesWithAnAPIAreAsked) {
  NameBook book(std::vector<EngineSocket>{{"docker", "/nonexistent/docker.sock"}});
  models::Container pod{"9a8b7c6d5e4f", "kubernetes", ""};
  models::Container lxc{"web", "lxc", "web"};
  EXPECT_EQ(book.Name({&pod, &lxc}), std::nullopt);
  EXPECT_EQ(pod.Name, "");
}

}  // namespace
}  // namespace kessnar::containers
