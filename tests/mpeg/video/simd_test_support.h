// What the SIMD tests of both decoding modes share: guard-padded buffers and
// the list of SIMD levels to check one by one.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "mpeg/video/dsp.h"

namespace kelvra_test {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A byte area of `size` with guards on both sides.
struct CGuarded {
    explicit CGuarded(size_t size) : bytes(size + 2 * kGuard, kGuardByte), size(size) {}
    uint8_t* Data() { return bytes.data() + kGuard; }
    int16_t* Block() { return reinterpret_cast<int16_t*>(Data()); }
    std::vector<uint8_t> bytes;
    size_t size;
};

// Each SIMD level on its own, so that a kernel a higher level replaces is
// still checked.
struct CVariant {
    const char* name;
    friend std::ostream& operator<<(std::ostream& out, const CVariant& v) { return out << v.name; }
    bool (*supported)();
    void (*init)(quon::CVideoDsp*);
};

inline std::vector<CVariant> SimdVariants(void (*sse41)(quon::CVideoDsp*), void (*avx2)(quon::CVideoDsp*)) {
    return {{"sse41", [] { return __builtin_cpu_supports("sse4.1") != 0; }, sse41},
            {"avx2", [] { return __builtin_cpu_supports("avx2") != 0; }, avx2}};
}

}  // namespace kelvra_test
