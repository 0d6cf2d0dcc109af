// Reconstruction: intra blocks, motion-compensated prediction plus residual,
// and skipped macroblocks. The prediction is deliberately cheap: half-pel
// samples average two neighbours (also diagonally), bidirectional prediction
// uses only the full-pel part of both vectors, and skipped B macroblocks
// truncate their averages.
#include <algorithm>
#include <cstring>

#include "mpeg/video/decoder.h"

namespace quon {

namespace {

struct CPlane {
    uint8_t* data;
    int32_t width;
    int32_t height;  // width is also the row stride
};

CPlane LumaPlane(CPictureBuffer* p) {
    return {p->y.get(), static_cast<int32_t>(p->width), static_cast<int32_t>(p->height)};
}

CPlane ChromaPlane(CPictureBuffer* p, int32_t i) {
    return {i == 4 ? p->cb.get() : p->cr.get(), static_cast<int32_t>(p->width / 2),
            static_cast<int32_t>(p->height / 2)};
}

CPlane PlaneOf(CPictureBuffer* p, int32_t i) {
    return i < 4 ? LumaPlane(p) : ChromaPlane(p, i);
}

// Full-sample offset and half flag of one vector component.
struct COffset {
    int32_t fullX, fullY, halfX, halfY;
};

COffset LumaOffset(MotionVector v) {
    return {v.x >> 1, v.y >> 1, v.x & 1, v.y & 1};
}

// Chrominance halves the luminance component with truncation toward zero first.
COffset ChromaOffset(MotionVector v) {
    const int32_t x = v.x / 2, y = v.y / 2;
    return {x >> 1, y >> 1, x & 1, y & 1};
}

COffset OffsetFor(int32_t i, MotionVector v) {
    return i < 4 ? LumaOffset(v) : ChromaOffset(v);
}

// A size x size source area, plus the row and column a half-pel neighbour
// needs. When the area lies inside the plane it is read in place; otherwise its
// samples are gathered with clamped coordinates, so a vector pointing out of
// the picture repeats the edge samples instead of reading outside the plane.
class CSourceArea {
public:
    CSourceArea(const CPlane& plane, int32_t x, int32_t y, int32_t size, int32_t halfX, int32_t halfY) {
        if (x >= 0 && y >= 0 && x + size + halfX <= plane.width && y + size + halfY <= plane.height) {
            origin = plane.data + static_cast<ptrdiff_t>(y) * plane.width + x;
            stride = plane.width;
            return;
        }
        for (int32_t r = 0; r <= size; ++r) {
            const int32_t sy = std::clamp(y + r, 0, plane.height - 1);
            const uint8_t* row = plane.data + static_cast<ptrdiff_t>(sy) * plane.width;
            for (int32_t c = 0; c <= size; ++c)
                gathered[r * kStride + c] = row[std::clamp(x + c, 0, plane.width - 1)];
        }
        origin = gathered;
        stride = kStride;
    }
    const uint8_t* origin;
    int32_t stride;

private:
    static constexpr int32_t kStride = 17;
    uint8_t gathered[17 * 17];
};

// Where block i of the macroblock at `address` starts in its plane; false when
// the address lies outside the picture buffer (a later sequence header of
// another size).
bool BlockOrigin(const CMpeg1VideoDecoder& d, const CPlane& plane, int32_t address, int32_t i, int32_t* x,
                 int32_t* y) {
    const uint32_t a = static_cast<uint32_t>(address);
    const int32_t row = static_cast<int32_t>(a / d.mbWidth);
    const int32_t column = static_cast<int32_t>(a % d.mbWidth);
    if (i < 4) {
        *x = column * 16 + (i & 1) * 8;
        *y = row * 16 + (i >> 1) * 8;
    } else {
        *x = column * 8;
        *y = row * 8;
    }
    return *x + 8 <= plane.width && *y + 8 <= plane.height;
}

// Single-direction prediction of one 8 x 8 block, half-pel rounding up.
void PredictBlock(const CPlane& reference, const CPlane& target, int32_t x, int32_t y, COffset o,
                  const int16_t* residual) {
    const CSourceArea area(reference, x + o.fullX, y + o.fullY, 8, o.halfX, o.halfY);
    const uint8_t* s = area.origin;
    const int32_t neighbour = area.stride * o.halfY + o.halfX;
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    for (int32_t r = 0; r < 8; ++r, s += area.stride, out += target.width) {
        for (int32_t c = 0; c < 8; ++c) {
            const int32_t prediction = neighbour == 0 ? s[c] : (s[c] + s[c + neighbour] + 1) >> 1;
            out[c] = residual ? CMpeg1VideoDecoder::ClampPixel(residual[r * 8 + c] + prediction)
                              : static_cast<uint8_t>(prediction);
        }
    }
}

}  // namespace

void CMpeg1VideoDecoder::StoreIntra(int32_t i) {
    const CPlane target = PlaneOf(currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(*this, target, macroblockAddress, i, &x, &y))
        return;
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    for (int32_t r = 0; r < 8; ++r, out += target.width)
        for (int32_t c = 0; c < 8; ++c)
            out[c] = ClampPixel(block[r * 8 + c]);
}

void CMpeg1VideoDecoder::PredictForward(int32_t i, MotionVector vector, bool notCoded) {
    // P pictures predict from the newest reference, B pictures forward from the
    // older.
    CPictureBuffer* reference = pictureCodingType == 3 ? pastPicture : futurePicture;
    const CPlane target = PlaneOf(currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(*this, target, macroblockAddress, i, &x, &y))
        return;
    PredictBlock(PlaneOf(reference, i), target, x, y, OffsetFor(i, vector), notCoded ? nullptr : block);
}

void CMpeg1VideoDecoder::PredictBackward(int32_t i, MotionVector vector, bool notCoded) {
    const CPlane target = PlaneOf(currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(*this, target, macroblockAddress, i, &x, &y))
        return;
    PredictBlock(PlaneOf(futurePicture, i), target, x, y, OffsetFor(i, vector), notCoded ? nullptr : block);
}

void CMpeg1VideoDecoder::PredictBidirectional(int32_t i, MotionVector forward, MotionVector backward,
                                              bool notCoded) {
    const CPlane target = PlaneOf(currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(*this, target, macroblockAddress, i, &x, &y))
        return;
    // Half flags are ignored: only the full-sample offsets of both vectors are
    // used.
    const COffset f = OffsetFor(i, forward);
    const COffset b = OffsetFor(i, backward);
    const CSourceArea past(PlaneOf(pastPicture, i), x + f.fullX, y + f.fullY, 8, 0, 0);
    const CSourceArea future(PlaneOf(futurePicture, i), x + b.fullX, y + b.fullY, 8, 0, 0);
    const uint8_t* sf = past.origin;
    const uint8_t* sb = future.origin;
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    for (int32_t r = 0; r < 8; ++r, sf += past.stride, sb += future.stride, out += target.width) {
        for (int32_t c = 0; c < 8; ++c) {
            const int32_t prediction = (sf[c] + sb[c]) >> 1;
            out[c] = notCoded ? static_cast<uint8_t>(prediction) : ClampPixel(block[r * 8 + c] + prediction);
        }
    }
}

void CMpeg1VideoDecoder::SkipPMacroblocks(int32_t first, int32_t last) {
    for (int32_t address = first; address <= last; ++address) {
        for (int32_t i : {0, 4, 5}) {
            const CPlane target = PlaneOf(currentPicture, i);
            const CPlane source = PlaneOf(futurePicture, i);
            const int32_t size = i == 0 ? 16 : 8;
            int32_t x, y;
            if (!BlockOrigin(*this, target, address, i, &x, &y) || x + size > target.width ||
                y + size > target.height)
                continue;
            for (int32_t r = 0; r < size; ++r) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(y + r) * target.width + x;
                std::memcpy(target.data + at, source.data + at, static_cast<size_t>(size));
            }
        }
    }
}

void CMpeg1VideoDecoder::BuildPrediction(const uint8_t* plane, int32_t x, int32_t y, int32_t stride,
                                         int32_t fullX, int32_t fullY, int32_t halfX, int32_t halfY,
                                         int32_t size, uint8_t* out) {
    const uint8_t* s = plane + static_cast<ptrdiff_t>(y + fullY) * stride + (x + fullX);
    const int32_t neighbour = stride * halfY + halfX;
    for (int32_t r = 0; r < size; ++r, s += stride, out += size)
        for (int32_t c = 0; c < size; ++c)
            out[c] = neighbour == 0 ? s[c] : static_cast<uint8_t>((s[c] + s[c + neighbour]) >> 1);
}

void CMpeg1VideoDecoder::SkipBMacroblocks(int32_t first, int32_t last) {
    MotionVector forward = forwardPredictor;
    MotionVector backward = backwardPredictor;
    if (fullPelForward)
        forward = {forward.x * 2, forward.y * 2};
    if (fullPelBackward)
        backward = {backward.x * 2, backward.y * 2};
    const COffset offsets[2][2] = {{LumaOffset(forward), ChromaOffset(forward)},
                                   {LumaOffset(backward), ChromaOffset(backward)}};
    // Neither direction known yet (no non-intra macroblock so far): copy the
    // newer reference, as a P picture skip would.
    const bool useForward = previousForward != 0;
    const bool useBackward = previousBackward != 0 || !useForward;
    const MotionVector zero{0, 0};
    const COffset still = LumaOffset(zero);

    uint8_t predicted[2][16 * 16];
    for (int32_t address = first; address <= last; ++address) {
        for (int32_t i : {0, 4, 5}) {
            const CPlane target = PlaneOf(currentPicture, i);
            const int32_t size = i == 0 ? 16 : 8;
            const int32_t component = i == 0 ? 0 : 1;
            int32_t x, y;
            if (!BlockOrigin(*this, target, address, i, &x, &y) || x + size > target.width ||
                y + size > target.height)
                continue;
            for (int32_t direction = 0; direction < 2; ++direction) {
                if (!(direction == 0 ? useForward : useBackward))
                    continue;
                const bool copy = direction == 1 && !previousBackward;
                const COffset o = copy ? still : offsets[direction][component];
                const CSourceArea area(PlaneOf(direction == 0 ? pastPicture : futurePicture, i), x + o.fullX,
                                       y + o.fullY, size, o.halfX, o.halfY);
                BuildPrediction(area.origin, 0, 0, area.stride, 0, 0, o.halfX, o.halfY, size,
                                predicted[direction]);
            }
            uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
            for (int32_t r = 0; r < size; ++r, out += target.width) {
                const uint8_t* f = predicted[0] + r * size;
                const uint8_t* b = predicted[1] + r * size;
                for (int32_t c = 0; c < size; ++c)
                    out[c] = useForward && useBackward ? static_cast<uint8_t>((f[c] + b[c]) >> 1)
                             : useForward              ? f[c]
                                                       : b[c];
            }
        }
    }
}

}  // namespace quon
