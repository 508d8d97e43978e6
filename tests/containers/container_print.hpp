#pragma once

// How gtest shows a container in a failed comparison.

#include <ostream>

#include "models/stats.hpp"

namespace kessnar::models {

inline void PrintTo(const Container& container, std::ostream* out) {
  *out << "Container{ID=\"" << container.ID << "\", Runtime=\"" << container.Runtime
       << "\", Name=\"" << container.Name << "\"}";
}

}  // namespace kessnar::models
