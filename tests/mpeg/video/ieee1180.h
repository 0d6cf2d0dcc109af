// The IEEE 1180-1990 accuracy procedure for an 8x8 inverse DCT: random pixel
// blocks from the standard's generator, a double-precision forward DCT rounded
// and clipped to 12 bits, and the transform under test against a
// double-precision inverse of the same coefficients.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kelvra_test {

// The pseudo-random generator the procedure prescribes (32-bit arithmetic).
class Ieee1180Random {
public:
    // Scales a fraction x in [0, 1) by the low + high + 1 possible values, truncates, then shifts
    // down by low. With low 256 and high 255 the product truncates to 0..511, so results run from
    // -256 to 255.
    int Next(int low, int high) {
        state = state * 1103515245u + 12345u;
        // The largest masked value is one below the divisor, so x stays under 1 and high + 1 can't
        // come out.
        const double x = static_cast<double>(state & 0x7FFFFFFEu) / static_cast<double>(0x7FFFFFFF);
        return static_cast<int>(x * (low + high + 1)) - low;
    }

private:
    // Each new generator starts here, so equal arguments give equal blocks on every run.
    uint32_t state = 1;
};

struct CosineTable {
    double c[8][8];  // c[x][u] = C(u) / 2 * cos((2x + 1) u pi / 16)
    // The smaller factor at u = 0 makes the basis orthonormal, which lets one table serve both
    // directions.
    CosineTable() {
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                c[x][u] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16.0);
    }
};

inline const CosineTable& Cosines() {
    static const CosineTable table;
    return table;
}

// Output is indexed v * 8 + u, vertical frequency first. A flat block of 100 gives 800 at index 0
// and practically zero elsewhere.
inline void ForwardDctDouble(const double in[64], double out[64]) {
    const auto& c = Cosines().c;
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += c[y][v] * c[x][u] * in[y * 8 + x];
            out[v * 8 + u] = sum;
        }
}

inline void InverseDctDouble(const double in[64], double out[64]) {
    const auto& c = Cosines().c;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    sum += c[y][v] * c[x][u] * in[v * 8 + u];
            out[y * 8 + x] = sum;
        }
}

// Halves go upward, also below zero: 2.5 gives 3 and -2.5 gives -2. The conversion to int precedes
// the clamp, so v itself must fit an int.
inline int RoundClip(double v, int low, int high) {
    return std::clamp(static_cast<int>(std::floor(v + 0.5)), low, high);
}

// The limits below are initialised by position, so the order of these fields matters. Both means
// hold magnitudes, without sign.
struct AccuracyFigures {
    int peak = 0;
    double worstPositionMse = 0;
    double overallMse = 0;
    double worstPositionMean = 0;
    double overallMean = 0;
};

// Inputs drawn from [-low, high], multiplied by sign (+1 or -1).
template <typename Transform>
AccuracyFigures MeasureAccuracy(Transform transform, int low, int high, int sign, int blocks) {
    Ieee1180Random random;
    long long errorSum[64] = {};
    long long squareSum[64] = {};
    AccuracyFigures figures;
    for (int b = 0; b < blocks; ++b) {
        double pixels[64];
        for (double& p : pixels)
            p = sign * random.Next(low, high);
        double coefficients[64];
        ForwardDctDouble(pixels, coefficients);
        double rounded[64];
        int16_t block[64];
        for (int k = 0; k < 64; ++k) {
            const int c = RoundClip(coefficients[k], -2048, 2047);
            // The reference starts from the same rounded coefficients as the block, so the forward
            // step's rounding isn't charged to the transform.
            rounded[k] = c;
            block[k] = static_cast<int16_t>(c);
        }
        double reference[64];
        InverseDctDouble(rounded, reference);
        // Works in place: the coefficients in block are replaced by pixels.
        transform(block);
        for (int k = 0; k < 64; ++k) {
            const int error = std::clamp<int>(block[k], -256, 255) - RoundClip(reference[k], -256, 255);
            figures.peak = std::max(figures.peak, std::abs(error));
            // Signed errors may cancel while squares can't: +1 and -1 add 0 here and 2 below.
            errorSum[k] += error;
            squareSum[k] += error * error;
        }
    }
    long long totalError = 0;
    long long totalSquare = 0;
    for (int k = 0; k < 64; ++k) {
        // An error of one in 600 of 10000 blocks gives 0.06 at that position.
        figures.worstPositionMse =
            std::max(figures.worstPositionMse, static_cast<double>(squareSum[k]) / blocks);
        figures.worstPositionMean =
            std::max(figures.worstPositionMean, std::abs(static_cast<double>(errorSum[k])) / blocks);
        // Opposite biases at two positions cancel in this total, but still show in
        // worstPositionMean.
        totalError += errorSum[k];
        totalSquare += squareSum[k];
    }
    figures.overallMse = static_cast<double>(totalSquare) / (64.0 * blocks);
    figures.overallMean = std::abs(static_cast<double>(totalError)) / (64.0 * blocks);
    return figures;
}

// IEEE 1180-1990's limits.
inline constexpr AccuracyFigures kIeee1180Limits{1, 0.06, 0.02, 0.015, 0.0015};

}  // namespace kelvra_test
