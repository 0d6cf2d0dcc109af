// One picture's planes as a frame, surface or snapshot holds them, the one
// place that knows the YV12 layout, and the copy between two such pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quon {

// YV12: Y (pitch P, height H rows), then Cr and Cb (pitch P/2, H/2 rows each),
// Cr at P*H and Cb right after it. `width` and `height` are what the planes
// hold: Y width x height samples, chroma width/2 x height/2.
template <typename Byte>
struct CFrameViewOf {
    Byte* y;
    Byte* cr;
    Byte* cb;
    size_t yPitch;
    size_t chromaPitch;
    uint32_t width;
    uint32_t height;
};
using CFrameView = CFrameViewOf<uint8_t>;
using CConstFrameView = CFrameViewOf<const uint8_t>;

// The view of a YV12 picture at `base` with `pitch` and `rows` rows of Y, of
// which width x height samples are the picture.
template <typename Byte>
CFrameViewOf<Byte> Yv12View(Byte* base, size_t pitch, uint32_t rows, uint32_t width, uint32_t height) {
    const size_t chromaPitch = pitch / 2;
    Byte* const cr = base + pitch * rows;
    Byte* const cb = cr + (chromaPitch * rows) / 2;
    return {base, cr, cb, pitch, chromaPitch, width, height};
}
// The same with `height` rows of Y.
template <typename Byte>
CFrameViewOf<Byte> Yv12View(Byte* base, size_t pitch, uint32_t width, uint32_t height) {
    return Yv12View(base, pitch, height, width, height);
}

// Copies `rows` rows of `columns` bytes.
void CopyPlane(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, size_t columns,
               size_t rows);

// Copies the three planes of `from` into `to`, clipped to the smaller of the
// two pictures.
void CopyPicture(const CConstFrameView& from, const CFrameView& to);

// Bytes of a yuv420p picture (Y, Cb, Cr; chroma ceil(w/2) x ceil(h/2)).
size_t Yuv420Size(uint32_t width, uint32_t height);

// `from` cropped to width x height as yuv420p into `to`, zero where the
// picture claims more than the planes hold.
void CropToYuv420(const CConstFrameView& from, uint32_t width, uint32_t height, std::vector<uint8_t>* to);

inline CConstFrameView AsConst(const CFrameView& v) {
    return {v.y, v.cr, v.cb, v.yPitch, v.chromaPitch, v.width, v.height};
}

}  // namespace quon
