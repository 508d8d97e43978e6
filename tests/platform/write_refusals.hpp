/*
 * Shared check that tries three ways of writing on one path and expects the same refusal from
 * each.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"

namespace kessnar::platform {

// Appending, writing whole and replacing `path` each fail with `refusals`'
// notRegular error.
inline void ExpectEveryWriteRefused(const std::string& path, const Refusals& refusals,
                                    const Refusals& temporaryRefusals) {
  // A failed ASSERT leaves only this helper, not the calling test; it guards the error() call that
  // follows, which needs a failed result.
  auto opened = OpenAppendNoFollow(path, refusals);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), refusals.notRegular.message());
  auto written = WriteFileNoFollow(path, "x", refusals);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), refusals.notRegular.message());
  // The temporary file has refusals of its own, so if the messages differ, a refusal of the ".tmp"
  // path instead of `path` is noticed.
  auto replaced = ReplaceFileNoFollow({.path = path,
                                       .refusals = refusals,
                                       .temporary = path + ".tmp",
                                       .temporaryRefusals = temporaryRefusals},
                                      "42");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), refusals.notRegular.message());
}

}  // namespace kessnar::platform
