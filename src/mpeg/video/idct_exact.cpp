// The exact mode's inverse DCT: 14-bit constants, three fractional bits
// between the passes, and a row of only its DC scaled exactly. Among the
// transforms that meet IEEE 1180 with margin, this arithmetic is the one
// whose pictures agree with ffmpeg's decode (nearly sample for sample on
// intra blocks), so the small differences that every P picture passes on
// do not build up along a long group of pictures.
#include "mpeg/video/idct_exact.h"

namespace quon {

namespace {

using namespace exact_idct;

// The row pass of one row: a DC alone gives 8 times itself exactly.
inline void TransformRow(const int16_t* in, int32_t* out) {
    int32_t c[8];
    bool dcOnly = true;
    for (int k = 0; k < 8; ++k) {
        c[k] = in[k];
        dcOnly &= k == 0 || in[k] == 0;
    }
    if (dcOnly) {
        for (int k = 0; k < 8; ++k)
            out[k] = c[0] * 8;
        return;
    }
    // 64 bits: inputs beyond 15 bits would overflow 32 (the SIMD versions
    // assume the 12 bits that dequantisation gives).
    int64_t wide[8], x[8];
    for (int k = 0; k < 8; ++k)
        wide[k] = c[k];
    Transform8(wide, x);
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<int32_t>((x[k] + kRowBias) >> kRowShift);
}

}  // namespace

void InverseDctExact(int16_t* block) {
    int32_t rows[64];
    for (int r = 0; r < 8; ++r)
        TransformRow(block + 8 * r, rows + 8 * r);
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
    n &= 63;
    const int32_t c = block[n];
    if (n == 0) {
        const int16_t v = DcOnlyValue(c);
        for (int k = 0; k < 64; ++k)
            block[k] = v;
        return;
    }
    // The full transform with one input: its only non-zero row, then that row
    // times each weight of the column pass.
    int16_t row[8] = {};
    row[n % 8] = static_cast<int16_t>(c);
    int32_t r[8];
    TransformRow(row, r);
    const int32_t* column = kWeights.w[n / 8];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            block[y * 8 + x] =
                static_cast<int16_t>((int64_t{column[y]} * r[x] + kColumnBias) >> kColumnShift);
}

}  // namespace quon
