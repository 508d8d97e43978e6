#pragma once

// Names shared by the outputs.

#include <string>
#include <string_view>
#include <vector>

namespace kessnar::report {

// For each key, how many times it occurred up to and including itself
// (1, 1, 2, …): a later sensor with the same name gets "#2", so no two
// series or perfdata labels are the same.
std::vector<int> Occurrences(const std::vector<std::string>& keys);

// The French name of a probe key for the console ("Températures").
std::string_view ProbeLabel(std::string_view key);

}  // namespace kessnar::report
