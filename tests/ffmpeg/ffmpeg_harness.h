// Drives the FFmpeg source to its end, over the suite's recording downstream.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/display_surface.h"
#include "ffmpeg/ffmpeg_source.h"
#include "frames/video_frame.h"
#include "support/fixtures.h"
#include "support/recording_downstream.h"

namespace kelvra_test {

// Runs the decode loop to its end; returns the number of steps that
// reported a picture. The bound keeps a runaway loop from hanging the test.
inline int DecodeAll(quon::CFFmpegSource& source, int limit = 100000) {
    int steps = 0;
    while (steps < limit && source.DecodeFrame())
        ++steps;
    return steps;
}

}  // namespace kelvra_test
