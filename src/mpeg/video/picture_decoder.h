// One picture's slices, decoded on whichever thread runs it: the bytes from
// the end of its header up to the start code that ends it, read by a bit
// reader of its own, into the buffer the store gave it. Before a macroblock
// reads its references it waits for the rows its vectors can reach; as rows
// become final it publishes them; the macroblocks it leaves out it fills
// from the stand-in picture; at the end every row is published, a damaged
// picture's too, so that nothing waits for ever.
//
// Reads: the sequence and picture header (copies of its own), its bytes, the
// references' rows. Writes: its buffer and its frame, and its outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mpeg/video/bit_reader.h"
#include "mpeg/video/decoder_state.h"
#include "mpeg/video/picture_store.h"
#include "stream/byte_source.h"

namespace quon {

// A slice start code within a picture's bytes.
struct CSliceStart {
    uint64_t byte;  // in the stream
    int32_t row;    // the macroblock row it starts in, at the lowest
};

struct CPictureJob {
    enum Outcome : int32_t {
        kEnded,      // its data ended
        kCut,        // a read ran past the end of the stream's data
        kFailed,     // another stream error (message)
        kAbandoned,  // stopped before its end
    };

    CSequenceState sequence;  // without the extension and user data
    CPictureState picture;    // header fields, pictures
    CPictureBuffer* standIn = nullptr;
    CPictureBuffer* target = nullptr;  // the buffer it is decoded into
    // Its bytes: from the stream's byte firstByte (a multiple of 4), the first
    // skipBits bits of them not its own, up to endByte and, where the stream
    // goes on, a few more.
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> bytes;  // where data points with threads
    uint64_t firstByte = 0;
    int32_t skipBits = 0;
    uint64_t startByte = 0;   // its picture start code
    uint64_t endByte = 0;     // the start code after it, or the end of the data
    bool endsStream = false;  // its bytes run to the end of the data
    // The data ends in the start code prefix after it (its bytes hold the
    // prefix; endByte is where the prefix starts).
    bool dataEnds = false;
    std::vector<CSliceStart> slices;

    Outcome outcome = kEnded;
    std::string message;
    int32_t highestAddress = -1;  // the highest macroblock it decoded
    bool done = false;            // guarded by the decoder's lock when threaded
    // It read a picture still in flight (set when it starts).
    bool readsUnfinished = false;
    // Rows it had published were to be written again while others could
    // read them: from then on it was decoded into this copy, which goes into
    // its buffer once nothing reads that (privateUsed).
    std::unique_ptr<CPictureBuffer> privateCopy;
    bool privateUsed = false;
};

class CPictureDecoder final : private IReferenceWait {
public:
    // `abandon` (not owned, may be null) stops a picture at its next row.
    // `shared`: pictures decoded at the same time may read its rows.
    CPictureDecoder(const std::atomic<bool>* abandon, bool shared);

    // Decodes the job's picture; its outcome goes into the job.
    void Decode(CPictureJob& job, const CPictureStore& store);

    const CSliceState& Slice() const { return slice; }
    const CMacroblockState& Macroblock() const { return macroblock; }

private:
    void WaitForAddress(int32_t address) override;
    void BeforeRewrite() override;
    void Slices();
    void MacroblockLoop();
    bool DecodeOne();
    void ParseSliceHeader();
    // The picture's last macroblock has been decoded (the latest one, unless
    // its slices came out of order), from no further than the data reaches
    // and without an invalid code word in its header. Data cut inside its
    // blocks where the zeros after the data read as their last code words
    // cannot be told from a whole picture.
    bool LastMacroblockDecoded() const;
    void InvalidType();
    void AfterMacroblock(int32_t before);
    void MacroblockCut(int32_t before);
    void FillEnd();
    void WaitForStandIn(int32_t rows);
    void CheckAbandon() const;

    const std::atomic<bool>* abandon;
    bool shared;
    CMemoryByteSource bytes;
    CBitReader reader;
    CSliceState slice;
    CMacroblockState macroblock;
    CPictureJob* job = nullptr;
    int32_t mbWidth = 0, mbHeight = 0;
    int32_t highWater = -1;
    // The cursor before the macroblock being decoded; INT32_MIN between macroblocks.
    int32_t lastBefore = INT32_MIN;
    int32_t cutAt = INT32_MAX, cutBlocks = 0;
    // Until the data is known to end after the picture's last macroblock, or
    // a start code after it ends it: with the stream's data ending here, the
    // picture is cut.
    bool incomplete = true;
    // A slice went back over decoded macroblocks after the picture's last
    // one: slices out of order, after which the last macroblock decoded may
    // lie anywhere.
    bool lastBeforeSlicesWentBack = false;
    // Rows that may still change, for the slices not yet reached: the lowest
    // first row of the slices from each one on.
    std::vector<int32_t> lowestRowFrom;
    size_t nextSlice = 0;
    int32_t publishFrom = 0;   // the address from which the next row may be published
    int32_t publishedEnd = 0;  // the address below which rows are published
    bool publishes = false;    // a reference: others read its rows
    // Macroblock rows below a macroblock row each reference needs done.
    int32_t reachRows[2] = {};
};

}  // namespace quon
