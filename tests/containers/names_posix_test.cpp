// A fake engine on a unix socket in a scratch folder: what it answers, how
// often it is asked, and an engine that never answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "containers/names.hpp"
#include "support/tool_fixture.hpp"

namespace kessnar::containers {
namespace {

// Serves `reply` to each connection until dropped; `silent` reads and never answers.
class FakeEngine {
 public:
  // Binds and listens before the thread starts, so a client that connects right after construction
  // is queued by the kernel even if serve() has not reached accept yet.
  FakeEngine(std::string path, std::string reply, bool silent = false)
      : path_(std::move(path)), reply_(std::move(reply)), silent_(silent) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size - 1 bytes are copied into a zeroed struct, so the path stays terminated
    // whatever its length.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown wakes the accept that serve() is blocked in, which then fails and ends the loop.
  // The descriptor is closed only after the join, since the thread uses it until then.
  ~FakeEngine() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    for (;;) {
      // Connections are served one after the other, so a silent one also holds back those queued
      // behind it.
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      // Counted before the reply is written: a client that has its answer is already in the count
      // when the test reads it.
      ++requests_;
      char buffer[4096];
      (void)::read(peer, buffer, sizeof buffer);
      if (silent_) {
        // Holds the connection past the caller's budget.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
      } else {
        (void)::write(peer, reply_.data(), reply_.size());
      }
      ::close(peer);
    }
  }

  std::string path_;
  std::string reply_;
  bool silent_;
  int listener_ = -1;
  // Atomic because the serving thread increments it while the test thread reads it.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Content-Length is computed from the body, so the client can tell where the answer ends without
// waiting for the close.
std::string Reply(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// The same id appears twice within a call and again over three calls. Six containers to name
// therefore cost one request, which shows that the book keeps the answer both inside a call and
// between calls.
TEST(NameBookPosixTest, EachContainerIsAskedOnce) {
  const kessnar::testing::TempFolder folder;
  const std::string path = folder.path() + "/docker.sock";
  const FakeEngine engine(path, Reply("200 OK", R"({"Name":"/trainer"})"));
  NameBook book(std::vector<EngineSocket>{{"docker", path}});
  for (int check = 0; check < 3; ++check) {
    models::Container a{"3f4e5d6c7b8a", "docker", ""};
    models::Container again{"3f4e5d6c7b8a", "docker", ""};
    EXPECT_EQ(book.Name({&a, &again}), std::vector<models::SourceFailure>{});
    EXPECT_EQ(a.Name, "trainer");
    EXPECT_EQ(again.Name, "trainer");
  }
  EXPECT_EQ(engine.requests(), 1);
}

// A 404 is an answer, not a failure of the engine: no failure is reported, the name stays empty,
// and the second call is settled without a second request.
TEST(NameBookPosixTest, AnUnknownContainerStaysUnnamedAndIsNotAskedAgain) {
  const kessnar::testing::TempFolder folder;
  const std::string path = folder.path() + "/docker.sock";
  const FakeEngine engine(path, Reply("404 Not Found", R"({"message":"No such container"})"));
  NameBook book(std::vector<EngineSocket>{{"docker", path}});
  models::Container gone{"3f4e5d6c7b8a", "docker", ""};
  EXPECT_EQ(book.Name({&gone}), std::vector<models::SourceFailure>{});
  EXPECT_EQ(book.Name({&gone}), std::vector<models::SourceFailure>{});
  EXPECT_EQ(gone.Name, "");
  EXPECT_EQ(engine.requests(), 1);
}

// Nothing listens at the path at first, so the connection fails. Unlike a 404, this must not be
// remembered against the container, or it would stay unnamed once the engine is up.
TEST(NameBookPosixTest, AnEngineThatCannotBeAskedFailsOncePerCallAndIsAskedAgainLater) {
  const kessnar::testing::TempFolder folder;
  const std::string path = folder.path() + "/docker.sock";
  NameBook book(std::vector<EngineSocket>{{"docker", path}});
  models::Container a{"3f4e5d6c7b8a", "docker", ""};
  models::Container b{"0123456789ab", "docker", ""};
  auto failures = book.Name({&a, &b});
  ASSERT_TRUE(failures);
  // Two containers share the one engine, and its failure is reported once, not per container.
  ASSERT_EQ(failures->size(), 1u);
  EXPECT_EQ(failures->front().Source, "docker");
  EXPECT_TRUE(failures->front().Error.starts_with(path + " : ")) << failures->front().Error;

  // The engine started meanwhile: the next check names the containers.
  const FakeEngine engine(path, Reply("200 OK", R"({"Name":"/trainer"})"));
  EXPECT_EQ(book.Name({&a}), std::vector<models::SourceFailure>{});
  EXPECT_EQ(a.Name, "trainer");
}

// The engine holds the connection for 400 ms against a budget of 100 ms, so the call has to give
// up by itself. Asking for the second container too would spend the budget twice.
TEST(NameBookPosixTest, AnEngineThatNeverAnswersCostsTheBudgetOnly) {
  const kessnar::testing::TempFolder folder;
  const std::string path = folder.path() + "/docker.sock";
  const FakeEngine engine(path, "", /*silent=*/true);
  NameBook book(std::vector<EngineSocket>{{"docker", path}}, std::chrono::milliseconds(100));
  models::Container a{"3f4e5d6c7b8a", "docker", ""};
  models::Container b{"0123456789ab", "docker", ""};
  const auto failures = book.Name({&a, &b});
  ASSERT_TRUE(failures);
  ASSERT_EQ(failures->size(), 1u);
  EXPECT_NE(failures->front().Error.find("délai dépassé (100ms)"), std::string::npos)
      << failures->front().Error;
  EXPECT_EQ(engine.requests(), 1);  // the second container waits for the next check
}

}  // namespace
}  // namespace kessnar::containers
