// Bounds every stage of the pipeline shares.
#pragma once

#include <cstdint>

namespace quon {

// Largest picture side a source hands on and a display surface takes; a
// larger surface request fails like a device out of memory.
inline constexpr uint32_t kMaxSurfaceSide = 8192;

}  // namespace quon
