#include "mpeg/video/motion_exact.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "mpeg/video/dsp.h"
#include "mpeg/video/picture_store.h"

namespace quon {

namespace {

struct CExactPlane {
    uint8_t* data;
    int32_t width;  // also the row stride
    int32_t height;
};

CExactPlane PlaneOf(CPictureBuffer* p, int32_t i) {
    if (i < 4)
        return {p->y, static_cast<int32_t>(p->width), static_cast<int32_t>(p->height)};
    return {i == 4 ? p->cb : p->cr, static_cast<int32_t>(p->width / 2), static_cast<int32_t>(p->height / 2)};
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

// Where a prediction reads: the top-left sample of the moved area and which
// neighbours it averages.
enum SampleKind { kFullSample = 0, kHalfRight = 1, kHalfDown = 2, kHalfDiagonal = 3 };

struct CSource {
    const uint8_t* samples;
    int32_t stride;
    SampleKind kind;
};

// Whether the columns x rows area at (x, y) moved by `o`, with the neighbours
// its half-pel samples need, lies inside the plane.
bool Inside(const CExactPlane& reference, int32_t x, int32_t y, CExactOffset o, int32_t columns,
            int32_t rows) {
    x += o.fullX;
    y += o.fullY;
    return x >= 0 && y >= 0 && x + columns + o.halfX <= reference.width &&
           y + rows + o.halfY <= reference.height;
}

// The columns x rows area at (x, y) of `reference` moved by `o`. An area
// inside the plane is read in place; one reaching outside (at most 16 x 16)
// is gathered into `gathered` (17 x 17) with clamped coordinates, so the edge
// samples repeat.
[[gnu::always_inline]] inline CSource Locate(const CExactPlane& reference, int32_t x, int32_t y,
                                             CExactOffset o, int32_t columns, int32_t rows,
                                             uint8_t* gathered) {
    const SampleKind kind = static_cast<SampleKind>(o.halfX | (o.halfY << 1));
    const bool inside = Inside(reference, x, y, o, columns, rows);
    x += o.fullX;
    y += o.fullY;
    if (inside)
        return {reference.data + static_cast<ptrdiff_t>(y) * reference.width + x, reference.width, kind};
    assert(columns <= 16 && rows <= 16);
    for (int32_t r = 0; r <= rows; ++r) {
        const int32_t sy = std::clamp(y + r, 0, reference.height - 1);
        const uint8_t* row = reference.data + static_cast<ptrdiff_t>(sy) * reference.width;
        for (int32_t c = 0; c <= columns; ++c)
            gathered[r * 17 + c] = row[std::clamp(x + c, 0, reference.width - 1)];
    }
    return {gathered, 17, kind};
}

template <int32_t Columns>
inline void CopyRows(uint8_t* out, int32_t outStride, const uint8_t* from, int32_t fromStride, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r, from += fromStride, out += outStride)
        std::memcpy(out, from, Columns);
}

// Writes the prediction of a located area (columns a multiple of 8).
void Materialise(const CVideoDsp& dsp, const CSource& s, int32_t columns, int32_t rows, uint8_t* out,
                 int32_t outStride) {
    switch (s.kind) {
        case kHalfDiagonal:
            dsp.averageFour(out, outStride, s.samples, s.stride, columns, rows);
            break;
        case kHalfRight:
        case kHalfDown:
            dsp.averageRoundUp(out, outStride, s.samples, s.stride,
                               s.samples + (s.kind == kHalfDown ? s.stride : 1), s.stride, columns, rows);
            break;
        default:
            // Copies of a fixed size become vector moves without a loop.
            switch (columns) {
                case 64:
                    CopyRows<64>(out, outStride, s.samples, s.stride, rows);
                    break;
                case 48:
                    CopyRows<48>(out, outStride, s.samples, s.stride, rows);
                    break;
                case 32:
                    CopyRows<32>(out, outStride, s.samples, s.stride, rows);
                    break;
                case 16:
                    CopyRows<16>(out, outStride, s.samples, s.stride, rows);
                    break;
                default: {
                    // Wide rows (skipped runs) go to the library's copy.
                    const uint8_t* from = s.samples;
                    for (int32_t r = 0; r < rows; ++r, from += s.stride, out += outStride)
                        std::memcpy(out, from, static_cast<size_t>(columns));
                }
            }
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

void PredictExact(const CReconstruction& r, int32_t address, int32_t i, const MotionVector* forward,
                  const MotionVector* backward, const int16_t* residual) {
    const CPictureState& p = r.picture;
    const CExactPlane target = PlaneOf(p.currentPicture, i);
    int32_t x, y;
    if (!AreaOrigin(r.mbWidth, target, address, i, 8, &x, &y))
        return;
    const bool chroma = i >= 4;
    uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
    // P pictures predict forward from the newest reference, B pictures from the older.
    CPictureBuffer* forwardReference = p.pictureCodingType == kBPicture ? p.pastPicture : p.futurePicture;
    uint8_t gathered[2][17 * 17];
    if (forward && backward) {
        const CSource f =
            Locate(PlaneOf(forwardReference, i), x, y, OffsetOf(*forward, chroma), 8, 8, gathered[0]);
        const CSource b =
            Locate(PlaneOf(p.futurePicture, i), x, y, OffsetOf(*backward, chroma), 8, 8, gathered[1]);
        r.dsp.predictBidirectional(out, target.width, f.samples, f.stride, f.kind, b.samples, b.stride,
                                   b.kind, 8, 8, residual);
        return;
    }
    CPictureBuffer* reference = forward ? forwardReference : p.futurePicture;
    const CSource s = Locate(PlaneOf(reference, i), x, y, OffsetOf(forward ? *forward : *backward, chroma), 8,
                             8, gathered[0]);
    if (s.kind == kFullSample && residual) {
        r.dsp.addResidual(out, target.width, s.samples, s.stride, residual);
        return;
    }
    Materialise(r.dsp, s, 8, 8, out, target.width);
    if (residual)
        r.dsp.addResidual(out, target.width, out, target.width, residual);
}

void SkipBMacroblocksExact(const CReconstruction& r, const CMacroblockState& m, int32_t first, int32_t last) {
    const CPictureState& p = r.picture;
    const CSkippedBVectors v = SkippedBVectors(p, m);
    const bool useForward = v.useForward;
    const bool useBackward = v.useBackward;
    const CExactOffset offsets[2][2] = {{OffsetOf(v.forward, false), OffsetOf(v.forward, true)},
                                        {OffsetOf(v.backward, false), OffsetOf(v.backward, true)}};
    // Every macroblock of a run has the same vectors: those of one row are
    // predicted at once, as one area per plane.
    for (int32_t address = first; address <= last;) {
        const uint32_t a = static_cast<uint32_t>(address);
        const int32_t row = static_cast<int32_t>(a / r.mbWidth);
        const int32_t column = static_cast<int32_t>(a % r.mbWidth);
        const int32_t count = std::min(last - address + 1, static_cast<int32_t>(r.mbWidth) - column);
        for (int32_t i : {0, 4, 5}) {
            const CExactPlane target = PlaneOf(p.currentPicture, i);
            const int32_t size = i == 0 ? 16 : 8;
            // Only whole macroblocks inside the buffer, should a later sequence
            // header have made mbWidth larger than it.
            const int32_t end = std::min(column + count, target.width / size);
            const int32_t x = column * size, y = row * size;
            if (end <= column || y + size > target.height)
                continue;
            const int32_t columns = (end - column) * size;
            const bool chroma = i != 0;
            uint8_t* out = target.data + static_cast<ptrdiff_t>(y) * target.width + x;
            const CExactPlane references[2] = {PlaneOf(p.pastPicture, i), PlaneOf(p.futurePicture, i)};
            const bool used[2] = {useForward, useBackward};
            // An area reaching outside a reference is gathered a macroblock at a time.
            for (int32_t k = 0; k < columns;) {
                uint8_t gathered[2][17 * 17];
                int32_t width = columns - k;
                for (int32_t d = 0; d < 2; ++d)
                    if (used[d] && !Inside(references[d], x + k, y, offsets[d][chroma ? 1 : 0], width, size))
                        width = size;
                CSource sources[2];
                for (int32_t d = 0; d < 2; ++d) {
                    if (!used[d])
                        continue;
                    sources[d] =
                        Locate(references[d], x + k, y, offsets[d][chroma ? 1 : 0], width, size, gathered[d]);
                    // As the fast mode's runs do: without it the coded
                    // macroblocks after a run wait on memory. A gathered
                    // area's stride is too narrow to ask for anything.
                    PrefetchAroundRun(sources[d].samples, sources[d].stride, width, size);
                }
                if (useForward && useBackward)
                    r.dsp.predictBidirectional(out + k, target.width, sources[0].samples, sources[0].stride,
                                               sources[0].kind, sources[1].samples, sources[1].stride,
                                               sources[1].kind, width, size, nullptr);
                else
                    Materialise(r.dsp, sources[useForward ? 0 : 1], width, size, out + k, target.width);
                k += width;
            }
        }
        address += count;
    }
}

}  // namespace quon
