// Composes bit streams for hand-made test inputs: start codes, headers, packets.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvra_test {

class BitWriter {
public:
    // Appends the low `count` bits of `value`, most significant first.
    BitWriter& Bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            current = static_cast<uint8_t>((current << 1) | ((value >> i) & 1u));
            if (++used == 8) {
                bytes.push_back(current);
                current = 0;
                used = 0;
            }
        }
        return *this;
    }
    BitWriter& Byte(uint8_t value) { return Bits(value, 8); }
    BitWriter& Bytes(const std::vector<uint8_t>& values) {
        for (uint8_t v : values)
            Byte(v);
        return *this;
    }
    // 0x000001xx, after padding to a byte boundary with zero bits.
    BitWriter& StartCode(uint8_t code) {
        AlignZero();
        return Bits(0x000001u, 24).Bits(code, 8);
    }
    BitWriter& AlignZero() {
        while (used != 0)
            Bits(0, 1);
        return *this;
    }
    size_t BitCount() const { return bytes.size() * 8 + static_cast<size_t>(used); }
    std::vector<uint8_t> Take() {
        AlignZero();
        return bytes;
    }
    const std::vector<uint8_t>& Data() const { return bytes; }

private:
    std::vector<uint8_t> bytes;
    uint8_t current = 0;
    int used = 0;
};

}  // namespace kelvra_test
