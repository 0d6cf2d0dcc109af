// Writes the bench's per-frame outputs: ffmpeg's framemd5 lines and
// YUV4MPEG2, both over the picture cropped to the picture size as yuv420p
// (Y, Cb, Cr; chroma ceil(w/2) x ceil(h/2)).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quon {

// One decoded picture as it lies in a frame or surface: planes Y, Cr, Cb.
struct CPictureView {
    const uint8_t* y;
    int32_t yPitch;
    const uint8_t* cr;
    const uint8_t* cb;
    int32_t chromaPitch;
    uint32_t width;  // what the planes hold: Y width x height, chroma width/2 x height/2
    uint32_t height;
    int64_t time;  // 100 ns units
};

// The frame rate as a fraction, from the distance of two presentation times
// in 100 ns units; the common rates are recognised despite rounding.
void FrameRateFromPeriod(int64_t period, uint32_t* numerator, uint32_t* denominator);

class CFrameWriter {
public:
    // Either output may be null.
    CFrameWriter(std::FILE* md5Out, std::FILE* y4mOut);

    // The size the pictures are cropped to; before it is set, the size of
    // the first picture is used.
    void SetPictureSize(uint32_t width, uint32_t height);
    // Pictures after the first `maxFrames` (-1: no limit) are not written.
    void SetFrameLimit(int64_t maxFrames) { limit = maxFrames; }
    void Write(const CPictureView& picture);
    // Writes what is still held back (the headers need the frame rate, known
    // only from the second picture).
    void Finish();

    uint64_t Frames() const { return frames; }
    // The cropped yuv420p bytes of the last picture written to an output.
    const std::vector<uint8_t>& LastPicture() const { return cropped; }

private:
    void Crop(const CPictureView& picture);
    void WriteHeaders(uint32_t numerator, uint32_t denominator);
    void Emit(const std::vector<uint8_t>& bytes, uint64_t index);

    std::FILE* md5Out;
    std::FILE* y4mOut;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frames = 0;
    int64_t limit = -1;
    bool headersWritten = false;
    int64_t firstTime = 0;
    std::vector<uint8_t> cropped;
    std::vector<uint8_t> held;  // the first picture, until the rate is known
};

}  // namespace quon
