#include "mpeg/system/video_input.h"

#include <cstdint>

namespace quon {

namespace {

// 0x000001B3, the sequence header code.
bool StartsWithSequenceHeader(CStream* stream) {
    uint8_t first[4] = {};
    if (!stream->Seek(0, Begin) || stream->Read(first, 4) != 4 || !stream->Seek(0, Begin))
        return false;
    return first[0] == 0 && first[1] == 0 && first[2] == 1 && first[3] == 0xB3;
}

}  // namespace

IByteSource* CMpegVideoInput::Open(CStream* stream) {
    demux = std::make_unique<CMpegSystemDemux>(stream);
    if (demux->ParseSystemHeader())
        return demux->OpenVideoStream();
    mpeg2Pack = demux->mpeg2Pack;
    demux.reset();
    if (!StartsWithSequenceHeader(stream))
        return nullptr;
    elementary = std::make_unique<CStreamByteSource>(stream);
    return elementary.get();
}

}  // namespace quon
