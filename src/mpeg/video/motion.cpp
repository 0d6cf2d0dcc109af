// Reconstruction: intra blocks, motion-compensated prediction plus residual,
// and skipped macroblocks. The prediction is deliberately cheap: half-pel
// samples average two neighbours (also diagonally), bidirectional prediction
// uses only the full-pel part of both vectors, and skipped B macroblocks
// truncate their averages.
#include <algorithm>
#include <cstring>

#include "mpeg/video/decoder.h"
#include "mpeg/video/dsp.h"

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
    // False when the samples were gathered into this object.
    bool InPlace() const { return origin != gathered; }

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
void PredictBlock(const CVideoDsp& dsp, const CPlane& reference, const CPlane& target, int32_t x, int32_t y,
                  COffset o, const int16_t* residual) {
    const CSourceArea area(reference, x + o.fullX, y + o.fullY, 8, o.halfX, o.halfY);
    const uint8_t* s = area.origin;
    const int32_t neighbour = area.stride * o.halfY + o.halfX;
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    if (neighbour != 0) {
        dsp.averageRoundUp(out, target.width, s, area.stride, s + neighbour, area.stride, 8, 8);
        if (residual)
            dsp.addResidual(out, target.width, out, target.width, residual);
    } else if (residual) {
        dsp.addResidual(out, target.width, s, area.stride, residual);
    } else {
        for (int32_t r = 0; r < 8; ++r, s += area.stride, out += target.width)
            std::memcpy(out, s, 8);
    }
}

// Copies rows x columns samples, columns a multiple of 8. Copies of a fixed
// size become single vector moves instead of calls.
void CopyArea(uint8_t* target, int32_t targetStride, const uint8_t* source, int32_t sourceStride,
              int32_t columns, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, target += targetStride, source += sourceStride) {
        int32_t c = 0;
        for (; c + 16 <= columns; c += 16)
            std::memcpy(target + c, source + c, 16);
        if (c < columns)
            std::memcpy(target + c, source + c, 8);
    }
}

}  // namespace

void CMpeg1VideoDecoder::StoreIntra(int32_t i) {
    const CPlane target = PlaneOf(currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(*this, target, macroblockAddress, i, &x, &y))
        return;
    dsp->storeClamped(target.data + static_cast<ptrdiff_t>(y) * target.width + x, target.width, block);
}

void CMpeg1VideoDecoder::PredictForward(int32_t i, MotionVector vector, bool notCoded) {
    if (exactDecoding) {
        PredictExact(i, &vector, nullptr, notCoded);
        return;
    }
    // P pictures predict from the newest reference, B pictures forward from the
    // older.
    CPictureBuffer* reference = pictureCodingType == kBPicture ? pastPicture : futurePicture;
    const CPlane target = PlaneOf(currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(*this, target, macroblockAddress, i, &x, &y))
        return;
    PredictBlock(*dsp, PlaneOf(reference, i), target, x, y, OffsetFor(i, vector), notCoded ? nullptr : block);
}

void CMpeg1VideoDecoder::PredictBackward(int32_t i, MotionVector vector, bool notCoded) {
    if (exactDecoding) {
        PredictExact(i, nullptr, &vector, notCoded);
        return;
    }
    const CPlane target = PlaneOf(currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(*this, target, macroblockAddress, i, &x, &y))
        return;
    PredictBlock(*dsp, PlaneOf(futurePicture, i), target, x, y, OffsetFor(i, vector),
                 notCoded ? nullptr : block);
}

void CMpeg1VideoDecoder::PredictBidirectional(int32_t i, MotionVector forward, MotionVector backward,
                                              bool notCoded) {
    if (exactDecoding) {
        PredictExact(i, &forward, &backward, notCoded);
        return;
    }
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
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    dsp->averageTruncate(out, target.width, past.origin, past.stride, future.origin, future.stride, 8, 8);
    if (!notCoded)
        dsp->addResidual(out, target.width, out, target.width, block);
}

void CMpeg1VideoDecoder::SkipPMacroblocks(int32_t first, int32_t last) {
    // A run within one macroblock row is copied as one area a plane.
    for (int32_t address = first; address <= last;) {
        const uint32_t a = static_cast<uint32_t>(address);
        const int32_t row = static_cast<int32_t>(a / mbWidth);
        const int32_t column = static_cast<int32_t>(a % mbWidth);
        const int32_t count = std::min(last - address + 1, static_cast<int32_t>(mbWidth) - column);
        for (int32_t i : {0, 4, 5}) {
            const CPlane target = PlaneOf(currentPicture, i);
            const CPlane source = PlaneOf(futurePicture, i);
            const int32_t size = i == 0 ? 16 : 8;
            // Only whole macroblocks inside the buffer, should a later sequence
            // header have made mbWidth larger than the buffer.
            const int32_t end = std::min(column + count, target.width / size);
            const int32_t y = row * size;
            if (end <= column || y + size > target.height)
                continue;
            const ptrdiff_t at = static_cast<ptrdiff_t>(y) * target.width + column * size;
            CopyArea(target.data + at, target.width, source.data + at, target.width, (end - column) * size,
                     size);
        }
        address += count;
    }
}

void CMpeg1VideoDecoder::BuildPrediction(const uint8_t* plane, int32_t x, int32_t y, int32_t stride,
                                         int32_t fullX, int32_t fullY, int32_t halfX, int32_t halfY,
                                         int32_t size, uint8_t* out) {
    const uint8_t* s = plane + static_cast<ptrdiff_t>(y + fullY) * stride + (x + fullX);
    const int32_t neighbour = stride * halfY + halfX;
    if (neighbour == 0) {
        CopyArea(out, size, s, stride, size, size);
    } else {
        VideoDsp().averageTruncate(out, size, s, stride, s + neighbour, stride, size, size);
    }
}

void CMpeg1VideoDecoder::SkipBMacroblocks(int32_t first, int32_t last) {
    if (exactDecoding) {
        SkipBMacroblocksExact(first, last);
        return;
    }
    const CVideoDsp& kernels = *dsp;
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

    const bool both = useForward && useBackward;
    // The offsets each direction reads with, per component; a direction that
    // is not used is left out.
    COffset used[2][2];
    for (int32_t direction = 0; direction < 2; ++direction) {
        const bool copy = direction == 1 && !previousBackward;
        for (int32_t component = 0; component < 2; ++component)
            used[direction][component] = copy ? still : offsets[direction][component];
    }
    auto inside = [](const CPlane& plane, int32_t x, int32_t y, int32_t columns, int32_t rows, COffset o) {
        const int32_t sx = x + o.fullX, sy = y + o.fullY;
        return sx >= 0 && sy >= 0 && sx + columns + o.halfX <= plane.width &&
               sy + rows + o.halfY <= plane.height;
    };

    for (int32_t address = first; address <= last;) {
        const uint32_t a = static_cast<uint32_t>(address);
        const int32_t row = static_cast<int32_t>(a / mbWidth);
        const int32_t column = static_cast<int32_t>(a % mbWidth);
        const int32_t count = std::min(last - address + 1, static_cast<int32_t>(mbWidth) - column);
        for (int32_t i : {0, 4, 5}) {
            const CPlane target = PlaneOf(currentPicture, i);
            const int32_t size = i == 0 ? 16 : 8;
            const int32_t component = i == 0 ? 0 : 1;
            // Only whole macroblocks inside the buffer, as for skipped P macroblocks.
            const int32_t end = std::min(column + count, target.width / size);
            const int32_t x = column * size, y = row * size;
            if (end <= column || y + size > target.height)
                continue;
            const int32_t columns = (end - column) * size;
            uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
            const CPlane past = PlaneOf(pastPicture, i), future = PlaneOf(futurePicture, i);
            const COffset f = used[0][component], b = used[1][component];
            const bool fastForward = !useForward || inside(past, x, y, columns, size, f);
            const bool fastBackward = !useBackward || inside(future, x, y, columns, size, b);
            const bool halves = (f.halfX | f.halfY | b.halfX | b.halfY) != 0;
            if (fastForward && fastBackward && !(both && halves)) {
                // The whole run in place, a row of samples at a time.
                auto at = [&](const CPlane& plane, COffset o) {
                    return plane.data + static_cast<ptrdiff_t>(y + o.fullY) * plane.width + x + o.fullX;
                };
                if (both) {
                    kernels.averageTruncate(out, target.width, at(past, f), past.width, at(future, b),
                                            future.width, columns, size);
                } else {
                    const CPlane& plane = useForward ? past : future;
                    const COffset o = useForward ? f : b;
                    const uint8_t* s = at(plane, o);
                    const int32_t neighbour = plane.width * o.halfY + o.halfX;
                    if (neighbour == 0)
                        CopyArea(out, target.width, s, plane.width, columns, size);
                    else
                        kernels.averageTruncate(out, target.width, s, plane.width, s + neighbour, plane.width,
                                                columns, size);
                }
                continue;
            }
            // Near the edges, or both directions with a half-pel average first:
            // macroblock by macroblock through scratch areas.
            for (int32_t k = 0; k < columns; k += size) {
                uint8_t predicted[2][16 * 16];
                for (int32_t direction = 0; direction < 2; ++direction) {
                    if (!(direction == 0 ? useForward : useBackward))
                        continue;
                    const COffset o = used[direction][component];
                    const CSourceArea area(direction == 0 ? past : future, x + k + o.fullX, y + o.fullY, size,
                                           o.halfX, o.halfY);
                    BuildPrediction(area.origin, 0, 0, area.stride, 0, 0, o.halfX, o.halfY, size,
                                    predicted[direction]);
                }
                if (both)
                    kernels.averageTruncate(out + k, target.width, predicted[0], size, predicted[1], size,
                                            size, size);
                else
                    CopyArea(out + k, target.width, predicted[useForward ? 0 : 1], size, size, size);
            }
        }
        address += count;
    }
}

}  // namespace quon
