/*
 * Checks that New hands out a separate object on each call, and that its dynamic type is
 * WindowsProvider.
 */
#include <gtest/gtest.h>

#include "hardware/provider.hpp"
#include "hardware/windows/windows_provider.hpp"

namespace kessnar::hardware {
namespace {

TEST(New, MakesAFreshWindowsProvider) {
  const auto first = New();
  const auto second = New();
  EXPECT_NE(dynamic_cast<WindowsProvider*>(first.get()), nullptr);
  EXPECT_NE(first.get(), second.get());
}

}  // namespace
}  // namespace kessnar::hardware
