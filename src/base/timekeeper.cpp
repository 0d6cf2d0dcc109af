#include "base/timekeeper.h"

#include <time.h>

namespace quon {

uint32_t MillisecondCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int64_t CBasicReferenceClock::GetTime() {
    return static_cast<int64_t>(static_cast<uint64_t>(MillisecondCounter()) * 10000u);
}

}  // namespace quon
