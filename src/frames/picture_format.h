// How a source's pictures are meant to be seen beyond their size: the shape
// of their samples, where their chroma samples sit, their sample range and
// their fields. The window shows pictures in their samples' shape; the
// bench states all of it in its Y4M and framemd5 headers.
#pragma once

#include <cstdint>

namespace quon {

// A sample's width over its height; {0, 0} when the stream does not say
// (shown square).
struct CSampleAspect {
    uint32_t numerator;
    uint32_t denominator;
};

inline bool operator==(CSampleAspect a, CSampleAspect b) {
    return a.numerator == b.numerator && a.denominator == b.denominator;
}

// Where a 4:2:0 chroma sample sits among the four luma samples it covers.
enum ChromaSiting : uint8_t {
    kChromaCentred = 0,  // MPEG-1, JPEG, Theora
    kChromaLeft,         // MPEG-2, H.264: between the left two
    kChromaTopLeft,      // DV: on the top-left one
};

enum SampleRange : uint8_t { kRangeUnstated = 0, kRangeLimited, kRangeFull };

enum FieldOrder : uint8_t { kProgressive = 0, kTopFieldFirst, kBottomFieldFirst };

struct CPictureFormat {
    CSampleAspect sampleAspect{0, 0};
    ChromaSiting chromaSiting = kChromaCentred;
    SampleRange range = kRangeUnstated;
    FieldOrder fieldOrder = kProgressive;
};

// numerator / denominator in lowest terms; {0, 0} when either is 0.
CSampleAspect ReducedAspect(uint32_t numerator, uint32_t denominator);

// The fraction closest to numerator / denominator whose two terms are at
// most `limit` (ties to the smaller denominator); {0, 0} when either is 0.
// Tries every denominator: meant for small limits.
CSampleAspect ClosestAspect(uint32_t numerator, uint32_t denominator, uint32_t limit);

// The size at which a width x height picture shows its samples' shape: one
// side stretched (wider for wide samples, taller for tall ones), rounded to
// the nearest pixel, the other kept, so that the picture never shows below
// its coded size. Unknown aspects, and those beyond 1:16 or 16:1 (which no
// real stream carries), leave the size as it is.
void DisplaySize(uint32_t width, uint32_t height, CSampleAspect aspect, uint32_t* displayWidth,
                 uint32_t* displayHeight);

}  // namespace quon
