// The exact mode's reconstruction, as ISO/IEC 11172-2, 2.4.4.2 and 2.4.4.3
// define it: half-pel samples from two neighbours, or four on the diagonal,
// rounded; bidirectional prediction from both full half-pel predictions,
// averaged with rounding; skipped B macroblocks predicted the same way.
#include <algorithm>
#include <cstring>

#include "mpeg/video/decoder.h"
#include "mpeg/video/dsp.h"

namespace quon {

namespace {

struct CExactPlane {
    uint8_t* data;
    int32_t width;  // also the row stride
    int32_t height;
};

CExactPlane PlaneOf(CPictureBuffer* p, int32_t i) {
    if (i < 4)
        return {p->y.get(), static_cast<int32_t>(p->width), static_cast<int32_t>(p->height)};
    return {i == 4 ? p->cb.get() : p->cr.get(), static_cast<int32_t>(p->width / 2),
            static_cast<int32_t>(p->height / 2)};
}

// Full-sample offset and half flags of a vector for one plane. Chrominance
// halves the luminance component with truncation toward zero first
// (ISO/IEC 11172-2, 2.4.4.2: right_for = (recon_right_for / 2) >> 1).
struct CExactOffset {
    int32_t fullX, fullY, halfX, halfY;
};

CExactOffset OffsetOf(MotionVector v, bool chroma) {
    if (chroma)
        v = {v.x / 2, v.y / 2};
    return {v.x >> 1, v.y >> 1, v.x & 1, v.y & 1};
}

// Predicts size x size samples at (x, y) of `reference` moved by `o` into
// out. An area inside the plane is read in place; one reaching outside is
// gathered first with clamped coordinates, so the edge samples repeat.
void PredictArea(const CVideoDsp& dsp, const CExactPlane& reference, int32_t x, int32_t y, CExactOffset o,
                 int32_t size, uint8_t* out, int32_t outStride) {
    x += o.fullX;
    y += o.fullY;
    const uint8_t* s;
    int32_t stride;
    uint8_t gathered[17 * 17];
    if (x >= 0 && y >= 0 && x + size + o.halfX <= reference.width && y + size + o.halfY <= reference.height) {
        s = reference.data + static_cast<ptrdiff_t>(y) * reference.width + x;
        stride = reference.width;
    } else {
        for (int32_t r = 0; r <= size; ++r) {
            const int32_t sy = std::clamp(y + r, 0, reference.height - 1);
            const uint8_t* row = reference.data + static_cast<ptrdiff_t>(sy) * reference.width;
            for (int32_t c = 0; c <= size; ++c)
                gathered[r * 17 + c] = row[std::clamp(x + c, 0, reference.width - 1)];
        }
        s = gathered;
        stride = 17;
    }
    if (o.halfX && o.halfY) {
        dsp.averageFour(out, outStride, s, stride, size, size);
    } else if (o.halfX || o.halfY) {
        dsp.averageRoundUp(out, outStride, s, stride, s + (o.halfY ? stride : 1), stride, size, size);
    } else {
        for (int32_t r = 0; r < size; ++r, s += stride, out += outStride)
            std::memcpy(out, s, static_cast<size_t>(size));
    }
}

// Where block i (size 8) or the macroblock's area of plane i (size 16 or 8)
// of the macroblock at `address` starts; false when it lies outside the
// picture buffer (a later sequence header of another size).
bool AreaOrigin(uint32_t mbWidth, const CExactPlane& plane, int32_t address, int32_t i, int32_t size,
                int32_t* x, int32_t* y) {
    const uint32_t a = static_cast<uint32_t>(address);
    const int32_t row = static_cast<int32_t>(a / mbWidth);
    const int32_t column = static_cast<int32_t>(a % mbWidth);
    if (i < 4) {
        *x = column * 16 + (size == 8 ? (i & 1) * 8 : 0);
        *y = row * 16 + (size == 8 ? (i >> 1) * 8 : 0);
    } else {
        *x = column * 8;
        *y = row * 8;
    }
    return *x + size <= plane.width && *y + size <= plane.height;
}

}  // namespace

void CMpeg1VideoDecoder::PredictExact(int32_t i, const MotionVector* forward, const MotionVector* backward,
                                      bool notCoded) {
    const CExactPlane target = PlaneOf(currentPicture, i);
    int32_t x, y;
    if (!AreaOrigin(mbWidth, target, macroblockAddress, i, 8, &x, &y))
        return;
    const bool chroma = i >= 4;
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    // P pictures predict forward from the newest reference, B pictures from the older.
    CPictureBuffer* forwardReference = pictureCodingType == kBPicture ? pastPicture : futurePicture;
    if (forward && backward) {
        alignas(16) uint8_t f[64], b[64], average[64];
        PredictArea(*dsp, PlaneOf(forwardReference, i), x, y, OffsetOf(*forward, chroma), 8, f, 8);
        PredictArea(*dsp, PlaneOf(futurePicture, i), x, y, OffsetOf(*backward, chroma), 8, b, 8);
        if (notCoded) {
            dsp->averageRoundUp(out, target.width, f, 8, b, 8, 8, 8);
        } else {
            dsp->averageRoundUp(average, 8, f, 8, b, 8, 8, 8);
            dsp->addResidual(out, target.width, average, 8, block);
        }
        return;
    }
    CPictureBuffer* reference = forward ? forwardReference : futurePicture;
    PredictArea(*dsp, PlaneOf(reference, i), x, y, OffsetOf(forward ? *forward : *backward, chroma), 8, out,
                target.width);
    if (!notCoded)
        dsp->addResidual(out, target.width, out, target.width, block);
}

void CMpeg1VideoDecoder::SkipBMacroblocksExact(int32_t first, int32_t last) {
    // The vectors and directions of the last non-intra macroblock, without
    // residual (ISO/IEC 11172-2, 2.4.4.3).
    MotionVector forward = forwardPredictor;
    MotionVector backward = backwardPredictor;
    if (fullPelForward)
        forward = {forward.x * 2, forward.y * 2};
    if (fullPelBackward)
        backward = {backward.x * 2, backward.y * 2};
    // Neither direction known yet (no non-intra macroblock so far): copy the
    // newer reference, as the fast mode does.
    const bool useForward = previousForward != 0;
    const bool useBackward = previousBackward != 0 || !useForward;
    if (!previousBackward && !useForward)
        backward = {0, 0};
    for (int32_t address = first; address <= last; ++address) {
        for (int32_t i : {0, 4, 5}) {
            const CExactPlane target = PlaneOf(currentPicture, i);
            const int32_t size = i == 0 ? 16 : 8;
            int32_t x, y;
            if (!AreaOrigin(mbWidth, target, address, i, size, &x, &y))
                continue;
            const bool chroma = i != 0;
            uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
            if (useForward && useBackward) {
                alignas(16) uint8_t f[256], b[256];
                PredictArea(*dsp, PlaneOf(pastPicture, i), x, y, OffsetOf(forward, chroma), size, f, size);
                PredictArea(*dsp, PlaneOf(futurePicture, i), x, y, OffsetOf(backward, chroma), size, b, size);
                dsp->averageRoundUp(out, target.width, f, size, b, size, size, size);
            } else if (useForward) {
                PredictArea(*dsp, PlaneOf(pastPicture, i), x, y, OffsetOf(forward, chroma), size, out,
                            target.width);
            } else {
                PredictArea(*dsp, PlaneOf(futurePicture, i), x, y, OffsetOf(backward, chroma), size, out,
                            target.width);
            }
        }
    }
}

}  // namespace quon
