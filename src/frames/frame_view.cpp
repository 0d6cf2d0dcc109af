/*
 * Moves planar 4:2:0 pictures row by row between buffers whose pitches may differ. The
 * picture-level copies clip to what both sides hold and leave the rows to CopyPlane, which checks
 * no bounds itself. CropToYuv420 sizes its own output, while CopyPicture writes into memory its
 * caller provides.
 */
#include "frames/frame_view.h"

#include <algorithm>
#include <cstring>

namespace quon {

void CopyPlane(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, size_t columns,
               size_t rows) {
    // With both pitches equal to the row length there are no gaps, so one copy covers the plane.
    if (dstPitch == columns && srcPitch == columns) {
        std::memcpy(dst, src, columns * rows);
        return;
    }
    for (size_t r = 0; r < rows; ++r, dst += dstPitch, src += srcPitch)
        std::memcpy(dst, src, columns);
}

void CopyPicture(const CConstFrameView& from, const CFrameView& to) {
    const uint32_t columns = std::min(from.width, to.width);
    const uint32_t rows = std::min(from.height, to.height);
    CopyPlane(to.y, to.yPitch, from.y, from.yPitch, columns, rows);
    CopyPlane(to.cr, to.chromaPitch, from.cr, from.chromaPitch, columns / 2, rows / 2);
    CopyPlane(to.cb, to.chromaPitch, from.cb, from.chromaPitch, columns / 2, rows / 2);
}

size_t Yuv420Size(uint32_t width, uint32_t height) {
    // Chroma rounds up: 5 x 3 gives 15 + 2 * (3 * 2) = 27 bytes.
    const size_t chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
    return size_t(width) * height + 2 * chroma;
}

void CropToYuv420(const CConstFrameView& from, uint32_t width, uint32_t height, std::vector<uint8_t>* to) {
    const uint32_t chromaWidth = (width + 1) / 2;
    const uint32_t chromaHeight = (height + 1) / 2;
    const size_t lumaSize = size_t(width) * height;
    const size_t chromaSize = size_t(chromaWidth) * chromaHeight;
    // Zeroing first means samples the clipped copies below do not reach stay 0.
    to->assign(lumaSize + 2 * chromaSize, 0);
    if (to->empty())
        return;
    CopyPlane(to->data(), width, from.y, from.yPitch, std::min(width, from.width),
              std::min(height, from.height));
    // An odd picture's last chroma column and row come along where the planes hold them.
    const uint32_t chromaColumns = std::min(chromaWidth, from.width / 2);
    const uint32_t chromaRows = std::min(chromaHeight, from.height / 2);
    // Cb comes first here, whereas YV12 stores Cr first.
    uint8_t* const cb = to->data() + lumaSize;
    uint8_t* const cr = cb + chromaSize;
    CopyPlane(cb, chromaWidth, from.cb, from.chromaPitch, chromaColumns, chromaRows);
    CopyPlane(cr, chromaWidth, from.cr, from.chromaPitch, chromaColumns, chromaRows);
}

}  // namespace quon
