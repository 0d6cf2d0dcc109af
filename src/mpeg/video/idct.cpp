// Separable inverse DCT after Loeffler, Ligtenberg and Moschytz with 13-bit constants:
// the row pass keeps one fractional bit for the column pass.
#include "mpeg/video/idct.h"

#include <cstring>

namespace quon {

namespace {

alignas(64) int16_t impulseStorage[64][64];

// Two's-complement 32-bit arithmetic: extreme coefficients (only possible after the
// 16-bit wrap of dequantisation) wrap instead of overflowing a signed int.
using Wrap = uint32_t;

constexpr Wrap K(int32_t c) {
    return static_cast<Wrap>(c);
}

// One-dimensional transform of in[0], in[stride], ... in[7 * stride]; out gets the
// eight unscaled 32-bit results x0 ... x7.
inline void Transform8(const int16_t* in, int stride, int32_t* out) {
    const Wrap c0 = K(in[0]), c1 = K(in[stride]), c2 = K(in[2 * stride]), c3 = K(in[3 * stride]);
    const Wrap c4 = K(in[4 * stride]), c5 = K(in[5 * stride]), c6 = K(in[6 * stride]), c7 = K(in[7 * stride]);

    // Even part.
    const Wrap a0 = (c0 + c4) * 8192u;
    const Wrap a1 = (c0 - c4) * 8192u;
    const Wrap z = (c2 + c6) * 4433u;
    const Wrap t3 = z + c2 * 6270u;
    const Wrap t2 = z - c6 * 15137u;
    const Wrap e0 = a0 + t3, e3 = a0 - t3, e1 = a1 + t2, e2 = a1 - t2;

    // Odd part.
    const Wrap z1 = c7 + c1, z2 = c5 + c3, z3 = c7 + c3, z4 = c5 + c1;
    const Wrap z5 = (z3 + z4) * 9633u;
    const Wrap o7 = c7 * 2446u - z1 * 7373u - z3 * 16069u + z5;
    const Wrap o5 = c5 * 16819u - z2 * 20995u - z4 * 3196u + z5;
    const Wrap o3 = c3 * 25172u - z2 * 20995u - z3 * 16069u + z5;
    const Wrap o1 = c1 * 12299u - z1 * 7373u - z4 * 3196u + z5;

    out[0] = static_cast<int32_t>(e0 + o1);
    out[7] = static_cast<int32_t>(e0 - o1);
    out[1] = static_cast<int32_t>(e1 + o3);
    out[6] = static_cast<int32_t>(e1 - o3);
    out[2] = static_cast<int32_t>(e2 + o5);
    out[5] = static_cast<int32_t>(e2 - o5);
    out[3] = static_cast<int32_t>(e3 + o7);
    out[4] = static_cast<int32_t>(e3 - o7);
}

// Transform8 for inputs 4-7 all zero: the same sums without their zero terms,
// with the per-input constants, which are equal modulo 2^32.
inline void Transform8Low(const int16_t* in, int stride, int32_t* out) {
    const Wrap c0 = K(in[0]), c1 = K(in[stride]), c2 = K(in[2 * stride]), c3 = K(in[3 * stride]);
    const Wrap a = c0 * 8192u;
    const Wrap t3 = c2 * 10703u, t2 = c2 * 4433u;
    const Wrap e0 = a + t3, e3 = a - t3, e1 = a + t2, e2 = a - t2;
    const Wrap o1 = c1 * 11363u + c3 * 9633u;
    const Wrap o3 = c1 * 9633u - c3 * 2259u;
    const Wrap o5 = c1 * 6437u - c3 * 11362u;
    const Wrap o7 = c1 * 2260u - c3 * 6436u;
    out[0] = static_cast<int32_t>(e0 + o1);
    out[7] = static_cast<int32_t>(e0 - o1);
    out[1] = static_cast<int32_t>(e1 + o3);
    out[6] = static_cast<int32_t>(e1 - o3);
    out[2] = static_cast<int32_t>(e2 + o5);
    out[5] = static_cast<int32_t>(e2 - o5);
    out[3] = static_cast<int32_t>(e3 + o7);
    out[4] = static_cast<int32_t>(e3 - o7);
}

// (x + bias) >> shift in wrapping 32-bit arithmetic, kept as 16 bits.
inline int16_t Descale(int32_t x, uint32_t bias, int shift) {
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<uint32_t>(x) + bias) >> shift);
}

void BuildImpulseTable() {
    for (int n = 0; n < 64; ++n) {
        int16_t block[64] = {};
        block[n] = 2048;
        InverseDct(block);
        std::memcpy(impulseStorage[n], block, sizeof block);
    }
}

const bool impulseTableBuilt = (BuildImpulseTable(), true);

}  // namespace

const int16_t (&impulseTable)[64][64] = impulseStorage;

void InverseDct(int16_t* block) {
    int32_t x[8];
    uint32_t rowsNonZero = 0;  // bit r: row r holds a non-zero value after the row pass
    for (int row = 0; row < 8; ++row) {
        int16_t* r = block + row * 8;
        if ((r[1] | r[2] | r[3] | r[4] | r[5] | r[6] | r[7]) == 0) {
            // Only c0: T gives c0 * 8192 everywhere, which the row scaling turns into c0 * 2.
            if (r[0] != 0) {
                const int16_t v = static_cast<int16_t>(r[0] * 2);
                for (int c = 0; c < 8; ++c)
                    r[c] = v;
                rowsNonZero |= 1u << row;
            }
            continue;
        }
        Transform8(r, 1, x);
        for (int c = 0; c < 8; ++c)
            r[c] = Descale(x[c], 2048u, 12);
        rowsNonZero |= 1u << row;
    }
    if (rowsNonZero == 0)
        return;
    if (rowsNonZero == 1) {
        // Only row 0: each column is constant, T giving c0 * 8192 everywhere.
        for (int col = 0; col < 8; ++col) {
            const int16_t v = Descale(static_cast<int32_t>(K(block[col]) * 8192u), 65536u, 17);
            for (int r = 0; r < 8; ++r)
                block[r * 8 + col] = v;
        }
        return;
    }
    // Separate loops keep each one free of branches, so that the compiler
    // can run the columns side by side.
    if ((rowsNonZero & 0xF0) == 0) {
        for (int col = 0; col < 8; ++col) {
            Transform8Low(block + col, 8, x);
            for (int r = 0; r < 8; ++r)
                block[r * 8 + col] = Descale(x[r], 65536u, 17);
        }
        return;
    }
    for (int col = 0; col < 8; ++col) {
        Transform8(block + col, 8, x);
        for (int r = 0; r < 8; ++r)
            block[r * 8 + col] = Descale(x[r], 65536u, 17);
    }
}

void InverseDctSingle(int16_t* block, int n) {
    if (n == 0) {
        const int16_t v = static_cast<int16_t>((block[0] + 4) >> 3);
        for (int k = 0; k < 64; ++k)
            block[k] = v;
        return;
    }
    const int32_t c = block[n];
    const int16_t* row = impulseTable[n & 63];
    for (int k = 0; k < 64; ++k)
        block[k] = static_cast<int16_t>((row[k] * c) >> 11);
}

}  // namespace quon
