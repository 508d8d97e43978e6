/*
 * Checks which names skip the resolver and how LookupWithin limits the cost of one that hangs. A
 * lookup that outlives its deadline goes on in the background, and until it ends further lookups
 * are refused without running.
 */
#include "platform/name_lookup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kessnar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(NameLookup, LocalhostNeedsNoResolver) {
  EXPECT_THAT(LoopbackOrHost("localhost"), ::testing::ElementsAre("127.0.0.1", "::1"));
  EXPECT_THAT(LoopbackOrHost("LocalHost"), ::testing::ElementsAre("127.0.0.1", "::1"));
  EXPECT_THAT(LoopbackOrHost("ollama.lan"), ::testing::ElementsAre("ollama.lan"));
  EXPECT_THAT(LoopbackOrHost("10.0.0.2"), ::testing::ElementsAre("10.0.0.2"));
}

// A name server that never answers costs the deadline and one thread, not
// one thread per check.
TEST(NameLookup, AHungResolverCostsItsDeadlineAndOneThread) {
  // Keeps the first resolver waiting until the test sets it. The lambda holds its own copy of the
  // shared future, since it outlives the call that gave up on it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto hung = LookupWithin<int>(
      [released] {
        released.wait();
        return base::Result<int>(1);
      },
      Clock::now() + 50ms, "ollama.lan");
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "résolution de ollama.lan : délai dépassé");

  bool asked = false;
  // Refused despite 10 s to spare; `asked` shows that the resolver was never called.
  const auto refused = LookupWithin<int>(
      [&asked] {
        asked = true;
        return base::Result<int>(2);
      },
      Clock::now() + 10s, "autre.lan");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "résolution de autre.lan : une résolution précédente n'a pas encore abouti");
  EXPECT_FALSE(asked);

  // Once the hung lookup ends, names are resolved again.
  release.set_value();
  base::Result<int> again = base::fail("pas encore");
  // The abandoned lookup ends on its own thread shortly after the release, so early attempts may
  // still be refused.
  for (const auto giveUp = Clock::now() + 10s; !again && Clock::now() < giveUp;) {
    std::this_thread::sleep_for(10ms);
    again = LookupWithin<int>([] { return base::Result<int>(3); }, Clock::now() + 10s, "a.lan");
  }
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, 3);
}

}  // namespace
}  // namespace kessnar::platform
