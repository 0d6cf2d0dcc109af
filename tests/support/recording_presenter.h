// A presenter for tests: makes a display ready without a window and records
// what reaches the screen.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "display/display_surface.h"

namespace kelvra_test {

class RecordingPresenter : public quon::IDisplayPresenter {
public:
    // Optional: the display to take a snapshot from on every written frame.
    explicit RecordingPresenter(quon::CDisplaySurface* display = nullptr) : display(display) {}

    void FrameWritten() override {
        std::lock_guard<std::mutex> guard(lock);
        ++framesWritten;
        if (display != nullptr) {
            quon::CSurfaceSnapshot snapshot;
            display->Snapshot(&snapshot);
            snapshots.push_back(std::move(snapshot));
        }
    }
    void VideoSurfaceResized(uint32_t width, uint32_t height) override {
        std::lock_guard<std::mutex> guard(lock);
        resizes.emplace_back(width, height);
    }

    int FramesWritten() {
        std::lock_guard<std::mutex> guard(lock);
        return framesWritten;
    }
    std::vector<std::pair<uint32_t, uint32_t>> Resizes() {
        std::lock_guard<std::mutex> guard(lock);
        return resizes;
    }
    std::vector<quon::CSurfaceSnapshot> Snapshots() {
        std::lock_guard<std::mutex> guard(lock);
        return snapshots;
    }

private:
    quon::CDisplaySurface* display;
    std::mutex lock;
    int framesWritten = 0;
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
    std::vector<quon::CSurfaceSnapshot> snapshots;
};

}  // namespace kelvra_test
