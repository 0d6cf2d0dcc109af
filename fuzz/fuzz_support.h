// Shared pieces of the fuzz targets: a downstream that gives every frame
// straight back, and the hang detector of the decode loops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "frames/video_frame.h"

namespace kelvra_fuzz {

// Stands in for the renderer: a pool of system-memory frames (no display),
// and every delivered frame released at once, so no step ever waits.
class CReleasingSink : public quon::IVideoDownstream {
public:
    CReleasingSink() : pool(nullptr) {}

    quon::CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(quon::CVideoFrame* frame) override {
        ++delivered;
        pool.Release(frame);
    }

    quon::CFramePool pool;
    uint64_t delivered = 0;
};

// A loop that scans input must end: aborting turns a spin into a finding that
// libFuzzer keeps as a crash input (its -timeout catches a step that never
// returns).
[[noreturn]] inline void ReportHang(const char* what, uint64_t steps, size_t inputSize) {
    std::fprintf(stderr, "==kelvra-fuzz== HANG: %s (%llu steps for %zu input bytes)\n", what,
                 static_cast<unsigned long long>(steps), inputSize);
    std::abort();
}

}  // namespace kelvra_fuzz
