// The pipe by which the service tells its launcher how its start went.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "scratch.hpp"

namespace kessnar::daemon {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ScratchTest;

// The launcher reads until the service closes its end: what came before
// then, but no end while a writer still holds it.
TEST(ReadyPipeChannel, TheReadingEndsWhenTheWriterCloses) {
  auto pipe = platform::OpenReadyPipe();
  ASSERT_TRUE(pipe) << pipe.error().message();
  EXPECT_FALSE(pipe->childNumber.empty());
  ASSERT_TRUE(pipe->write.Write("ok"));

  const platform::PipeText open = platform::ReadUntilClosed(pipe->read, 50ms);
  EXPECT_EQ(open.text, "ok");
  EXPECT_FALSE(open.closed);

  pipe->write = platform::File();
  const platform::PipeText closed = platform::ReadUntilClosed(pipe->read, 60s);
  EXPECT_EQ(closed.text, "");
  EXPECT_TRUE(closed.closed);
}

class ReadyPipeAdoption : public ScratchTest {};

// A number left in the environment by mistake never takes a file or a
// standard stream for the launcher's pipe.
TEST_F(ReadyPipeAdoption, OnlyAPipeIsTaken) {
  auto file = platform::OpenAppendNoFollow(path("k.log"),
                                           {base::Error("link"), base::Error("not regular")});
  ASSERT_TRUE(file) << file.error().message();
  for (const std::string number : {"", "abc", "-1", "0", "3x"}) {
    EXPECT_FALSE(platform::AdoptReadyPipe(number)) << number;
  }
  auto taken = platform::AdoptReadyPipe(std::to_string(file->handle()));
  ASSERT_FALSE(taken);
  EXPECT_THAT(taken.error().message(), HasSubstr("not a pipe"));
  EXPECT_TRUE(file->Write("still ours\n"));
}

}  // namespace
}  // namespace kessnar::daemon
