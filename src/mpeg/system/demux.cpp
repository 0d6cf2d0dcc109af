#include "mpeg/system/demux.h"

#include <algorithm>
#include <cstring>

#include "mpeg/start_codes.h"

namespace quon {

namespace {

// Every header is read with one read of this size: a whole pack header, or
// the code, length and first body bytes of a system header or packet.
constexpr int32_t kHeaderRead = 12;

uint32_t ReadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t ReadBe16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

bool IsPacketCode(uint32_t code) {
    return code >= kFirstPacketCode && code <= 0x000001FF;
}

}  // namespace

StreamKind KindOfStream(uint32_t streamId) {
    if (streamId >= 0xC0 && streamId <= 0xDF)
        return StreamKind::Audio;
    if (streamId >= 0xE0 && streamId <= 0xEF)
        return StreamKind::Video;
    if (streamId == 0xBE)
        return StreamKind::Padding;
    return StreamKind::Other;
}

CMpegSystemDemux::CMpegSystemDemux(CStream* stream)
    : streams(nullptr),
      streamCount(0),
      stream(stream),
      videoReader(nullptr),
      ahead(new uint8_t[kAheadSize]),
      aheadStart(0),
      aheadLength(0) {}

CMpegSystemDemux::~CMpegSystemDemux() {
    delete videoReader;
    delete[] streams;
    delete[] ahead;
}

int32_t CMpegSystemDemux::ReadAt(uint64_t position, uint8_t* destination, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        if (position >= aheadStart && position < aheadStart + aheadLength) {
            const uint32_t offset = static_cast<uint32_t>(position - aheadStart);
            const int32_t n = static_cast<int32_t>(std::min<uint32_t>(aheadLength - offset, count - done));
            std::memcpy(destination + done, ahead + offset, n);
            done += n;
            position += n;
            continue;
        }
        // Reading on from the window fills a whole one; after a jump, such as
        // over a long packet of another stream, only what is asked, since the
        // next jump may follow at once.
        const bool onward = aheadLength != 0 && position == aheadStart + aheadLength;
        const int32_t want = onward ? static_cast<int32_t>(kAheadSize) : count - done;
        aheadStart = position;
        aheadLength = 0;
        if (!stream->Seek(static_cast<int64_t>(position), Begin))
            break;
        const int32_t got = stream->Read(ahead, want);
        if (got <= 0)
            break;
        aheadLength = static_cast<uint32_t>(got);
    }
    return done;
}

bool CMpegSystemDemux::ParseSystemHeader() {
    aheadLength = 0;
    mpeg2Pack = false;
    if (!stream->Seek(0, Begin))
        return false;
    uint64_t position = 0;
    bool recognised = false;
    uint8_t header[kHeaderRead];
    for (;;) {
        if (stream->Read(header, kHeaderRead) != kHeaderRead)
            return false;
        const uint32_t code = ReadBe32(header);
        const uint32_t length = ReadBe16(header + 4);
        if (code == kPackStartCode) {
            // An ISO/IEC 13818-1 pack has '01' after the start code where an
            // MPEG-1 pack has '0010': a program stream, not ours.
            if ((header[4] & 0xC0) == 0x40) {
                mpeg2Pack = true;
                return false;
            }
            position += kHeaderRead;
        } else if (IsPacketCode(code)) {
            if (!stream->Seek(static_cast<int64_t>(length) - 6, Current))
                return false;
            position += 6 + length;
        } else if (code == kSystemHeaderStartCode) {
            ParseSystemHeaderBody(header);
            return true;
        } else if (!recognised || code == kSystemEndCode) {
            // A bare elementary stream or any other format is refused at once.
            return false;
        } else {
            if (!Resynchronise(&position) || !stream->Seek(static_cast<int64_t>(position), Begin))
                return false;
        }
        recognised = true;
    }
}

void CMpegSystemDemux::ParseSystemHeaderBody(const uint8_t* header) {
    delete[] streams;
    streams = nullptr;
    streamCount = 0;
    const int32_t tableBytes = static_cast<int32_t>(ReadBe16(header + 4)) - 6;
    if (tableBytes <= 0)
        return;
    const uint32_t rows = std::min<uint32_t>(static_cast<uint32_t>(tableBytes) / 3, kMaxStreams);
    if (rows == 0)
        return;
    streams = new StreamEntry[rows];
    uint8_t entries[24];
    while (streamCount < rows) {
        const int32_t want = static_cast<int32_t>(std::min<uint32_t>(rows - streamCount, 8) * 3);
        const int32_t got = stream->Read(entries, want);
        // A header cut off by the end of the file keeps the rows read whole.
        for (int32_t i = 0; i + 3 <= got; i += 3) {
            const uint32_t scale = (entries[i + 1] >> 5) & 1;
            const uint32_t bound = ((entries[i + 1] & 0x1Fu) << 8) | entries[i + 2];
            streams[streamCount].streamId = entries[i];
            streams[streamCount].bufferSizeBound = bound * (scale ? 1024 : 128);
            ++streamCount;
        }
        if (got != want)
            break;
    }
}

CMpegVideoStreamReader* CMpegSystemDemux::OpenVideoStream() {
    if (videoReader != nullptr)
        return videoReader;
    for (uint32_t i = 0; i < streamCount; ++i) {
        if (KindOfStream(streams[i].streamId) == StreamKind::Video) {
            videoReader = new CMpegVideoStreamReader(this, static_cast<int32_t>(streams[i].streamId & 0x0F));
            return videoReader;
        }
    }
    return nullptr;
}

bool CMpegSystemDemux::Resynchronise(uint64_t* position) {
    // Starting one byte on keeps the search moving forward whatever was found.
    const uint64_t from = *position + 1;
    uint8_t chunk[4096];
    uint32_t window = 0xFFFFFFFF;
    uint64_t offset = 0;
    for (;;) {
        const int32_t got = ReadAt(from + offset, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        for (int32_t i = 0; i < got; ++i, ++offset) {
            window = (window << 8) | chunk[i];
            if ((window >> 8) == 1 && (window & 0xFF) >= (kSystemEndCode & 0xFF) && offset >= 3) {
                *position = from + offset - 3;
                return true;
            }
        }
    }
}

uint32_t CMpegSystemDemux::ReadVideoPacket(int32_t number, uint8_t* buffer, uint64_t* position,
                                           uint32_t* payloadOffset) {
    const uint32_t wanted = 0x000001E0u | (static_cast<uint32_t>(number) & 0x0F);
    *payloadOffset = 0;
    uint64_t at = *position;
    uint8_t header[kHeaderRead];
    for (;;) {
        *position = at;
        const int32_t got = ReadAt(at, header, kHeaderRead);
        if (got < 6)
            return 0;
        const uint32_t code = ReadBe32(header);
        const uint32_t length = ReadBe16(header + 4);
        // Only a last small packet of ours may leave the header read short.
        if (got < kHeaderRead && code != wanted)
            return 0;
        if (code == kPackStartCode) {
            at += kHeaderRead;
            continue;
        }
        if ((IsPacketCode(code) && code != wanted) || code == kSystemHeaderStartCode) {
            at += 6 + length;
            continue;
        }
        if (code == kSystemEndCode) {
            // Streams joined one after the other: the next one's first pack
            // follows the end code at once.
            if (got >= 8 && ReadBe32(header + 4) == kPackStartCode) {
                at += 4;
                continue;
            }
            return 0;
        }
        if (code != wanted) {
            // Not a system-layer code here: gaps such as the zero bytes after
            // the audio packs of some Video CDs. Search on for the next one.
            if (!Resynchronise(&at))
                return 0;
            continue;
        }

        // The header read holds the first body bytes already.
        const uint32_t held = std::min(static_cast<uint32_t>(got) - 6, length);
        std::memcpy(buffer, header + 6, held);
        const int32_t more = ReadAt(at + 6 + held, buffer + held, static_cast<int32_t>(length - held));
        int32_t valid = static_cast<int32_t>(held) + more;
        at += 6 + static_cast<uint64_t>(valid);
        *position = at;

        // ISO/IEC 11172-1, 2.4.3.3: stuffing, STD buffer fields, time stamps.
        int32_t cursor = 0;
        while (valid > 0 && buffer[cursor] == 0xFF) {
            ++cursor;
            --valid;
        }
        if (valid > 0 && (buffer[cursor] & 0xC0) == 0x40) {
            cursor += 2;
            valid -= 2;
        }
        if (valid > 0) {
            const uint8_t kind = buffer[cursor] >> 4;
            const int32_t skip = kind == 0x2 ? 5 : kind == 0x3 ? 10 : 1;
            cursor += skip;
            valid -= skip;
        }
        if (valid > 0) {
            *payloadOffset = static_cast<uint32_t>(cursor);
            return static_cast<uint32_t>(cursor + valid);
        }
        // A packet without a payload byte is not the end of the video.
    }
}

CMpegVideoStreamReader::CMpegVideoStreamReader(CMpegSystemDemux* demux, int32_t videoStreamNumber)
    : demux(demux), videoStreamNumber(videoStreamNumber), dataEnd(0), readOffset(0), nextPacketPosition(0) {}

uint32_t CMpegVideoStreamReader::Read(void* destination, uint32_t count) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    const uint32_t available = dataEnd - readOffset;
    if (count <= available) {
        std::memcpy(out, buffer + readOffset, count);
        readOffset += count;
        return count;
    }
    std::memcpy(out, buffer + readOffset, available);
    readOffset = dataEnd;
    uint32_t done = available;
    uint32_t need = count - available;
    for (;;) {
        readOffset = 0;
        dataEnd = demux->ReadVideoPacket(videoStreamNumber, buffer, &nextPacketPosition, &readOffset);
        if (dataEnd == 0)
            return done;
        const uint32_t chunk = dataEnd - readOffset;
        if (need <= chunk) {
            std::memcpy(out + done, buffer + readOffset, need);
            readOffset += need;
            return count;
        }
        std::memcpy(out + done, buffer + readOffset, chunk);
        readOffset = dataEnd;
        done += chunk;
        need -= chunk;
    }
}

}  // namespace quon
