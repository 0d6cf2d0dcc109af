// MPEG-1 system stream (ISO/IEC 11172-1) recognition and extraction of one
// video elementary stream as a continuous byte sequence.
#pragma once

#include <cstdint>

#include "stream/byte_source.h"
#include "stream/stream.h"

namespace quon {

class CMpegVideoStreamReader;

// One row of the system header's stream table.
struct StreamEntry {
    uint32_t streamId;
    uint32_t bufferSizeBound;  // bytes: the 13-bit bound times 1024 (scale 1) or 128 (scale 0)
};

enum class StreamKind { Audio, Video, Padding, Other };

StreamKind KindOfStream(uint32_t streamId);

class CMpegSystemDemux {
public:
    // Rows kept from a system header; further rows are not read.
    static constexpr uint32_t kMaxStreams = 20;
    // One packet body (everything after packet_length) always fits.
    static constexpr uint32_t kPacketBufferSize = 65536;

    explicit CMpegSystemDemux(CStream* stream);
    ~CMpegSystemDemux();
    CMpegSystemDemux(const CMpegSystemDemux&) = delete;
    CMpegSystemDemux& operator=(const CMpegSystemDemux&) = delete;

    // Rewinds and reads up to the first system header. False when the file
    // does not begin like a system stream or no system header is reached.
    bool ParseSystemHeader();

    // The reader of the first video stream in the table; null when none.
    CMpegVideoStreamReader* OpenVideoStream();

    // Finds the next packet of video stream 0xE0 + (number & 15) at or after
    // `position`, puts its body into `buffer` and returns one past its last
    // payload byte (the payload begins at `payloadOffset`). Packets without
    // payload are passed over, and so is an end code that a pack start code
    // follows (joined streams). 0 at the end of the data.
    uint32_t ReadVideoPacket(int32_t number, uint8_t* buffer, uint64_t* position, uint32_t* payloadOffset);

    StreamEntry* streams;
    uint32_t streamCount;
    CStream* stream;
    CMpegVideoStreamReader* videoReader;
    // Set when ParseSystemHeader refused an MPEG-2 pack header.
    bool mpeg2Pack = false;

    static constexpr uint32_t kAheadSize = 65536;
    uint8_t* ahead;
    uint64_t aheadStart;  // file position of ahead[0]
    uint32_t aheadLength;

private:
    // Reads through `ahead`, a window onto the file, so that the small reads
    // and skips of consecutive packets cost one system call per window.
    // Fewer bytes than asked only at the end of the data.
    int32_t ReadAt(uint64_t position, uint8_t* destination, int32_t count);
    void ParseSystemHeaderBody(const uint8_t* header);
    // Moves `position` to the next 0x000001 prefix of a system-layer code
    // strictly after it. False at the end of the data.
    bool Resynchronise(uint64_t* position);
};

// The payload of one video stream's packets, in order, as one byte sequence.
class CMpegVideoStreamReader : public IByteSource {
public:
    CMpegVideoStreamReader(CMpegSystemDemux* demux, int32_t videoStreamNumber);

    // Copies up to `count` payload bytes; fewer only at the end of the data.
    uint32_t Read(void* destination, uint32_t count) override;

    CMpegSystemDemux* demux;
    int32_t videoStreamNumber;
    uint8_t buffer[CMpegSystemDemux::kPacketBufferSize];
    uint32_t dataEnd;
    uint32_t readOffset;
    uint64_t nextPacketPosition;
};

}  // namespace quon
