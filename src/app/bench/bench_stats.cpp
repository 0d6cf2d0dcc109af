/*
 * Groups per-picture decode times and coded sizes by picture type, reduces each group to count,
 * mean, median, 95th percentile and maximum, and prints the resulting rows as text.
 */
#include "app/bench/bench_stats.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "frames/video_frame.h"

namespace quon {

std::vector<CTypeStats> SummarizeMeasures(const std::vector<CPictureMeasure>& measures) {
    // The map keeps its keys sorted, which gives the rows their order by type. It holds pointers
    // into `measures`, so that vector must not change while the groups are in use.
    std::map<uint8_t, std::vector<const CPictureMeasure*>> byType;
    for (const CPictureMeasure& m : measures)
        byType[m.pictureType].push_back(&m);
    std::vector<CTypeStats> stats;
    for (auto& [type, pictures] : byType) {
        std::vector<int64_t> times;
        double sizes = 0;
        for (const CPictureMeasure* m : pictures) {
            times.push_back(m->nanoseconds);
            sizes += m->codedSize;
        }
        std::sort(times.begin(), times.end());
        const size_t n = times.size();
        const double median =
            n % 2 == 1 ? double(times[n / 2]) : (double(times[n / 2 - 1]) + double(times[n / 2])) / 2;
        // The rank counts from one: 10 pictures give ceil(9.5) = 10, the slowest, and 30 give
        // ceil(28.5) = 29, read at index 28.
        const size_t rank = size_t(std::ceil(0.95 * double(n)));
        const double p95 = double(times[std::max<size_t>(rank, 1) - 1]);
        stats.push_back({type, n, sizes / double(n), median / 1000, p95 / 1000, double(times.back()) / 1000});
    }
    return stats;
}

void PrintStats(std::FILE* out, const std::vector<CTypeStats>& stats) {
    for (const CTypeStats& s : stats) {
        std::fprintf(out, "stats: type=%s count=%llu mean_size=%.0f median_us=%.1f p95_us=%.1f max_us=%.1f\n",
                     PictureTypeName(s.pictureType), static_cast<unsigned long long>(s.count),
                     s.meanCodedSize, s.medianMicros, s.p95Micros, s.maxMicros);
    }
}

}  // namespace quon
