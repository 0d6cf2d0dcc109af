// A stand-in for the renderer: owns the frame pool, keeps a planar copy
// (Y, Cb, Cr, the order of ffmpeg's framemd5) and the time of every frame
// delivered, and gives the frame straight back.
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

namespace kelvra_test {

struct CDeliveredFrame {
    int64_t time = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t pitch = 0;
    bool locked = false;
    std::vector<uint8_t> yuv;  // width x height luma, then Cb, then Cr (each width/2 x height/2)

    std::string Md5() const { return Md5Hex(yuv.data(), yuv.size()); }
};

// Copies a frame out as planar Y, Cb, Cr at the pitch that Lock reports.
inline CDeliveredFrame ReadFrame(quon::CVideoFrame* frame) {
    CDeliveredFrame copy;
    copy.time = frame->time;
    uint8_t* base = nullptr;
    copy.locked = quon::Lock(frame, &copy.width, &copy.height, &copy.pitch, &base);
    if (copy.locked) {
        uint32_t w = copy.width, h = copy.height, p = static_cast<uint32_t>(copy.pitch);
        const uint8_t* cr = base + size_t(p) * h;
        const uint8_t* cb = cr + (size_t(p / 2) * h) / 2;
        for (uint32_t r = 0; r < h; ++r)
            copy.yuv.insert(copy.yuv.end(), base + size_t(r) * p, base + size_t(r) * p + w);
        for (const uint8_t* plane : {cb, cr})
            for (uint32_t r = 0; r < h / 2; ++r)
                copy.yuv.insert(copy.yuv.end(), plane + size_t(r) * (p / 2),
                                plane + size_t(r) * (p / 2) + w / 2);
    }
    quon::Unlock(frame);
    return copy;
}

class CRecordingDownstream : public quon::IVideoDownstream {
public:
    explicit CRecordingDownstream(quon::CDisplaySurface* display = nullptr) : pool(display) {}

    quon::CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(quon::CVideoFrame* frame) override {
        delivered.push_back(ReadFrame(frame));
        pool.Release(frame);
    }

    std::vector<std::string> Md5s() const {
        std::vector<std::string> md5s;
        for (const CDeliveredFrame& frame : delivered)
            md5s.push_back(frame.Md5());
        return md5s;
    }

    quon::CFramePool pool;
    std::vector<CDeliveredFrame> delivered;
};

// A display that is ready, so that pools get surface frames (64-byte pitch).
class CNullPresenter : public quon::IDisplayPresenter {
public:
    void FrameWritten() override {}
};

// Runs the decode loop to its end; returns the number of steps that
// reported a picture. The bound keeps a runaway loop from hanging the test.
inline int DecodeAll(quon::CFFmpegSource& source, int limit = 100000) {
    int steps = 0;
    while (steps < limit && source.DecodeFrame())
        ++steps;
    return steps;
}

}  // namespace kelvra_test
