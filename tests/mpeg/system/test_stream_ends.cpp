// The picture count estimated from a file's two ends: time stamps of system
// streams, GOP time codes of bare streams, and the ends that tell nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mpeg/system/stream_ends.h"
#include "mpeg/system/video_input.h"
#include "stream/stream.h"
#include "support/fixtures.h"
#include "support/mpeg_stream_writer.h"

namespace {

using kelvra_test::Append;
using kelvra_test::Bytes;
using kelvra_test::PackHeader;
using kelvra_test::SystemHeaderFor;
using quon::EstimatePictureCount;

constexpr int64_t kNoStamp = -1;

// A packet header's bytes carrying `pts` (none when negative), marker bits set.
// A packet of `streamId` with `body` (built here rather than with RawPacket,
// whose inlined copies gcc 12 takes for an access out of bounds).
Bytes PacketOf(uint8_t streamId, const Bytes& body) {
    Bytes out(6 + body.size());
    out[2] = 0x01;
    out[3] = streamId;
    out[4] = static_cast<uint8_t>(body.size() >> 8);
    out[5] = static_cast<uint8_t>(body.size());
    std::copy(body.begin(), body.end(), out.begin() + 6);
    return out;
}

Bytes StampBytes(int64_t pts) {
    if (pts < 0)
        return {0x0F};
    return {static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
            static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
            static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
}

Bytes VideoPacket(int64_t pts) {
    Bytes body = StampBytes(pts);
    for (const uint8_t b : {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8})
        body.push_back(b);
    return PacketOf(0xE0, body);
}

// Padding packets of `bytes` in all, whose bodies may hold `inside`.
Bytes Padding(size_t bytes, const Bytes& inside = {}) {
    Bytes out;
    while (out.size() + 6 < bytes) {
        const size_t body = std::min<size_t>(bytes - out.size() - 6, 60000);
        Bytes fill(body, 0xAA);
        std::copy(inside.begin(), inside.begin() + long(std::min(inside.size(), body)), fill.begin());
        Append(&out, PacketOf(0xBE, fill));
    }
    return out;
}

// A pack with the system header and a first video packet, `middle` bytes
// of padding packs, and a last video packet.
Bytes SystemStream(int64_t first, int64_t last, size_t middle, const Bytes& inside = {}) {
    Bytes out = PackHeader();
    Append(&out, SystemHeaderFor({0xE0}));
    Append(&out, VideoPacket(first));
    for (size_t done = 0; done < middle; done += 50000) {
        Append(&out, PackHeader());
        Append(&out, Padding(std::min<size_t>(50000, middle - done), inside));
    }
    Append(&out, PackHeader());
    Append(&out, VideoPacket(last));
    Append(&out, kelvra_test::EndCode());
    return out;
}

struct SystemCase {
    const char* name;
    int64_t first;
    int64_t last;
    size_t middle;
    uint32_t rateNumerator;
    uint32_t rateDenominator;
    int64_t expected;
};

TEST(StreamEnds, SystemStreamCountsFromTheFirstAndLastTimeStamps) {
    constexpr int64_t kWrap = int64_t{1} << 33;
    const SystemCase cases[] = {
        {"short file", 90000, 90000 + 3600 * 249, 8000, 25, 1, 250},
        {"ends read apart", 90000, 90000 + 3600 * 249, 3 << 20, 25, 1, 250},
        {"29.97 pictures a second", 0, 3003 * 99, 8000, 30000, 1001, 100},
        {"the clock wraps once", kWrap - 3600 * 10, 3600 * 239, 8000, 25, 1, 250},
        {"one stamped picture", 5000, kNoStamp, 1000, 25, 1, 1},
        {"stamps go back", 900000, 90000, 3 << 20, 25, 1, -1},
        {"stamps stand still", 900000, 900000, 3 << 20, 25, 1, -1},
        // More pictures than bytes to code them: the stamps jumped.
        {"stamps jump", 0, int64_t{1} << 31, 1000, 25, 1, -1},
        {"no time stamps", kNoStamp, kNoStamp, 1000, 25, 1, -1},
        {"no last time stamp", 90000, kNoStamp, 10 << 20, 25, 1, -1},
    };
    for (const SystemCase& c : cases) {
        SCOPED_TRACE(c.name);
        quon::CMemoryStream stream(SystemStream(c.first, c.last, c.middle));
        ASSERT_TRUE(stream.Seek(100, quon::Begin));
        EXPECT_EQ(EstimatePictureCount(&stream, true, 0, c.rateNumerator, c.rateDenominator), c.expected);
        EXPECT_EQ(stream.Tell(), 100) << "the position is left where it was";
    }
}

TEST(StreamEnds, BytesThatLookLikeAPacketInsideAnotherAreNotTakenForOne) {
    // A padding body holding a video packet header with a far later stamp.
    Bytes fake = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x10};
    for (const uint8_t b : StampBytes(90000 * 3600))
        fake.push_back(b);
    quon::CMemoryStream stream(SystemStream(0, 3600 * 24, 200000, fake));
    EXPECT_EQ(EstimatePictureCount(&stream, true, 0, 25, 1), 25);
    // Another video stream's stamps are not ours.
    quon::CMemoryStream other(SystemStream(0, 3600 * 24, 1000));
    EXPECT_EQ(EstimatePictureCount(&other, true, 1, 25, 1), -1);
}

// A GOP header whose time_code is h:m:s:p (the marker bit as given).
Bytes Gop(int hours, int minutes, int seconds, int pictures, bool marker = true) {
    const uint32_t code = (uint32_t(hours) << 26) | (uint32_t(minutes) << 20) | (marker ? 1u << 19 : 0) |
                          (uint32_t(seconds) << 13) | (uint32_t(pictures) << 7) | (1u << 6);
    return {0x00,
            0x00,
            0x01,
            0xB8,
            static_cast<uint8_t>(code >> 24),
            static_cast<uint8_t>(code >> 16),
            static_cast<uint8_t>(code >> 8),
            static_cast<uint8_t>(code)};
}

Bytes Pictures(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        Append(&out, {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01, 0x22, 0x33});
    return out;
}

const Bytes kSequence = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};

// A sequence, its first GOP, `middle` filler bytes and a last GOP of 12 pictures.
Bytes Elementary(const Bytes& firstGop, const Bytes& lastGop, size_t middle) {
    Bytes out = kSequence;
    Append(&out, firstGop);
    Append(&out, Pictures(12));
    Append(&out, Bytes(middle, 0x55));
    Append(&out, kSequence);
    Append(&out, lastGop);
    Append(&out, Pictures(12));
    return out;
}

TEST(StreamEnds, BareStreamCountsFromTheGopTimeCodes) {
    struct Case {
        const char* name;
        Bytes first;
        Bytes last;
        size_t middle;
        int64_t expected;
    };
    const Case cases[] = {
        // 9 s and 13 pictures at 25: 238 pictures before the last GOP's 12.
        {"time codes run on", Gop(0, 0, 0, 0), Gop(0, 0, 9, 13), 3 << 20, 250},
        {"from an hour in", Gop(1, 0, 0, 0), Gop(1, 1, 0, 0), 3 << 20, 25 * 60 + 12},
        {"time codes stand still", Gop(0, 0, 0, 0), Gop(0, 0, 0, 0), 3 << 20, -1},
        {"time codes go back", Gop(0, 5, 0, 0), Gop(0, 1, 0, 0), 3 << 20, -1},
        {"no marker bit", Gop(0, 0, 0, 0), Gop(0, 0, 9, 13, false), 3 << 20, -1},
        {"more pictures than a second holds", Gop(0, 0, 0, 0), Gop(0, 0, 9, 40), 3 << 20, -1},
        // A short file is counted whole, whatever its time codes say.
        {"short file", Gop(0, 0, 0, 0), Gop(0, 0, 0, 0), 1000, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quon::CMemoryStream stream(Elementary(c.first, c.last, c.middle));
        EXPECT_EQ(EstimatePictureCount(&stream, false, 0, 25, 1), c.expected);
        EXPECT_EQ(stream.Tell(), 0);
    }
}

// Against the count of a decode, on streams of ffmpeg's making large
// enough that the two ends are read apart.
TEST(StreamEnds, FfmpegStreamsGiveTheirPictureCount) {
    const std::string system =
        kelvra_test::FfmpegFixture("ends-long.mpg",
                                   "-f lavfi -i testsrc2=size=352x288:rate=25,noise=alls=20:allf=t -t 12 "
                                   "-c:v mpeg1video -b:v 2M -f mpeg");
    const std::string bare =
        kelvra_test::FfmpegFixture("ends-long.m1v", "-i " + system + " -c copy -f mpeg1video");
    for (const std::string& path : {system, bare}) {
        SCOPED_TRACE(path);
        std::unique_ptr<quon::CStream> stream(quon::CreateFileStream(path.c_str()));
        ASSERT_NE(stream, nullptr);
        ASSERT_GT(stream->GetSize(), 2 << 20) << "the ends must be read apart";
        quon::CMpegVideoInput input;
        ASSERT_NE(input.Open(stream.get()), nullptr);
        EXPECT_EQ(
            EstimatePictureCount(stream.get(), input.IsSystemStream(), input.VideoStreamNumber(), 25, 1),
            300);
    }
}

}  // namespace
