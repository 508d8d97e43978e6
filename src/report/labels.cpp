#include "report/labels.hpp"

#include <map>

namespace kessnar::report {

std::vector<int> Occurrences(const std::vector<std::string>& keys) {
  std::map<std::string, int, std::less<>> seen;
  std::vector<int> counts;
  counts.reserve(keys.size());
  for (const std::string& key : keys) counts.push_back(++seen[key]);
  return counts;
}

}  // namespace kessnar::report
