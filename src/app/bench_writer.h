// Writes the bench's per-frame outputs: ffmpeg's framemd5 lines and
// YUV4MPEG2, both over the picture cropped to the picture size as yuv420p
// (Y, Cb, Cr; chroma ceil(w/2) x ceil(h/2)).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frames/frame_view.h"
#include "frames/picture_format.h"
#include "frames/picture_time.h"

namespace quon {

class CFrameWriter {
public:
    // Either output may be null.
    CFrameWriter(std::FILE* md5Out, std::FILE* y4mOut);

    // The size the pictures are cropped to; before it is set, the size of
    // the first picture is used.
    void SetPictureSize(uint32_t width, uint32_t height);
    // The rate the headers state, as the source reports it; 25/1 until set.
    void SetFrameRate(CFrameRate frameRate);
    // The aspect, chroma siting, range and fields the headers state, as the
    // source reports them; square samples, centred chroma until set.
    void SetPictureFormat(const CPictureFormat& pictureFormat) { format = pictureFormat; }
    // Pictures after the first `maxFrames` (-1: no limit) are not written.
    void SetFrameLimit(int64_t maxFrames) { limit = maxFrames; }
    void Write(const CConstFrameView& picture);
    // Writes the headers of a run that wrote no picture.
    void Finish();

    uint64_t Frames() const { return frames; }
    // The cropped yuv420p bytes of the last picture written to an output.
    const std::vector<uint8_t>& LastPicture() const { return cropped; }

private:
    void WriteHeaders();
    void Emit(const std::vector<uint8_t>& bytes, uint64_t index);

    std::FILE* md5Out;
    std::FILE* y4mOut;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frames = 0;
    int64_t limit = -1;
    bool headersWritten = false;
    CFrameRate rate{25, 1};
    CPictureFormat format{{1, 1}};
    std::vector<uint8_t> cropped;
};

}  // namespace quon
