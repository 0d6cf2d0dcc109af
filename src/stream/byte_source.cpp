#include "stream/byte_source.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace quon {

uint32_t CStreamByteSource::Read(void* destination, uint32_t count) {
    // A stream may return short reads before its end; the caller counts a
    // short read as the end, so keep asking until nothing comes.
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t total = 0;
    while (total < count) {
        const int32_t ask = static_cast<int32_t>(std::min<uint32_t>(count - total, INT32_MAX));
        const int32_t got = stream->Read(out + total, ask);
        if (got <= 0)
            break;
        total += static_cast<uint32_t>(std::min(got, ask));
    }
    return total;
}

uint32_t CMemoryByteSource::Read(void* destination, uint32_t count) {
    const auto n = static_cast<uint32_t>(count < left ? count : left);
    if (n != 0)
        std::memcpy(destination, next, n);
    next += n;
    left -= n;
    return n;
}

}  // namespace quon
