#include "mpeg/video/motion.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "mpeg/video/motion_exact.h"
#include "mpeg/video/picture_store.h"

namespace quon {

namespace {

struct CPlane {
    uint8_t* data;
    int32_t width;
    int32_t height;  // width is also the row stride
};

CPlane LumaPlane(CPictureBuffer* p) {
    return {p->y, static_cast<int32_t>(p->width), static_cast<int32_t>(p->height)};
}

CPlane ChromaPlane(CPictureBuffer* p, int32_t i) {
    return {i == 4 ? p->cb : p->cr, static_cast<int32_t>(p->width / 2), static_cast<int32_t>(p->height / 2)};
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
bool BlockOrigin(uint32_t mbWidth, const CPlane& plane, int32_t address, int32_t i, int32_t* x, int32_t* y) {
    const uint32_t a = static_cast<uint32_t>(address);
    const int32_t row = static_cast<int32_t>(a / mbWidth);
    const int32_t column = static_cast<int32_t>(a % mbWidth);
    if (i < 4) {
        *x = column * 16 + (i & 1) * 8;
        *y = row * 16 + (i >> 1) * 8;
    } else {
        *x = column * 8;
        *y = row * 8;
    }
    return *x + 8 <= plane.width && *y + 8 <= plane.height;
}

// Single-direction prediction of one 8 x 8 block, half-pel rounding up, with
// its residual when it has one: one kernel call.
void PredictBlock(const CPredictionKernels& kernels, const CPlane& reference, const CPlane& target, int32_t x,
                  int32_t y, COffset o, const int16_t* residual) {
    const CSourceArea area(reference, x + o.fullX, y + o.fullY, 8, o.halfX, o.halfY);
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    kernels.single[HalfPelCaseOf(o.halfX, o.halfY)][residual != nullptr](out, target.width, area.origin,
                                                                         area.stride, residual);
}

// The places of the macroblock at `address` in its three planes; false
// unless the whole macroblock lies inside the picture buffer.
bool MacroblockPlaces(const CReconstruction& r, int32_t address, CMacroblockPrediction* p, int32_t* x,
                      int32_t* y) {
    // A table without block predictions reconstructs through the block operations.
    if (r.dsp.prediction.single[kFullPel][0] == nullptr)
        return false;
    const CPictureBuffer* const current = r.picture.currentPicture;
    const uint32_t a = static_cast<uint32_t>(address);
    const uint32_t left = a % r.mbWidth * 16, top = a / r.mbWidth * 16;
    const uint32_t width = current->width;
    if (left + 16 > width || top + 16 > current->height)
        return false;
    *x = static_cast<int32_t>(left);
    *y = static_cast<int32_t>(top);
    const ptrdiff_t lumaStride = width, chromaStride = width / 2;
    p->out[0] = current->y + static_cast<ptrdiff_t>(top) * lumaStride + left;
    const ptrdiff_t chroma = static_cast<ptrdiff_t>(top / 2) * chromaStride + left / 2;
    p->out[1] = current->cb + chroma;
    p->out[2] = current->cr + chroma;
    p->stride[0] = lumaStride;
    p->stride[1] = chromaStride;
    p->storeClamped = r.dsp.storeClamped;
    return true;
}

// Where the macroblock at (x, y) reads `reference` with `vector` in its three
// planes, and the half-pel cases of luminance and chrominance; false when an
// area (with its half-pel neighbours) reaches outside the planes.
inline bool MacroblockSources(const CPictureBuffer* reference, int32_t x, int32_t y, MotionVector vector,
                              const uint8_t** sources, int32_t* cases) {
    const int32_t width = static_cast<int32_t>(reference->width);
    const int32_t height = static_cast<int32_t>(reference->height);
    // Halves of sizes and of (x, y), which are not negative, by shifts.
    const int32_t chromaWidth = static_cast<int32_t>(reference->width >> 1);
    const int32_t chromaHeight = static_cast<int32_t>(reference->height >> 1);
    const COffset l = LumaOffset(vector), c = ChromaOffset(vector);
    const int32_t lx = x + l.fullX, ly = y + l.fullY, cx = (x >> 1) + c.fullX, cy = (y >> 1) + c.fullY;
    // One test for the four luminance bounds: most macroblocks pass. With
    // (x, y) on the macroblock grid and planes of even size, a luminance area
    // inside its plane has its chrominance areas inside theirs, for every
    // vector; only odd sizes need their own test.
    assert(x % 16 == 0 && y % 16 == 0);
    const bool outside = (lx < 0) | (ly < 0) | (lx + 16 + l.halfX > width) | (ly + 16 + l.halfY > height);
    if (outside)
        return false;
    if (((width | height) & 1) != 0 &&
        ((cx < 0) | (cy < 0) | (cx + 8 + c.halfX > chromaWidth) | (cy + 8 + c.halfY > chromaHeight)))
        return false;
    sources[0] = reference->y + static_cast<ptrdiff_t>(ly) * width + lx;
    const ptrdiff_t at = static_cast<ptrdiff_t>(cy) * chromaWidth + cx;
    sources[1] = reference->cb + at;
    sources[2] = reference->cr + at;
    cases[0] = HalfPelCaseOf(l.halfX, l.halfY);
    cases[1] = HalfPelCaseOf(c.halfX, c.halfY);
    return true;
}

// Starts loading the reference lines that follow a skipped run of
// `columns` x Size samples at `source` in a wide picture: those of the
// same width below, which the row of macroblocks below most likely reads,
// and those right after it, which the next coded macroblock reads. Skipped
// macroblocks ask for nothing ahead themselves, so without this the coded
// ones after a run wait on memory. Addresses past the plane's end are
// computed as integers: a prefetch there does nothing. Size is a constant,
// so that the loops over rows are unrolled: with 16 and 8 alternating, their
// ends mispredicted.
template <int32_t Size>
void PrefetchAroundRunOf(const uint8_t* source, int32_t stride, int32_t columns) {
    if (stride < Size * kPrefetchBelowColumns)
        return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(source);
    const auto line = static_cast<uintptr_t>(stride);
#pragma GCC unroll 16
    for (int32_t r = 0; r < Size; ++r) {
        const uintptr_t row = start + static_cast<uintptr_t>(Size + r) * line;
        for (uintptr_t at = row & ~uintptr_t{63}; at < row + static_cast<uintptr_t>(columns); at += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(at));
    }
    // The two lines after the run, half-pel row included: every column of a
    // line passes PrefetchRows' test at a width of 64.
    PrefetchRows(source, stride, Size, static_cast<uintptr_t>(columns), 64);
    PrefetchRows(source, stride, Size, static_cast<uintptr_t>(columns) + 63, 64);
}

}  // namespace

void PrefetchAroundRun(const uint8_t* source, int32_t stride, int32_t columns, int32_t size) {
    if (size == 16)
        PrefetchAroundRunOf<16>(source, stride, columns);
    else
        PrefetchAroundRunOf<8>(source, stride, columns);
}

namespace {

// Copies rows x columns samples, columns a multiple of 8. Copies of one
// macroblock's width become single vector moves instead of calls.
void CopyArea(uint8_t* target, int32_t targetStride, const uint8_t* source, int32_t sourceStride,
              int32_t columns, int32_t rows) {
    // One macroblock's width, the most common run: one move a row.
    if (columns == 16) {
        for (int32_t r = 0; r < rows; ++r, target += targetStride, source += sourceStride)
            std::memcpy(target, source, 16);
        return;
    }
    if (columns == 8) {
        for (int32_t r = 0; r < rows; ++r, target += targetStride, source += sourceStride)
            std::memcpy(target, source, 8);
        return;
    }
    // Runs of macroblocks: the library's copy moves wide rows in fewer, wider steps.
    for (int32_t r = 0; r < rows; ++r, target += targetStride, source += sourceStride)
        std::memcpy(target, source, static_cast<size_t>(columns));
}

// The part of a skipped B macroblock's motion that every block of a run shares.
struct CSkippedBMotion {
    bool useForward;
    bool useBackward;
    // The offsets each direction reads with: [direction][0 luminance, 1 chrominance].
    COffset used[2][2];
};

CSkippedBMotion SkippedBMotion(const CPictureState& picture, const CMacroblockState& m) {
    const CSkippedBVectors v = SkippedBVectors(picture, m);
    return {v.useForward,
            v.useBackward,
            {{LumaOffset(v.forward), ChromaOffset(v.forward)},
             {LumaOffset(v.backward), ChromaOffset(v.backward)}}};
}

bool Inside(const CPlane& plane, int32_t x, int32_t y, int32_t columns, int32_t rows, COffset o) {
    const int32_t sx = x + o.fullX, sy = y + o.fullY;
    return sx >= 0 && sy >= 0 && sx + columns + o.halfX <= plane.width && sy + rows + o.halfY <= plane.height;
}

// One plane's part of a run of skipped B macroblocks: `columns` x `size`
// samples at (x, y) of the target.
void SkipBRun(const CVideoDsp& kernels, const CSkippedBMotion& motion, const CPlane& target,
              const CPlane& past, const CPlane& future, int32_t component, int32_t x, int32_t y,
              int32_t columns, int32_t size) {
    const bool both = motion.useForward && motion.useBackward;
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    const COffset f = motion.used[0][component], b = motion.used[1][component];
    const bool fastForward = !motion.useForward || Inside(past, x, y, columns, size, f);
    const bool fastBackward = !motion.useBackward || Inside(future, x, y, columns, size, b);
    if (fastForward && fastBackward) {
        // The whole run in place, a row of samples at a time.
        auto at = [&](const CPlane& plane, COffset o) {
            return plane.data + static_cast<ptrdiff_t>(y + o.fullY) * plane.width + x + o.fullX;
        };
        if (motion.useForward)
            PrefetchAroundRun(at(past, f), past.width, columns, size);
        if (motion.useBackward)
            PrefetchAroundRun(at(future, b), future.width, columns, size);
        if (both) {
            if ((f.halfX | f.halfY | b.halfX | b.halfY) != 0)
                kernels.averageTruncateHalves(out, target.width, at(past, f), past.width,
                                              past.width * f.halfY + f.halfX, at(future, b), future.width,
                                              future.width * b.halfY + b.halfX, columns, size);
            else
                kernels.averageTruncate(out, target.width, at(past, f), past.width, at(future, b),
                                        future.width, columns, size);
            return;
        }
        const CPlane& plane = motion.useForward ? past : future;
        const COffset o = motion.useForward ? f : b;
        const uint8_t* s = at(plane, o);
        const int32_t neighbour = plane.width * o.halfY + o.halfX;
        if (neighbour == 0)
            CopyArea(out, target.width, s, plane.width, columns, size);
        else
            kernels.averageTruncate(out, target.width, s, plane.width, s + neighbour, plane.width, columns,
                                    size);
        return;
    }
    // Near the edges: macroblock by macroblock through scratch areas.
    for (int32_t k = 0; k < columns; k += size) {
        uint8_t predicted[2][16 * 16];
        // Each direction's samples: the source area itself when it needs no
        // half-pel average, else the average built into `predicted`.
        const uint8_t* samples[2] = {};
        int32_t strides[2] = {};
        for (int32_t direction = 0; direction < 2; ++direction) {
            if (!(direction == 0 ? motion.useForward : motion.useBackward))
                continue;
            const COffset o = motion.used[direction][component];
            const CSourceArea area(direction == 0 ? past : future, x + k + o.fullX, y + o.fullY, size,
                                   o.halfX, o.halfY);
            if ((o.halfX | o.halfY) == 0) {
                samples[direction] = area.origin;
                strides[direction] = area.stride;
                // A gathered area lives only in this iteration's `area`.
                if (area.InPlace())
                    continue;
            }
            BuildPrediction(kernels, area.origin, 0, 0, area.stride, 0, 0, o.halfX, o.halfY, size,
                            predicted[direction]);
            samples[direction] = predicted[direction];
            strides[direction] = size;
        }
        if (both) {
            kernels.averageTruncate(out + k, target.width, samples[0], strides[0], samples[1], strides[1],
                                    size, size);
        } else {
            const int32_t direction = motion.useForward ? 0 : 1;
            CopyArea(out + k, target.width, samples[direction], strides[direction], size, size);
        }
    }
}

// Calls run(i, x, y, columns, size) for each plane i (0, 4, 5) of each row's
// part of first to last: `columns` x `size` samples at (x, y). Only whole
// macroblocks inside the buffer, should a later sequence header have made
// mbWidth larger than the buffer.
template <typename Run>
inline void ForEachSkippedRun(const CReconstruction& r, int32_t first, int32_t last, Run run) {
    const uint32_t mbWidth = r.mbWidth;
    const CPictureBuffer* const current = r.picture.currentPicture;
    for (int32_t address = first; address <= last;) {
        const uint32_t a = static_cast<uint32_t>(address);
        const int32_t row = static_cast<int32_t>(a / mbWidth);
        const int32_t column = static_cast<int32_t>(a % mbWidth);
        const int32_t count = std::min(last - address + 1, static_cast<int32_t>(mbWidth) - column);
        for (int32_t i : {0, 4, 5}) {
            const int32_t size = i == 0 ? 16 : 8;
            const int32_t width = static_cast<int32_t>(i == 0 ? current->width : current->width / 2);
            const int32_t height = static_cast<int32_t>(i == 0 ? current->height : current->height / 2);
            const int32_t end = std::min(column + count, width / size);
            const int32_t y = row * size;
            if (end <= column || y + size > height)
                continue;
            run(i, column * size, y, (end - column) * size, size);
        }
        address += count;
    }
}

}  // namespace

void StoreIntra(const CReconstruction& r, int32_t address, int32_t i, const int16_t* samples) {
    const CPlane target = PlaneOf(r.picture.currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(r.mbWidth, target, address, i, &x, &y))
        return;
    r.dsp.storeClamped(target.data + static_cast<ptrdiff_t>(y) * target.width + x, target.width, samples);
}

void PredictForward(const CReconstruction& r, int32_t address, int32_t i, MotionVector vector,
                    const int16_t* residual) {
    if (r.mode == DecodeMode::kStandard) {
        PredictExact(r, address, i, &vector, nullptr, residual);
        return;
    }
    const CPictureState& p = r.picture;
    CPictureBuffer* reference = p.pictureCodingType == kBPicture ? p.pastPicture : p.futurePicture;
    const CPlane target = PlaneOf(p.currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(r.mbWidth, target, address, i, &x, &y))
        return;
    PredictBlock(r.dsp.prediction, PlaneOf(reference, i), target, x, y, OffsetFor(i, vector), residual);
}

void PredictBackward(const CReconstruction& r, int32_t address, int32_t i, MotionVector vector,
                     const int16_t* residual) {
    if (r.mode == DecodeMode::kStandard) {
        PredictExact(r, address, i, nullptr, &vector, residual);
        return;
    }
    const CPlane target = PlaneOf(r.picture.currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(r.mbWidth, target, address, i, &x, &y))
        return;
    PredictBlock(r.dsp.prediction, PlaneOf(r.picture.futurePicture, i), target, x, y, OffsetFor(i, vector),
                 residual);
}

void PredictBidirectional(const CReconstruction& r, int32_t address, int32_t i, MotionVector forward,
                          MotionVector backward, const int16_t* residual) {
    if (r.mode == DecodeMode::kStandard) {
        PredictExact(r, address, i, &forward, &backward, residual);
        return;
    }
    const CPlane target = PlaneOf(r.picture.currentPicture, i);
    int32_t x, y;
    if (!BlockOrigin(r.mbWidth, target, address, i, &x, &y))
        return;
    // Half flags are ignored: only the full-sample offsets of both vectors are
    // used.
    const COffset f = OffsetFor(i, forward);
    const COffset b = OffsetFor(i, backward);
    const CSourceArea past(PlaneOf(r.picture.pastPicture, i), x + f.fullX, y + f.fullY, 8, 0, 0);
    const CSourceArea future(PlaneOf(r.picture.futurePicture, i), x + b.fullX, y + b.fullY, 8, 0, 0);
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    r.dsp.prediction
        .bidirectional[HalfPelCaseOf(f.halfX, f.halfY)][HalfPelCaseOf(b.halfX, b.halfY)][residual != nullptr](
            out, target.width, past.origin, past.stride, future.origin, future.stride, residual);
}

bool PrepareIntra(const CReconstruction& r, int32_t address, CMacroblockPrediction* out) {
    int32_t x, y;
    out->kind = CMacroblockPrediction::kIntra;
    return MacroblockPlaces(r, address, out, &x, &y);
}

bool PrepareSingle(const CReconstruction& r, int32_t address, CPictureBuffer* reference, MotionVector vector,
                   CMacroblockPrediction* out) {
    int32_t x, y, cases[2];
    out->kind = CMacroblockPrediction::kSingle;
    if (!MacroblockPlaces(r, address, out, &x, &y) ||
        !MacroblockSources(reference, x, y, vector, out->first, cases))
        return false;
    out->single[0] = r.dsp.prediction.single[cases[0]];
    out->single[1] = r.dsp.prediction.single[cases[1]];
    out->singleLuma = r.dsp.prediction.singleLuma[cases[0]];
    return true;
}

bool PrepareBidirectional(const CReconstruction& r, int32_t address, MotionVector forward,
                          MotionVector backward, CMacroblockPrediction* out) {
    int32_t x, y, f[2], b[2];
    out->kind = CMacroblockPrediction::kBidirectional;
    if (!MacroblockPlaces(r, address, out, &x, &y) ||
        !MacroblockSources(r.picture.pastPicture, x, y, forward, out->first, f) ||
        !MacroblockSources(r.picture.futurePicture, x, y, backward, out->second, b))
        return false;
    out->bidirectional[0] = r.dsp.prediction.bidirectional[f[0]][b[0]];
    out->bidirectional[1] = r.dsp.prediction.bidirectional[f[1]][b[1]];
    out->bidirectionalLuma = r.dsp.prediction.bidirectionalLuma[f[0]][b[0]];
    return true;
}

CSkippedBVectors SkippedBVectors(const CPictureState& picture, const CMacroblockState& m) {
    CSkippedBVectors v{m.forwardPredictor, m.backwardPredictor, m.previousForward != 0,
                       m.previousBackward != 0 || m.previousForward == 0};
    if (picture.fullPelForward)
        v.forward = {v.forward.x * 2, v.forward.y * 2};
    if (picture.fullPelBackward)
        v.backward = {v.backward.x * 2, v.backward.y * 2};
    // Used without a previous backward direction only as the copy.
    if (m.previousBackward == 0)
        v.backward = {0, 0};
    return v;
}

void SkipPMacroblocks(const CReconstruction& r, int32_t first, int32_t last) {
    // A run within one macroblock row is copied as one area a plane.
    CPictureBuffer* const current = r.picture.currentPicture;
    CPictureBuffer* const reference = r.picture.futurePicture;
    ForEachSkippedRun(
        r, first, last, [current, reference](int32_t i, int32_t x, int32_t y, int32_t columns, int32_t size) {
            const CPlane target = PlaneOf(current, i);
            const CPlane source = PlaneOf(reference, i);
            const ptrdiff_t at = static_cast<ptrdiff_t>(y) * target.width + x;
            PrefetchAroundRun(source.data + at, target.width, columns, size);
            CopyArea(target.data + at, target.width, source.data + at, target.width, columns, size);
        });
}

void SkipBMacroblocks(const CReconstruction& r, const CMacroblockState& macroblock, int32_t first,
                      int32_t last) {
    if (r.mode == DecodeMode::kStandard) {
        SkipBMacroblocksExact(r, macroblock, first, last);
        return;
    }
    const CSkippedBMotion motion = SkippedBMotion(r.picture, macroblock);
    const CPictureState& p = r.picture;
    ForEachSkippedRun(r, first, last, [&](int32_t i, int32_t x, int32_t y, int32_t columns, int32_t size) {
        SkipBRun(r.dsp, motion, PlaneOf(p.currentPicture, i), PlaneOf(p.pastPicture, i),
                 PlaneOf(p.futurePicture, i), i == 0 ? 0 : 1, x, y, columns, size);
    });
}

void BuildPrediction(const CVideoDsp& dsp, const uint8_t* plane, int32_t x, int32_t y, int32_t stride,
                     int32_t fullX, int32_t fullY, int32_t halfX, int32_t halfY, int32_t size, uint8_t* out) {
    const uint8_t* s = plane + static_cast<ptrdiff_t>(y + fullY) * stride + (x + fullX);
    const int32_t neighbour = stride * halfY + halfX;
    if (neighbour == 0)
        CopyArea(out, size, s, stride, size, size);
    else
        dsp.averageTruncate(out, size, s, stride, s + neighbour, stride, size, size);
}

}  // namespace quon
