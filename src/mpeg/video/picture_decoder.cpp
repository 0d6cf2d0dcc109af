#include "mpeg/video/picture_decoder.h"

#include <algorithm>
#include <climits>

#include "base/error.h"
#include "mpeg/start_codes.h"
#include "mpeg/video/macroblock.h"

namespace quon {

namespace {

// Raised inside a picture that is to stop: never leaves Decode.
struct CAbandoned {};

// Macroblock rows beyond a macroblock's own that a vector of this range can
// reach: vectors lie within [-16f, 16f - 1] of their unit (ISO/IEC 11172-2,
// 2.4.4.2), so the lowest sample read lies 16f - 1 full samples down, or
// 8f - 1 and its half-sample neighbour below (an area gathered at the edge
// reads that row too): 16f or 8f samples, rounded up to rows. One row more,
// as before, had pictures with f = 2 wait a row longer than they need.
int32_t ReachRows(CMotionRange range) {
    const int32_t samples = range.fullPel ? 16 * range.f : 8 * range.f;
    return (samples + 15) / 16;
}

}  // namespace

CPictureDecoder::CPictureDecoder(const std::atomic<bool>* abandon, bool shared)
    : abandon(abandon), shared(shared), reader(nullptr) {}

void CPictureDecoder::CheckAbandon() const {
    if (abandon != nullptr && abandon->load(std::memory_order_relaxed))
        throw CAbandoned{};
}

void CPictureDecoder::Decode(CPictureJob& j, const CPictureStore& store) {
    job = &j;
    CPictureState& picture = j.picture;
    CPictureBuffer* buffer = picture.currentPicture;
    mbWidth = static_cast<int32_t>(buffer->width / 16);
    mbHeight = static_cast<int32_t>(buffer->height / 16);
    picture.previousAddress = -1;
    highWater = -1;
    cutAt = INT32_MAX;
    cutBlocks = 0;
    publishFrom = mbWidth;
    publishedEnd = 0;
    publishes = picture.pictureCodingType == kIPicture || picture.pictureCodingType == kPPicture;
    // Every picture starts its own slices afresh: nothing of another picture
    // decoded on this thread may show in it.
    slice.intraWeightsScale = slice.nonIntraWeightsScale = ~0u;
    macroblock = CMacroblockState{};
    lowestRowFrom.assign(j.slices.size() + 1, INT32_MAX);
    for (size_t i = j.slices.size(); i-- > 0;)
        lowestRowFrom[i] = std::min(lowestRowFrom[i + 1], j.slices[i].row);
    nextSlice = 0;

    const bool bidirectional = picture.pictureCodingType == kBPicture;
    const bool predicted = bidirectional || picture.pictureCodingType == kPPicture;
    reachRows[0] = bidirectional ? ReachRows(picture.ForwardRange()) : 0;
    reachRows[1] = bidirectional ? ReachRows(picture.BackwardRange()) : ReachRows(picture.ForwardRange());
    const bool complete = (!bidirectional || picture.pastPicture->rows.Done() >= mbHeight) &&
                          (!predicted || picture.futurePicture->rows.Done() >= mbHeight);
    picture.referenceWait = this;
    picture.waitFrom = predicted && !complete ? 0 : INT32_MAX;
    picture.writeFloor = INT32_MIN;
    j.privateUsed = false;

    bytes.Reset(j.data, j.size);
    reader.Restart(&bytes, j.firstByte);
    j.outcome = CPictureJob::kEnded;
    lastBefore = INT32_MIN;
    incomplete = true;
    lastBeforeSlicesWentBack = false;
    try {
        CheckAbandon();
        if (j.skipBits != 0)
            reader.SkipBits(j.skipBits);
        for (;;) {
            // The start code that ends it, whatever a damaged macroblock read.
            if (reader.AtEnd() || reader.BytePosition() >= j.endByte)
                break;
            const uint32_t code = reader.Peek32();
            if (IsSliceCode(code)) {
                ParseSliceHeader();
                MacroblockLoop();
            } else if (IsStartCode(code)) {
                // A sequence error code, or the prefix where the data ends.
                reader.Skip32();
                reader.NextStartCode();
            } else {
                MacroblockLoop();
            }
        }
    } catch (const CAbandoned&) {
        j.outcome = CPictureJob::kAbandoned;
    } catch (const CError& e) {
        try {
            if (lastBefore != INT32_MIN)
                MacroblockCut(lastBefore);
        } catch (const CAbandoned&) {
            j.outcome = CPictureJob::kAbandoned;
        }
        // A read past the picture's bytes ends the picture; past the stream's,
        // the stream.
        if (j.outcome == CPictureJob::kAbandoned) {
        } else if (!reader.Exhausted()) {
            j.outcome = CPictureJob::kFailed;
            j.message = e.what();
        } else if (j.endsStream || j.dataEnds) {
            j.outcome = CPictureJob::kCut;
            j.message = e.what();
        }
    }
    // Wherever in the picture the data ends, the picture is known to be cut.
    if (j.outcome == CPictureJob::kEnded && (j.endsStream || j.dataEnds) && incomplete)
        j.outcome = CPictureJob::kCut;
    j.highestAddress = highWater;
    if (j.outcome != CPictureJob::kAbandoned) {
        try {
            FillEnd();
        } catch (const CAbandoned&) {
            j.outcome = CPictureJob::kAbandoned;
        }
    }
    buffer->rows.Publish(mbHeight);
    picture.currentPicture = buffer;
    picture.referenceWait = nullptr;
    picture.waitFrom = INT32_MAX;
    picture.writeFloor = INT32_MIN;
    // A private copy reaches the frame once it is back in the buffer.
    if (j.outcome != CPictureJob::kAbandoned && !j.privateUsed) {
        const uint64_t size = j.endByte > j.startByte ? j.endByte - j.startByte : 0;
        store.CopyToFrame(buffer, picture.pictureCodingType,
                          static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
    }
    job = nullptr;
}

void CPictureDecoder::ParseSliceHeader() {
    const uint64_t at = reader.BytePosition();
    while (nextSlice < job->slices.size() && job->slices[nextSlice].byte <= at)
        ++nextSlice;
    reader.EnsureWords(2);
    reader.SkipBitsUnchecked(24);
    slice.sliceVerticalPosition = reader.GetBitsUnchecked(8);
    slice.quantiserScale = reader.GetBits(5);
    slice.sliceExtraInformation = reader.ReadExtraInformation();
    macroblock.macroblockAddress =
        static_cast<int32_t>((slice.sliceVerticalPosition - 1) * job->sequence.mbWidth) - 1;
    macroblock.forwardPredictor = {0, 0};
    macroblock.backwardPredictor = {0, 0};
    macroblock.lastIntraAddress = -2;
    // Slices out of order, after the last macroblock (see LastMacroblockDecoded).
    const CPictureState& picture = job->picture;
    if (macroblock.macroblockAddress < picture.previousAddress &&
        picture.previousAddress + 1 == mbWidth * mbHeight)
        lastBeforeSlicesWentBack = true;
}

bool CPictureDecoder::LastMacroblockDecoded() const {
    const CPictureState& picture = job->picture;
    return (picture.previousAddress + 1 == mbWidth * mbHeight || lastBeforeSlicesWentBack) &&
           macroblock.invalidHeaderAt != picture.previousAddress && reader.BitsLeft() >= 0;
}

void CPictureDecoder::MacroblockLoop() {
    for (;;) {
        // A stream without an end code may end right after a macroblock,
        // even on a word boundary, where a checked peek would raise. Only
        // zero bits follow the last macroblock of a whole picture.
        if (reader.AtEnd()) {
            if (LastMacroblockDecoded())
                incomplete = false;
            return;
        }
        if (reader.NextBitsEqual(23, 0)) {
            // Before the search moves the position to the end of the words.
            const bool whole = LastMacroblockDecoded();
            if (!reader.NextStartCode()) {
                if (whole)
                    incomplete = false;
                return;
            }
            const uint32_t code = reader.Peek32();
            // Only the prefix where the data ends is neither a slice's nor a
            // sequence error code among its bytes.
            if (!IsSliceCode(code) && code != kSequenceErrorCode && (whole || reader.BitsLeft() >= 32))
                incomplete = false;
            return;
        }
        // A damaged macroblock may have read past the start code that ends it.
        if (reader.BytePosition() >= job->endByte)
            return;
        if (!DecodeOne()) {
            reader.NextStartCode();
            return;
        }
    }
}

bool CPictureDecoder::DecodeOne() {
    CPictureState& picture = job->picture;
    const int32_t before = picture.previousAddress;
    lastBefore = before;
    const bool result =
        quon::DecodeMacroblock(reader, job->sequence, picture, slice, macroblock, *job->sequence.dsp);
    lastBefore = INT32_MIN;
    if (result && !macroblock.macroblockIntra && picture.pictureCodingType != kPPicture)
        InvalidType();
    AfterMacroblock(before);
    return result;
}

void CPictureDecoder::InvalidType() {
    // A macroblock type that is invalid in I and B pictures predicts nothing
    // and writes nothing (P pictures predict it from the reference): it shows
    // the stand-in, as what the slices leave out does, not whatever picture
    // the buffer held before.
    const CPictureState& picture = job->picture;
    const uint32_t type = picture.pictureCodingType;
    if (type != kIPicture && (type != kBPicture || macroblock.previousForward || macroblock.previousBackward))
        return;
    const int32_t address = macroblock.macroblockAddress;
    WaitForStandIn(address / mbWidth + 1);
    CopyMacroblocks(*job->sequence.dsp, *job->standIn, *picture.currentPicture, address, address + 1);
}

void CPictureDecoder::AfterMacroblock(int32_t before) {
    CPictureState& picture = job->picture;
    const int32_t address = picture.previousAddress;
    if (address == before)
        return;
    // P and B pictures predict what they skip; the others show the stand-in
    // there, as in what their slices leave out.
    const uint32_t type = picture.pictureCodingType;
    if (type != kPPicture && type != kBPicture && address > highWater + 1) {
        WaitForStandIn(address / mbWidth + 1);
        CopyMacroblocks(*job->sequence.dsp, *job->standIn, *picture.currentPicture, highWater + 1, address);
    }
    // Rows published as final and written again (an invalid address
    // increment walks back through the picture): the pictures that read them
    // meanwhile are decoded again.
    if ((address - before > 1 ? before + 1 : address) < publishedEnd)
        picture.currentPicture->rewritten = true;
    highWater = std::max(highWater, address);
    if (address >= publishFrom) {
        CheckAbandon();
        // Rows above the latest macroblock are final unless a slice still to
        // come starts in them.
        const int32_t row = address / mbWidth;
        publishFrom = (row + 1) * mbWidth;
        if (publishes) {
            const int32_t rows = std::min(row, lowestRowFrom[nextSlice]);
            picture.currentPicture->rows.Publish(rows);
            publishedEnd = std::max(publishedEnd, rows * mbWidth);
            if (shared && !job->privateUsed)
                picture.writeFloor = publishedEnd;
        }
    }
}

void CPictureDecoder::MacroblockCut(int32_t before) {
    // The macroblock raised after its skipped run: its blocks from the first
    // not placed on come from the stand-in.
    const CPictureState& picture = job->picture;
    if (picture.previousAddress == before)
        return;
    const int32_t address = picture.previousAddress;
    AfterMacroblock(before);
    cutAt = address;
    cutBlocks = macroblock.blocksPlaced;
    macroblock.blocksPlaced = 0;
}

void CPictureDecoder::FillEnd() {
    const CPictureState& picture = job->picture;
    const uint32_t type = picture.pictureCodingType;
    // Pictures of other types write no macroblock.
    int32_t decoded = type >= kIPicture && type <= kBPicture ? highWater + 1 : 0;
    const int32_t macroblocks = mbWidth * mbHeight;
    if (decoded >= macroblocks && cutAt == INT32_MAX)
        return;
    WaitForStandIn(mbHeight);
    const CVideoDsp& dsp = *job->sequence.dsp;
    if (cutAt < decoded) {
        CopyBlocks(dsp, *job->standIn, *picture.currentPicture, cutAt, cutBlocks);
        decoded = cutAt + 1;
    }
    CopyMacroblocks(dsp, *job->standIn, *picture.currentPicture, std::max(decoded, 0), macroblocks);
}

void CPictureDecoder::WaitForStandIn(int32_t rows) {
    const CPictureBuffer* standIn = job->standIn;
    if (standIn->rows.Done() < std::min(rows, mbHeight)) {
        CheckAbandon();
        standIn->rows.WaitFor(std::min(rows, mbHeight));
    }
}

void CPictureDecoder::BeforeRewrite() {
    // Published rows are never written again while others may read them:
    // the picture goes on in a copy, and its buffer is complete for the
    // readers (which are decoded again once it is back).
    CPictureState& picture = job->picture;
    CPictureBuffer* buffer = picture.currentPicture;
    if (job->privateCopy == nullptr || job->privateCopy->width != buffer->width ||
        job->privateCopy->height != buffer->height)
        job->privateCopy = std::make_unique<CPictureBuffer>(buffer->width, buffer->height);
    CopyMacroblocks(*job->sequence.dsp, *buffer, *job->privateCopy, 0, mbWidth * mbHeight);
    job->privateUsed = true;
    buffer->rewritten = true;
    picture.currentPicture = job->privateCopy.get();
    picture.writeFloor = INT32_MIN;
    buffer->rows.Publish(mbHeight);
}

void CPictureDecoder::WaitForAddress(int32_t address) {
    CheckAbandon();
    CPictureState& picture = job->picture;
    const int32_t row = address / mbWidth;
    int32_t from = INT32_MAX;
    const CPictureBuffer* references[2] = {
        picture.pictureCodingType == kBPicture ? picture.pastPicture : nullptr, picture.futurePicture};
    for (int32_t i = 0; i < 2; ++i) {
        if (references[i] == nullptr)
            continue;
        const int32_t need = std::min(row + 1 + reachRows[i], mbHeight);
        const int32_t seen = references[i]->rows.WaitFor(need);
        CheckAbandon();
        // The rows this count covers: up to the one whose need it meets.
        if (seen < mbHeight)
            from = std::min(from, (seen - reachRows[i]) * mbWidth);
    }
    picture.waitFrom = from;
}

}  // namespace quon
