// --stats: the decode thread's per-picture measures, summed up per picture type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "pipeline/decode_thread.h"

namespace quon {

struct CTypeStats {
    uint8_t pictureType;  // PictureType
    uint64_t count;
    double meanCodedSize;  // bytes
    double medianMicros;
    double p95Micros;  // nearest rank: the smallest time not exceeded by 95% of the pictures
    double maxMicros;
};

// One entry per picture type that occurs, in the order of PictureType.
std::vector<CTypeStats> SummarizeMeasures(const std::vector<CPictureMeasure>& measures);

// "stats: type=I count=2 mean_size=10412 median_us=812.4 p95_us=850.0 max_us=850.0", one line a type.
void PrintStats(std::FILE* out, const std::vector<CTypeStats>& stats);

}  // namespace quon
