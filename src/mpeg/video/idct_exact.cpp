// The exact mode's inverse DCT: the same 13-bit constants as the fast transform,
// but with the sum of each output written per input, two more fractional bits
// between the passes and the column pass in 64 bits.
#include "mpeg/video/idct_exact.h"

#include <cmath>

namespace quon {

namespace {

using namespace exact_idct;

alignas(64) int16_t basisStorage[64][64];

// One-dimensional transform with the per-input constants (round(8192 *
// sqrt(2) * cos(k pi / 16)) and their exact sums), so that every output is a
// plain weighted sum of the inputs: for inputs of 16 bits each sum stays below
// 32768 * 61213 < 2^31 in the row pass.
template <typename T>
inline void Transform8(const T c[8], T out[8]) {
    const T a0 = (c[0] + c[4]) * 8192;
    const T a1 = (c[0] - c[4]) * 8192;
    const T t3 = c[2] * 10703 + c[6] * 4433;
    const T t2 = c[2] * 4433 - c[6] * 10704;
    const T e0 = a0 + t3, e3 = a0 - t3, e1 = a1 + t2, e2 = a1 - t2;
    const T o1 = c[1] * 11363 + c[3] * 9633 + c[5] * 6437 + c[7] * 2260;
    const T o3 = c[1] * 9633 - c[3] * 2259 - c[5] * 11362 - c[7] * 6436;
    const T o5 = c[1] * 6437 - c[3] * 11362 + c[5] * 2261 + c[7] * 9633;
    const T o7 = c[1] * 2260 - c[3] * 6436 + c[5] * 9633 - c[7] * 11363;
    out[0] = e0 + o1;
    out[7] = e0 - o1;
    out[1] = e1 + o3;
    out[6] = e1 - o3;
    out[2] = e2 + o5;
    out[5] = e2 - o5;
    out[3] = e3 + o7;
    out[4] = e3 - o7;
}

void BuildBasisTable() {
    for (int n = 0; n < 64; ++n) {
        const int v = n / 8, u = n % 8;
        for (int k = 0; k < 64; ++k) {
            const int y = k / 8, x = k % 8;
            const double cv = v == 0 ? std::sqrt(0.5) : 1.0, cu = u == 0 ? std::sqrt(0.5) : 1.0;
            const double basis = cv * cu / 4.0 * std::cos((2 * y + 1) * v * M_PI / 16.0) *
                                 std::cos((2 * x + 1) * u * M_PI / 16.0);
            basisStorage[n][k] = static_cast<int16_t>(std::lround(basis * 32768.0));
        }
    }
}

const bool basisTableBuilt = (BuildBasisTable(), true);

}  // namespace

const int16_t (&exactBasisTable)[64][64] = basisStorage;

void InverseDctExact(int16_t* block) {
    bool onlyFirstRow = true;
    for (int k = 8; k < 64; ++k)
        onlyFirstRow &= block[k] == 0;
    if (onlyFirstRow) {
        // Each column is constant: the column pass multiplies by 8192 alone,
        // so the row value is scaled once, without rounding it in between.
        int32_t c[8], x[8];
        for (int k = 0; k < 8; ++k)
            c[k] = block[k];
        Transform8(c, x);
        for (int k = 0; k < 8; ++k) {
            const int16_t v = static_cast<int16_t>((x[k] + kFirstRowBias) >> kFirstRowShift);
            for (int r = 0; r < 8; ++r)
                block[r * 8 + k] = v;
        }
        return;
    }
    int32_t rows[64];
    for (int r = 0; r < 8; ++r) {
        int32_t c[8], x[8];
        for (int k = 0; k < 8; ++k)
            c[k] = block[r * 8 + k];
        Transform8(c, x);
        for (int k = 0; k < 8; ++k)
            rows[r * 8 + k] = (x[k] + kRowBias) >> kRowShift;
    }
    for (int col = 0; col < 8; ++col) {
        int64_t c[8], x[8];
        for (int k = 0; k < 8; ++k)
            c[k] = rows[k * 8 + col];
        Transform8(c, x);
        for (int k = 0; k < 8; ++k)
            block[k * 8 + col] = static_cast<int16_t>((x[k] + kColumnBias) >> kColumnShift);
    }
}

void InverseDctExactSingle(int16_t* block, int n) {
    if (n == 0) {
        // The full transform of a DC alone: (8 * 8192 * dc + 2^18) >> 19.
        const int16_t v = static_cast<int16_t>((block[0] + 4) >> 3);
        for (int k = 0; k < 64; ++k)
            block[k] = v;
        return;
    }
    const int32_t c = block[n & 63];
    const int16_t* basis = exactBasisTable[n & 63];
    for (int k = 0; k < 64; ++k)
        block[k] = static_cast<int16_t>((basis[k] * c + (1 << 14)) >> 15);
}

}  // namespace quon
