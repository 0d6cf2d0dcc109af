/*
 * Works out sample shapes as fractions and the display size that follows from them. A zero term
 * means unknown throughout: the two fraction functions return {0, 0} for it, and DisplaySize then
 * keeps the coded size.
 */
#include "frames/picture_format.h"

#include <algorithm>
#include <numeric>

namespace quon {

namespace {

// Wider or narrower samples than this are taken for a broken stream.
constexpr uint64_t kMostStretch = 16;

}  // namespace

CSampleAspect ReducedAspect(uint32_t numerator, uint32_t denominator) {
    if (numerator == 0 || denominator == 0)
        return {0, 0};
    const uint32_t divisor = std::gcd(numerator, denominator);
    return {numerator / divisor, denominator / divisor};
}

CSampleAspect ClosestAspect(uint32_t numerator, uint32_t denominator, uint32_t limit) {
    if (numerator == 0 || denominator == 0 || limit == 0)
        return {0, 0};
    CSampleAspect best{0, 0};
    // The error of n/d is |n * denominator - numerator * d| / (d * denominator);
    // compared across d by cross-multiplying, in 128 bits.
    using Wide = unsigned __int128;
    Wide bestDistance = 0;
    for (uint64_t d = 1; d <= limit; ++d) {
        // Adding half the divisor rounds to the nearest numerator for this d. For 16/11 with limit
        // 5, d = 2 gives (64 + 11) / 22 = 3, and 3/2 wins.
        const Wide rounded = (2 * Wide(numerator) * d + denominator) / (2 * Wide(denominator));
        const uint64_t n = uint64_t(std::clamp<Wide>(rounded, 1, limit));
        const Wide a = Wide(n) * denominator, b = Wide(numerator) * d;
        const Wide distance = a > b ? a - b : b - a;
        // The strict comparison keeps the earlier, smaller denominator on a tie, so 1/2 is not
        // replaced by 2/4.
        if (best.denominator == 0 || distance * best.denominator < bestDistance * d) {
            best = {uint32_t(n), uint32_t(d)};
            bestDistance = distance;
        }
    }
    return best;
}

void DisplaySize(uint32_t width, uint32_t height, CSampleAspect aspect, uint32_t* displayWidth,
                 uint32_t* displayHeight) {
    *displayWidth = width;
    *displayHeight = height;
    const uint64_t n = aspect.numerator, d = aspect.denominator;
    if (n == 0 || d == 0 || n > d * kMostStretch || d > n * kMostStretch)
        return;
    // Adding half the divisor rounds to nearest: width 720 at 16:15 becomes (11520 + 7) / 15 =
    // 768.
    if (n > d)
        *displayWidth = uint32_t((uint64_t(width) * n + d / 2) / d);
    else if (n < d)
        *displayHeight = uint32_t((uint64_t(height) * d + n / 2) / n);
}

}  // namespace quon
