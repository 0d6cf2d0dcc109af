// The narrow input of a decoder: bytes in order, nothing else. The system
// demultiplexer's video reader is one; a stream holding a bare elementary
// stream is another.
#pragma once

#include <cstdint>

#include "stream/stream.h"

namespace quon {

class IByteSource {
public:
    virtual ~IByteSource() = default;
    // Copies up to `count` bytes; fewer only at the end of the data.
    virtual uint32_t Read(void* destination, uint32_t count) = 0;
};

// The bytes of a CStream from its position on.
class CStreamByteSource : public IByteSource {
public:
    explicit CStreamByteSource(CStream* stream) : stream(stream) {}
    uint32_t Read(void* destination, uint32_t count) override;

private:
    CStream* stream;  // not owned
};

// Bytes in memory, not owned, in order.
class CMemoryByteSource : public IByteSource {
public:
    void Reset(const uint8_t* data, size_t size) {
        next = data;
        left = size;
    }
    uint32_t Read(void* destination, uint32_t count) override;

private:
    const uint8_t* next = nullptr;
    size_t left = 0;
};

}  // namespace quon
