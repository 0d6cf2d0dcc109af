/*
 * Copies planar pictures between buffers whose pitches may differ, clipped to the size both share
 * and never scaled.
 */
#include "display/frame_view.h"

#include <algorithm>
#include <cstring>

namespace quon {

void CopyPlane(uint8_t* dst, size_t dstPitch, const uint8_t* src, size_t srcPitch, size_t columns,
               size_t rows) {
    // Only planes without padding form one contiguous block; otherwise the row loop leaves dst's
    // padding bytes untouched.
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
    // Halves round down: 5 shared columns copy 2 chroma columns.
    CopyPlane(to.cr, to.chromaPitch, from.cr, from.chromaPitch, columns / 2, rows / 2);
    CopyPlane(to.cb, to.chromaPitch, from.cb, from.chromaPitch, columns / 2, rows / 2);
}

}  // namespace quon
