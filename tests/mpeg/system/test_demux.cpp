// The system stream demultiplexer on hand-made streams: recognition, the
// stream table, packet header fields, gaps and empty packets, the end code
// (and joined streams after it), and positions beyond 4 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "mpeg/system/demux.h"
#include "stream/stream.h"
#include "support/mpeg_stream_writer.h"

namespace quon {
namespace {

using kelvra_test::Append;
using kelvra_test::Bytes;
using kelvra_test::EndCode;
using kelvra_test::Packet;
using kelvra_test::PacketHeaderFields;
using kelvra_test::PackHeader;
using kelvra_test::RawPacket;
using kelvra_test::SystemHeader;
using kelvra_test::SystemHeaderFor;

// Byte i is first + 7 * i modulo 256, so 0x10 gives 0x10, 0x17, 0x1E. Neighbouring bytes differ
// and the pattern repeats only after 256 bytes, so a lost, doubled or shifted byte shows up in a
// comparison.
Bytes Sequence(uint8_t first, size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(first + i * 7);
    return out;
}

// Keeps the stream alive for as long as the demultiplexer that points to it: members are destroyed
// in reverse order, so demux goes before stream. The reader comes from demux, is not deleted here,
// and must not be used after it.
struct Opened {
    std::unique_ptr<CMemoryStream> stream;
    std::unique_ptr<CMpegSystemDemux> demux;
    CMpegVideoStreamReader* reader = nullptr;
};

// A null reader means that no system header was found or that it lists no usable video stream.
// Returning the struct by value leaves the pointers valid, as the objects themselves live on the
// heap.
Opened Open(const Bytes& file) {
    Opened o;
    o.stream = std::make_unique<CMemoryStream>(file);
    o.demux = std::make_unique<CMpegSystemDemux>(o.stream.get());
    if (o.demux->ParseSystemHeader())
        o.reader = o.demux->OpenVideoStream();
    return o;
}

// Everything the reader yields, read in pieces of `piece` bytes.
Bytes ReadAll(CMpegVideoStreamReader* reader, uint32_t piece = 4096) {
    Bytes out;
    Bytes buffer(piece);
    for (;;) {
        const uint32_t n = reader->Read(buffer.data(), piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        // Only the end of the data may make a read short. If the data is an exact multiple of the
        // piece, one more read returns 0 and ends the loop.
        if (n < piece)
            return out;
    }
}

TEST(MpegSystemDemux, KeepsTheStreamTableOfTheFirstSystemHeader) {
    Bytes file = PackHeader();
    // A row holds the stream id, the scale flag and the bound. The flag picks the unit: 32 without
    // it is 32 * 128 = 4,096 bytes, 46 with it is 46 * 1024 = 47,104.
    Append(&file, SystemHeader({{0xC0, false, 32}, {0xE0, true, 46}, {0xBE, false, 1}}));
    Append(&file, Packet(0xE0, {1, 2, 3}));
    CMemoryStream stream(file);
    CMpegSystemDemux demux(&stream);
    ASSERT_TRUE(demux.ParseSystemHeader());
    ASSERT_EQ(demux.streamCount, 3u);
    EXPECT_EQ(demux.streams[0].streamId, 0xC0u);
    EXPECT_EQ(demux.streams[0].bufferSizeBound, 32u * 128);
    EXPECT_EQ(demux.streams[1].streamId, 0xE0u);
    EXPECT_EQ(demux.streams[1].bufferSizeBound, 46u * 1024);
    EXPECT_EQ(KindOfStream(demux.streams[2].streamId), StreamKind::Padding);
    CMpegVideoStreamReader* reader = demux.OpenVideoStream();
    ASSERT_NE(reader, nullptr);
    // Opening again returns the same reader and does not start a second one.
    EXPECT_EQ(reader, demux.OpenVideoStream());
    EXPECT_EQ(ReadAll(reader), (Bytes{1, 2, 3}));
}

TEST(MpegSystemDemux, StreamKinds) {
    // The ids sit on the edges of the ranges: audio runs from 0xC0 to 0xDF, video from 0xE0 to
    // 0xEF, and the values just outside must not be drawn in.
    struct Case {
        uint32_t id;
        StreamKind kind;
    } cases[] = {{0xC0, StreamKind::Audio}, {0xDF, StreamKind::Audio},   {0xE0, StreamKind::Video},
                 {0xEF, StreamKind::Video}, {0xBE, StreamKind::Padding}, {0xB8, StreamKind::Other},
                 {0xB9, StreamKind::Other}, {0xBD, StreamKind::Other},   {0xF0, StreamKind::Other}};
    for (const Case& c : cases)
        EXPECT_EQ(KindOfStream(c.id), c.kind) << std::hex << c.id;
}

TEST(MpegSystemDemux, RefusesWhatIsNotASystemStreamWithVideo) {
    Bytes bareVideo = {0x00, 0x00, 0x01, 0xB3, 0x04, 0x00, 0x30, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
    Bytes packOnly = PackHeader();
    Bytes audioOnly = PackHeader();
    Append(&audioOnly, SystemHeaderFor({0xC0, 0xBE}));
    Bytes ogg = {'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes shortFile = {0x00, 0x00, 0x01, 0xBA, 0x21};
    Bytes endFirst = EndCode();
    Append(&endFirst, PackHeader());
    Bytes twentyFiveStreams = PackHeader();
    {
        // Twenty audio rows fill the table, so the five video rows behind them are dropped: the
        // header is found, but there is no video stream to open.
        std::vector<uint8_t> ids(20, 0xC0);
        for (int i = 0; i < 5; ++i)
            ids.push_back(0xE0);  // video only after the 20th row
        Append(&twentyFiveStreams, SystemHeaderFor(ids));
    }
    struct Case {
        const char* name;
        Bytes file;
        // Separates two kinds of refusal: with false the parse itself fails, with true it succeeds
        // and only OpenVideoStream returns null.
        bool headerFound;
    } cases[] = {
        {"bare video elementary stream", bareVideo, false},
        {"pack header then end of file", packOnly, false},
        {"audio and padding only", audioOnly, true},
        {"another format", ogg, false},
        {"shorter than one header", shortFile, false},
        {"empty", {}, false},
        {"end code first", endFirst, false},
        {"video listed after the 20th row", twentyFiveStreams, true},
    };
    for (const Case& c : cases) {
        CMemoryStream stream(c.file);
        CMpegSystemDemux demux(&stream);
        EXPECT_EQ(demux.ParseSystemHeader(), c.headerFound) << c.name;
        EXPECT_EQ(demux.OpenVideoStream(), nullptr) << c.name;
    }
}

TEST(MpegSystemDemux, RefusesAnMpeg2ProgramStream) {
    // An MPEG-2 pack: '01' after the start code, 14 bytes with no stuffing,
    // then a system header that lists a video stream.
    Bytes mpeg2 = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x86, 0x66, 0xCF, 0xF8};
    Append(&mpeg2, SystemHeaderFor({0xE0}));
    // The control case: the same system header behind an MPEG-1 pack is accepted, so the refusal
    // above comes from the pack alone. The byte 0x44 after the MPEG-2 start code is 0100 0100 in
    // binary, which begins with the bits 01.
    Bytes mpeg1 = PackHeader();
    Append(&mpeg1, SystemHeaderFor({0xE0}));
    for (const auto& [file, isMpeg2] : {std::pair{mpeg2, true}, std::pair{mpeg1, false}}) {
        CMemoryStream stream(file);
        CMpegSystemDemux demux(&stream);
        EXPECT_EQ(demux.ParseSystemHeader(), !isMpeg2);
        // The flag lets a caller tell this refusal from that of a file that is no system stream.
        EXPECT_EQ(demux.mpeg2Pack, isMpeg2);
    }
}

TEST(MpegSystemDemux, KeepsTwentyRowsOfALongerTable) {
    Bytes file = PackHeader();
    std::vector<uint8_t> ids;
    for (int i = 0; i < 25; ++i)
        ids.push_back(static_cast<uint8_t>(0xC0 + i));
    // Index 19 is the last row kept. Putting the only video id there catches a table that stops
    // one row early.
    ids[19] = 0xE3;
    Append(&file, SystemHeaderFor(ids));
    Append(&file, Packet(0xE3, {9, 8, 7}));
    Opened o = Open(file);
    EXPECT_EQ(o.demux->streamCount, 20u);
    EXPECT_EQ(o.demux->streams[19].streamId, 0xE3u);
    ASSERT_NE(o.reader, nullptr);
    // The stream number is the id less 0xE0, so 0xE3 gives 3.
    EXPECT_EQ(o.reader->videoStreamNumber, 3);
    EXPECT_EQ(ReadAll(o.reader), (Bytes{9, 8, 7}));
}

TEST(MpegSystemDemux, ReadsOnlyTheFirstListedVideoStream) {
    Bytes file = PackHeader();
    // The order in the table decides: 0xE1 is listed before 0xE0 and is chosen, although 0xE0 has
    // the lower number and its packet comes first in the file.
    Append(&file, SystemHeaderFor({0xC0, 0xE1, 0xE0}));
    Append(&file, Packet(0xE0, {0xA0, 0xA1}));
    Append(&file, Packet(0xE1, {1, 2}));
    Append(&file, Packet(0xC0, {0xC0, 0xC0, 0xC0}));
    Append(&file, Packet(0xE0, {0xA2}));
    Append(&file, PackHeader());
    Append(&file, Packet(0xE1, {3}));
    Append(&file, EndCode());
    Opened o = Open(file);
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(o.reader->videoStreamNumber, 1);
    EXPECT_EQ(ReadAll(o.reader), (Bytes{1, 2, 3}));
}

TEST(MpegSystemDemux, FindsThePayloadBehindTheOptionalHeaderFields) {
    const Bytes payload = Sequence(0x10, 40);
    for (int stuffing : {0, 1, 16}) {
        for (bool stdBuffer : {false, true}) {
            for (int timeStamps : {0, 1, 2}) {
                const PacketHeaderFields fields{stuffing, stdBuffer, timeStamps};
                Bytes file = PackHeader();
                Append(&file, SystemHeaderFor({0xE0}));
                Append(&file, Packet(0xE0, payload, fields));
                CMemoryStream stream(file);
                CMpegSystemDemux demux(&stream);
                ASSERT_TRUE(demux.ParseSystemHeader());
                uint8_t buffer[CMpegSystemDemux::kPacketBufferSize];
                uint64_t position = 0;
                // Starts at a value that no header here reaches, the longest being 28 bytes, so an
                // offset left unwritten is noticed.
                uint32_t offset = 99;
                // The result is the end of the payload in the buffer, not its length: the payload
                // lies from offset up to end.
                const uint32_t end = demux.ReadVideoPacket(0, buffer, &position, &offset);
                // Stuffing, 2 bytes for the STD field, then 1 byte without time stamps, 5 with one
                // or 10 with two. The longest case is 16 + 2 + 10 = 28, so its 40 payload bytes
                // end at 68.
                const uint32_t header = static_cast<uint32_t>(stuffing + (stdBuffer ? 2 : 0) +
                                                              (timeStamps == 0   ? 1
                                                               : timeStamps == 1 ? 5
                                                                                 : 10));
                SCOPED_TRACE(testing::Message()
                             << stuffing << " stuffing, STD " << stdBuffer << ", time stamps " << timeStamps);
                EXPECT_EQ(offset, header);
                ASSERT_EQ(end, header + payload.size());
                EXPECT_EQ(Bytes(buffer + offset, buffer + end), payload);
                // The position is that of the next packet; this packet is the last thing in the
                // file, so it equals the file size.
                EXPECT_EQ(position, file.size());
            }
        }
    }
}

TEST(MpegSystemDemux, PassesOverPacketsWithoutPayload) {
    // A packet of stuffing only, one whose header runs past its end, and one of length 0.
    Bytes file = PackHeader();
    Append(&file, SystemHeaderFor({0xE0}));
    Append(&file, Packet(0xE0, {1, 2}));
    Append(&file, RawPacket(0xE0, Bytes(9, 0xFF)));
    // After one stuffing byte, 0x31 announces two time stamps, which take 10 bytes, but only 2 are
    // left in the packet.
    Append(&file, RawPacket(0xE0, {0xFF, 0x31, 0x00}));
    Append(&file, RawPacket(0xE0, {}));
    Append(&file, Packet(0xE0, {}));
    // This byte must still arrive: a packet that yields nothing is not to be taken for the end of
    // the data.
    Append(&file, Packet(0xE0, {3}));
    Append(&file, EndCode());
    Opened o = Open(file);
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(ReadAll(o.reader), (Bytes{1, 2, 3}));
}

TEST(MpegSystemDemux, ResumesRightAfterPacketsShorterThanTheirHeaderRead) {
    // Lengths 0 to 5 are shorter than the header read, which therefore already takes in bytes of
    // the next packet. The search has to go on from the packet's own end; from the end of that
    // read, it would miss the next start code.
    for (uint8_t length = 0; length < 6; ++length) {
        Bytes file = PackHeader();
        Append(&file, SystemHeaderFor({0xE0}));
        Append(&file, RawPacket(0xBE, Bytes(length, 0xFF)));
        Append(&file, Packet(0xE0, {5, 6}));
        Bytes headerOnly(length, 0xFF);  // stuffing and the 0x0F marker: no payload
        // An empty vector has no last byte to set. For length 3 the packet becomes FF FF 0F.
        if (length > 0)
            headerOnly.back() = 0x0F;
        Append(&file, RawPacket(0xE0, headerOnly));
        Append(&file, Packet(0xE0, {7}));
        Append(&file, EndCode());
        Opened o = Open(file);
        ASSERT_NE(o.reader, nullptr);
        EXPECT_EQ(ReadAll(o.reader), (Bytes{5, 6, 7})) << "packet_length " << int(length);
    }
}

TEST(MpegSystemDemux, SearchesOnAcrossBytesThatAreNotAStartCode) {
    // The zero gaps after audio packs of Video CDs, a stray byte, and a video
    // start code at the system level: each is passed over.
    Bytes file = PackHeader();
    Append(&file, Bytes(7, 0x00));
    Append(&file, SystemHeaderFor({0xC0, 0xE0}));
    Append(&file, Packet(0xE0, {1}));
    Append(&file, PackHeader());
    Append(&file, Packet(0xC0, Sequence(0, 30)));
    Append(&file, Bytes(20, 0x00));
    Append(&file, PackHeader());
    Append(&file, Packet(0xE0, {2}));
    Append(&file, {0x47});
    Append(&file, Packet(0xE0, {3}));
    Append(&file, {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    // Together with the next packet this reads 00 00 01 00 00 01 E0. A search that passed over
    // four bytes at the first prefix would swallow a zero of the real start code and lose the
    // packet.
    Append(&file, {0x00, 0x00, 0x01});
    Append(&file, Packet(0xE0, {4}));
    Append(&file, EndCode());
    // Lies behind the end code with no pack in between, so its byte must not appear in the result.
    Append(&file, Packet(0xE0, {0xEE}));
    Opened o = Open(file);
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(ReadAll(o.reader), (Bytes{1, 2, 3, 4}));
}

TEST(MpegSystemDemux, JunkAtTheEndEndsTheData) {
    Bytes file = PackHeader();
    Append(&file, SystemHeaderFor({0xE0}));
    Append(&file, Packet(0xE0, {1, 2}));
    Append(&file, Bytes(5000, 0x00));
    // A prefix without the byte that would name the code: the search runs into the end of the file
    // here.
    Append(&file, {0x00, 0x00, 0x01});
    Opened o = Open(file);
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(ReadAll(o.reader), (Bytes{1, 2}));
    uint8_t byte;
    // The end is lasting: a further read gives 0 again.
    EXPECT_EQ(o.reader->Read(&byte, 1), 0u);
}

TEST(MpegSystemDemux, JoinedStreamsGoOnAfterTheEndCode) {
    // cat of two files: the end code of the first, then the second's pack.
    auto file = [](uint8_t first) {
        Bytes out = PackHeader();
        Append(&out, SystemHeaderFor({0xE0}));
        Append(&out, Packet(0xE0, {first, static_cast<uint8_t>(first + 1)}));
        Append(&out, EndCode());
        return out;
    };
    const struct {
        const char* name;
        // Reading goes on only if a pack start code follows the end code directly. Two zero bytes
        // or a bare packet in between end the data, and the second file is ignored.
        Bytes between;  // after the first file's end code
        Bytes expected;
    } cases[] = {
        {"the next pack at once", {}, {1, 2, 3, 4}},
        {"zero bytes first", {0x00, 0x00}, {1, 2}},
        {"a packet without a pack", Packet(0xE0, {9}), {1, 2}},
    };
    for (const auto& c : cases) {
        Bytes joined = file(1);
        Append(&joined, c.between);
        Append(&joined, file(3));
        Opened o = Open(joined);
        ASSERT_NE(o.reader, nullptr);
        EXPECT_EQ(ReadAll(o.reader), c.expected) << c.name;
    }
    // Cut inside the next pack header.
    Bytes cut = file(1);
    // Five bytes are not a whole pack header, so the data ends at the end code as if nothing
    // followed.
    Append(&cut, {0x00, 0x00, 0x01, 0xBA, 0x21});
    Opened o = Open(cut);
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(ReadAll(o.reader), (Bytes{1, 2}));
}

TEST(MpegSystemDemux, ReadHandsOutPayloadsAsOneSequence) {
    Bytes file = PackHeader();
    Append(&file, SystemHeaderFor({0xE0}));
    Bytes expected;
    for (int i = 0; i < 12; ++i) {
        // Payloads grow from 1 byte to 1 + 11 * 97 = 1,068, while the header fields vary with i,
        // so packet ends fall at irregular places within the pieces.
        const Bytes payload = Sequence(static_cast<uint8_t>(i), static_cast<size_t>(1 + i * 97));
        Append(&expected, payload);
        Append(&file, PackHeader());
        Append(&file, Packet(0xE0, payload, {i % 3, i % 2 == 0, i % 3}));
    }
    // One byte of the packet length goes to the marker in the header, which leaves 65,534 for the
    // payload.
    const Bytes large = Sequence(3, 65535 - 1);  // packet_length 65,535, the largest
    Append(&expected, large);
    Append(&file, Packet(0xE0, large));
    Append(&file, EndCode());
    // The payloads come to 6,414 + 65,534 = 71,948 bytes. Pieces of 1 byte need many reads per
    // packet, while 80,000 must gather all of them in a single read.
    for (uint32_t piece : {1u, 5u, 96u, 4096u, 80000u}) {
        Opened o = Open(file);
        ASSERT_NE(o.reader, nullptr);
        EXPECT_EQ(ReadAll(o.reader, piece), expected) << "pieces of " << piece;
        uint8_t byte;
        EXPECT_EQ(o.reader->Read(&byte, 1), 0u) << "after the end";
    }
}

TEST(MpegSystemDemux, APacketCutOffByTheEndOfTheFileYieldsItsBytes) {
    {
        // Shorter than one header read, and the last bytes of the file.
        Bytes file = PackHeader();
        Append(&file, SystemHeaderFor({0xE0}));
        Append(&file, Packet(0xE0, {4, 5}));
        Opened o = Open(file);
        ASSERT_NE(o.reader, nullptr);
        EXPECT_EQ(ReadAll(o.reader), (Bytes{4, 5}));
    }
    Bytes file = PackHeader();
    Append(&file, SystemHeaderFor({0xE0}));
    Bytes packet = Packet(0xE0, Sequence(1, 100));
    // Removes the last 60 of 100 payload bytes but leaves the length field as it was, so the
    // packet claims more than the file holds. The 40 bytes present are still delivered.
    packet.erase(packet.end() - 60, packet.end());
    Append(&file, packet);
    Opened o = Open(file);
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(ReadAll(o.reader), Sequence(1, 40));
}

TEST(MpegSystemDemux, ASecondParseReplacesTheTable) {
    Bytes file = PackHeader();
    Append(&file, SystemHeaderFor({0xC0, 0xC1, 0xE0}));
    CMemoryStream stream(file);
    CMpegSystemDemux demux(&stream);
    ASSERT_TRUE(demux.ParseSystemHeader());
    // Called again without seeking back, it must find the same header and start the table afresh;
    // rows added to the old ones would make 6.
    ASSERT_TRUE(demux.ParseSystemHeader());
    EXPECT_EQ(demux.streamCount, 3u);
}

// A stream of 5 GiB made up as it is read: pack and system header, padding
// packets of the largest size, and then one video packet.
class CLargeStream : public CStream {
public:
    CLargeStream() {
        head = PackHeader();
        Append(&head, SystemHeaderFor({0xE0}));
        tail = Packet(0xE0, {0x5A, 0xA5, 0x3C});
        Append(&tail, EndCode());
        // Offset of the video packet, behind the head and the whole padding packets. The product
        // is formed in 64 bits, as it exceeds 4 GiB.
        videoAt = head.size() + paddingCount * kPaddingSize;
    }
    int32_t Read(void* buffer, int32_t count) override {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        int32_t n = 0;
        // The region is chosen anew for each byte, so one read may run from the head through
        // padding into the tail. Past the tail the loop stops and the count comes out short, or 0.
        for (; n < count; ++n, ++position) {
            if (position < head.size()) {
                out[n] = head[position];
            } else if (position < videoAt) {
                static const uint8_t padding[6] = {0x00, 0x00, 0x01, 0xBE, 0xFF, 0xFF};
                // Offset within the current padding packet. The first 6 bytes are its start code
                // and the length 0xFFFF, that is 65,535; the rest is filled with 0xFF.
                const uint64_t at = (position - head.size()) % kPaddingSize;
                out[n] = at < 6 ? padding[at] : 0xFF;
            } else if (position < videoAt + tail.size()) {
                out[n] = tail[position - videoAt];
            } else {
                break;
            }
        }
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    bool Seek(int64_t offset, int32_t origin) override {
        // An origin other than Current or Begin counts from the end.
        const int64_t base = origin == Current ? static_cast<int64_t>(position)
                             : origin == Begin ? 0
                                               : GetSize();
        // A target before the start is refused and leaves the position alone. One past the end is
        // accepted, and reads there return 0.
        if (base + offset < 0)
            return false;
        position = static_cast<uint64_t>(base + offset);
        return true;
    }
    int64_t Tell() override { return static_cast<int64_t>(position); }
    int64_t GetSize() override { return static_cast<int64_t>(videoAt + tail.size()); }

    static constexpr uint64_t kPaddingSize = 6 + 65535;
    // Rounded down to whole packets: 5 GiB / 65,541 gives 81,913, which is still well beyond 4
    // GiB.
    static constexpr uint64_t paddingCount = (5ull << 30) / kPaddingSize;
    Bytes head, tail;
    uint64_t videoAt = 0;
    uint64_t position = 0;
};

TEST(MpegSystemDemux, ReachesPacketsBeyondFourGibibytes) {
    CLargeStream stream;
    // Checks the test's own premise: the video packet must start where a 32-bit position can no
    // longer reach.
    ASSERT_GT(stream.videoAt, 1ull << 32);
    CMpegSystemDemux demux(&stream);
    ASSERT_TRUE(demux.ParseSystemHeader());
    CMpegVideoStreamReader* reader = demux.OpenVideoStream();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ReadAll(reader), (Bytes{0x5A, 0xA5, 0x3C}));
    EXPECT_GT(reader->nextPacketPosition, 1ull << 32);
}

// A stream that hands out at most `most` bytes per read, as a pipe or a
// network file system may.
class CShortReadStream : public CMemoryStream {
public:
    CShortReadStream(const Bytes& data, int32_t most) : CMemoryStream(data), most(most) {}
    int32_t Read(void* buffer, int32_t count) override {
        // A short count from this stream does not mean its end, so the demultiplexer has to keep
        // reading until it has what it needs or gets nothing more.
        return CMemoryStream::Read(buffer, std::min(count, most));
    }
    int32_t most;
};

// Far more than one read-ahead window of packets, in sizes that put headers
// and bodies across every window boundary: video packets of all lengths,
// audio packets short and long (longer than a window, jumped over), pack
// headers and a gap of zero bytes.
TEST(MpegSystemDemux, PacketsAcrossReadAheadWindows) {
    Bytes file = PackHeader();
    Append(&file, SystemHeaderFor({0xC0, 0xE0}));
    Bytes expected;
    for (uint32_t i = 0; i < 160; ++i) {
        if (i % 5 == 0)
            Append(&file, PackHeader());
        // Lengths run from 1 to at most 3,000 in scattered order: 1, 998, 1,995, 2,992, then 989.
        const Bytes payload = Sequence(static_cast<uint8_t>(i), 1 + (i * 997) % 3000);
        Append(&file, Packet(0xE0, payload));
        expected.insert(expected.end(), payload.begin(), payload.end());
        // Taken for i = 3, 10, 17 and so on: odd values add a long audio packet, even ones a short
        // one.
        if (i % 7 == 3)
            Append(&file, Packet(0xC0, Sequence(0, i % 2 ? 65000 : 300)));
        if (i == 90)
            Append(&file, Bytes(37, 0));
    }
    Append(&file, EndCode());
    // Guards the premise that the file spans several windows; if the buffer size grows, this test
    // needs a longer file.
    ASSERT_GT(file.size(), 4u * CMpegSystemDemux::kPacketBufferSize);

    // The first limit is larger than the file and so has no effect; the other two make it
    // necessary to fill a window with several reads.
    for (const int32_t most : {1 << 30, 4096, 777}) {
        CShortReadStream stream(file, most);
        CMpegSystemDemux demux(&stream);
        ASSERT_TRUE(demux.ParseSystemHeader()) << most;
        CMpegVideoStreamReader* reader = demux.OpenVideoStream();
        ASSERT_NE(reader, nullptr) << most;
        EXPECT_EQ(ReadAll(reader, 1000), expected) << "reads of at most " << most;
    }
}

}  // namespace
}  // namespace quon
