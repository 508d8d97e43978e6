#pragma once

// Names shared by the exports.

#include <string>
#include <vector>

namespace kessnar::report {

// For each key, how many times it occurred up to and including itself
// (1, 1, 2, …): a later sensor with the same name gets "#2", so no two
// series or perfdata labels are the same.
std::vector<int> Occurrences(const std::vector<std::string>& keys);

}  // namespace kessnar::report
