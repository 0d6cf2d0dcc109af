// MD5 (RFC 1321), for the per-frame digests of the bench.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quon {

class CMd5 {
public:
    CMd5();
    void Update(const void* data, size_t size);
    // Finishes the digest; the object must be reset before it is used again.
    void Final(uint8_t digest[16]);
    std::string FinalHex();
    void Reset();

private:
    void Block(const uint8_t* block);

    uint32_t state[4];
    uint64_t length;  // bytes hashed so far
    uint8_t pending[64];
    size_t pendingSize;
};

}  // namespace quon
