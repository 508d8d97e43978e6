/*
 * Loads the first candidate apart from the rest, since its error must outlast the later attempts
 * to be returned when all fail.
 */
#include "platform/library.hpp"

namespace kessnar::platform {

base::Result<Library> OpenNvidiaManagementLibrary() {
  const std::vector<std::string> candidates = NvidiaManagementLibraryCandidates();
  auto first = OpenLibrary(candidates.front());
  if (first) return first;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    if (auto library = OpenLibrary(candidates[i])) return library;
  }
  return first;
}

}  // namespace kessnar::platform
