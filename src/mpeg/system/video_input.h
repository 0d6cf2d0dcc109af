// The video elementary stream of a file, as bytes for the decoder: the first
// video stream of an MPEG-1 system stream, or the whole file when it is a bare
// video elementary stream (.m1v, .mpv: a sequence header code first).
#pragma once

#include <memory>

#include "mpeg/system/demux.h"
#include "mpeg/system/video_index.h"
#include "stream/byte_source.h"
#include "stream/stream.h"

namespace quon {

class CMpegVideoInput {
public:
    // Null when the file is neither; the result lives as long as this object
    // and reads `stream`, which is not owned.
    IByteSource* Open(CStream* stream);
    bool IsSystemStream() const { return demux != nullptr; }
    // After a null Open: the file began with an MPEG-2 pack header.
    bool IsMpeg2ProgramStream() const { return mpeg2Pack; }
    // The video stream's number within a system stream (0-15); 0 for a bare one.
    int32_t VideoStreamNumber() const;
    // After a successful Open: the source that Open returned, moved to read
    // from `spot` on (what it held before is dropped).
    IByteSource* ReadFrom(const CVideoSpot& spot);

private:
    bool mpeg2Pack = false;
    std::unique_ptr<CMpegSystemDemux> demux;
    std::unique_ptr<CStreamByteSource> elementary;
    CStream* stream = nullptr;
};

}  // namespace quon
