/*
 * Chooses the byte source for a file's video and later moves it. Open tries a system stream first,
 * then a bare one; whichever of `demux` and `elementary` it leaves set decides how ReadFrom
 * repositions, so Open comes first.
 */
#include "mpeg/system/video_input.h"

#include <algorithm>
#include <cstdint>

namespace quon {

namespace {

// 0x000001B3, the sequence header code.
bool StartsWithSequenceHeader(CStream* stream) {
    uint8_t first[4] = {};
    // The second seek rewinds, so that the source made afterwards starts with the header code
    // itself.
    if (!stream->Seek(0, Begin) || stream->Read(first, 4) != 4 || !stream->Seek(0, Begin))
        return false;
    return first[0] == 0 && first[1] == 0 && first[2] == 1 && first[3] == 0xB3;
}

}  // namespace

IByteSource* CMpegVideoInput::Open(CStream* stream) {
    this->stream = stream;
    demux = std::make_unique<CMpegSystemDemux>(stream);
    if (demux->ParseSystemHeader())
        return demux->OpenVideoStream();
    // Copied out before the reset destroys the demuxer holding it.
    mpeg2Pack = demux->mpeg2Pack;
    demux.reset();
    if (!StartsWithSequenceHeader(stream))
        return nullptr;
    elementary = std::make_unique<CStreamByteSource>(stream);
    return elementary.get();
}

int32_t CMpegVideoInput::VideoStreamNumber() const {
    return demux != nullptr && demux->videoReader != nullptr ? demux->videoReader->videoStreamNumber : 0;
}

IByteSource* CMpegVideoInput::ReadFrom(const CVideoSpot& spot) {
    if (demux != nullptr && demux->videoReader != nullptr) {
        CMpegVideoStreamReader* reader = demux->videoReader;
        reader->nextPacketPosition = spot.resume;
        reader->dataEnd = 0;
        reader->readOffset = 0;
        // The packet search from `resume` finds the packet the spot lies in.
        uint8_t discard[4096];
        // `skip` counts video bytes, which packet headers interrupt, so they are read and dropped:
        // 10000 goes as 4096, 4096 and 1808.
        for (uint32_t left = spot.skip; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, sizeof discard);
            if (reader->Read(discard, n) != n)
                break;
            left -= n;
        }
        return reader;
    }
    if (elementary != nullptr) {
        // Without packets, video bytes are file bytes: resume 8192 and skip 100 seek to 8292.
        stream->Seek(static_cast<int64_t>(spot.resume + spot.skip), Begin);
        return elementary.get();
    }
    return nullptr;
}

}  // namespace quon
