// Damaged video data and failures inside the decoder: the source must end
// cleanly, never crash or hang, and give every frame back to the pool.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ogg/decoder_calls.h"
#include "stream/stream.h"
#include "support/fixtures.h"
#include "theora_harness.h"

namespace kelvra_test {
namespace {

std::string Fixture() {
    return FfmpegFixture(
        "damage_theora_vorbis.ogg",
        "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
        "-t 2 -c:v libtheora -q:v 4 -c:a libvorbis");
}

// The first page that may be damaged. Opening needs the header pages and the
// first video packet intact (without it the header pass does not end), so
// damage starts a few pages after the last header page.
size_t FirstDataPage(const std::vector<OggPage>& pages) {
    int theora = FindPage(pages, "\x82theora");
    int vorbis = FindPage(pages, "\x05vorbis");
    return static_cast<size_t>(std::max(theora, vorbis)) + 4;
}

uint32_t TheoraSerial(const std::vector<OggPage>& pages) {
    return pages[static_cast<size_t>(FindPage(pages, "\x80theora"))].Serial();
}

struct DamageCase {
    const char* name;
    // Damages the file's data pages; the headers stay intact.
    std::vector<uint8_t> (*damage)(std::vector<OggPage> pages, std::mt19937& random);
    // Every page survives, so every picture must come out.
    bool losesNothing = false;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<uint8_t> FlipBytes(std::vector<OggPage> pages, std::mt19937& random, bool fixChecksums) {
    for (size_t i = FirstDataPage(pages); i < pages.size(); ++i) {
        std::vector<uint8_t>& body = pages[i].body;
        for (int n = 0; n < 8 && !body.empty(); ++n)
            body[random() % body.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    }
    if (fixChecksums)
        return JoinPages(pages);
    std::vector<uint8_t> file;
    for (const OggPage& page : pages) {
        file.insert(file.end(), page.header.begin(), page.header.end());
        file.insert(file.end(), page.body.begin(), page.body.end());
    }
    return file;
}

const DamageCase kCases[] = {
    // libogg accepts the pages, libtheora gets damaged packets.
    {"FlippedBytesValidChecksums",
     [](std::vector<OggPage> pages, std::mt19937& r) { return FlipBytes(pages, r, true); }},
    // libogg drops the pages, the stream sees gaps.
    {"FlippedBytesBadChecksums",
     [](std::vector<OggPage> pages, std::mt19937& r) { return FlipBytes(pages, r, false); }},
    {"RandomPacketContents",
     [](std::vector<OggPage> pages, std::mt19937& random) {
         uint32_t serial = TheoraSerial(pages);
         for (size_t i = FirstDataPage(pages); i < pages.size(); ++i)
             if (pages[i].Serial() == serial)
                 for (uint8_t& byte : pages[i].body)
                     byte = static_cast<uint8_t>(random());
         return JoinPages(pages);
     }},
    {"PagesOutOfOrder",
     [](std::vector<OggPage> pages, std::mt19937& random) {
         size_t first = FirstDataPage(pages);
         for (size_t i = first; i + 1 < pages.size(); ++i)
             if (random() % 3 == 0)
                 std::swap(pages[i], pages[first + random() % (pages.size() - first)]);
         return JoinPages(pages);
     }},
    {"GranulePositionsNearTheLimit",
     [](std::vector<OggPage> pages, std::mt19937& random) {
         for (size_t i = FirstDataPage(pages); i < pages.size(); ++i)
             pages[i].SetGranule(INT64_MAX -
                                 static_cast<int64_t>(random() % 1000) * (random() % 2 ? 1 : 1LL << 40));
         return JoinPages(pages);
     }},
    {"GarbageBetweenPages",
     [](std::vector<OggPage> pages, std::mt19937& random) {
         std::vector<uint8_t> file;
         for (const OggPage& page : pages) {  // untouched, so their checksums hold
             file.insert(file.end(), page.header.begin(), page.header.end());
             file.insert(file.end(), page.body.begin(), page.body.end());
             for (uint32_t n = random() % 300; n > 0; --n)
                 file.push_back(n % 7 == 0 ? 'O' : static_cast<uint8_t>(random()));
         }
         return file;
     },
     true},
    {"CutInsideAPage",
     [](std::vector<OggPage> pages, std::mt19937& random) {
         std::vector<uint8_t> file = JoinPages(pages);
         size_t headers = pages[FirstDataPage(pages)].offset;
         file.resize(headers + random() % (file.size() - headers));
         return file;
     }},
};

class TheoraDamagedData : public ::testing::TestWithParam<std::tuple<DamageCase, uint32_t>> {};

TEST_P(TheoraDamagedData, EndsCleanly) {
    const auto& [c, seed] = GetParam();
    std::string path = Fixture();
    std::vector<OggPage> pages = SplitPages(ReadFileBytes(path));
    ASSERT_GT(pages.size(), FirstDataPage(pages));
    std::mt19937 random(seed);
    std::vector<uint8_t> damaged = c.damage(pages, random);
    // Not more pictures than packets: the reference counts the intact file.
    int frameCount = FfprobeFrameCount(path);
    for (FrameMemory memory : {FrameMemory::kSystem, FrameMemory::kSurface}) {
        DecodeResult played = DecodeBytes(damaged, {.memory = memory});
        ASSERT_TRUE(played.opened);
        if (c.losesNothing)
            EXPECT_EQ(played.steps, frameCount);
        else
            EXPECT_LE(played.steps, frameCount);
        // DecodeBytes checked that no frame stayed held.
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, TheoraDamagedData,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(1u, 2u, 3u)),
                         [](const ::testing::TestParamInfo<std::tuple<DamageCase, uint32_t>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Stand-ins for libtheora's calls.
int packetsSeen = 0;
int failFrom = 0;  // packets from this index on fail after decoding

// Decodes the packet (so the stripe callback fills a frame) and then reports
// an error, as a packet found broken at its end would.
int FailAfterDecoding(th_dec_ctx* decoder, const ogg_packet* packet, ogg_int64_t* granule) {
    int result = th_decode_packetin(decoder, packet, granule);
    return packetsSeen++ >= failFrom ? TH_EBADPACKET : result;
}

th_dec_ctx* NoDecoder(const th_info*, const th_setup_info*) {
    return nullptr;
}

class TheoraDecoderCalls : public ::testing::Test {
protected:
    void SetUp() override {
        packetsSeen = 0;
        failFrom = 0;
        path = Fixture();
        frameCount = FfprobeFrameCount(path);
        ASSERT_GT(frameCount, 2);
    }
    void TearDown() override { quon::SetTheoraDecoderCallsForTesting({nullptr, nullptr}); }

    std::string path;
    int frameCount = 0;
};

TEST_F(TheoraDecoderCalls, DecoderThatCannotBeCreatedRefusesTheFile) {
    quon::SetTheoraDecoderCallsForTesting({NoDecoder, nullptr});
    quon::CMemoryStream stream(ReadFileBytes(path));
    CTheoraDownstream downstream;
    quon::COggTheoraSource source(&stream, &downstream);
    EXPECT_FALSE(source.Open());
    EXPECT_FALSE(source.DecodeFrame());
    EXPECT_TRUE(downstream.GetFramePool()->frames.empty());
}

// A frame that a failed packet has started to fill stays with the source;
// when the stream then ends, Close must give it back to the pool.
struct HeldFrameCase {
    const char* name;
    int failFrom;  // relative to the frame count: -1 is the last packet
    int delivered;
};

TEST_F(TheoraDecoderCalls, FrameHeldAtTheEndGoesBackAtClose) {
    const HeldFrameCase cases[] = {
        {"last packet fails", frameCount - 1, frameCount - 1},
        // With one frame in the pool, later pictures must reuse the held frame
        // instead of waiting for another.
        {"every packet fails", 0, 0},
    };
    for (const HeldFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        packetsSeen = 0;
        failFrom = c.failFrom;
        quon::SetTheoraDecoderCallsForTesting({nullptr, FailAfterDecoding});
        quon::CMemoryStream stream(ReadFileBytes(path));
        CTheoraDownstream downstream;
        auto source = std::make_unique<quon::COggTheoraSource>(&stream, &downstream);
        ASSERT_TRUE(source->Open());
        int steps = 0;
        while (source->DecodeFrame())
            ++steps;
        EXPECT_EQ(steps, c.delivered);
        EXPECT_EQ(static_cast<int>(downstream.frames.size()), c.delivered);
        EXPECT_EQ(downstream.HeldFrames(), 1);
        source.reset();
        EXPECT_EQ(downstream.HeldFrames(), 0);
    }
}

// A pool that is shutting down hands out no frame: pictures are decoded and
// dropped, and the stream still runs to its end.
TEST_F(TheoraDecoderCalls, ClosedPoolDropsPicturesAndEnds) {
    quon::CMemoryStream stream(ReadFileBytes(path));
    CTheoraDownstream downstream;
    quon::COggTheoraSource source(&stream, &downstream);
    ASSERT_TRUE(source.Open());
    downstream.GetFramePool()->Close();
    int steps = 0;
    while (source.DecodeFrame())
        ++steps;
    EXPECT_EQ(steps, frameCount);
    EXPECT_TRUE(downstream.frames.empty());
    EXPECT_EQ(downstream.HeldFrames(), 0);
}

// A frame whose surface cannot be locked gets no rows, but it is still
// stamped and handed on, so the pool never loses it.
TEST_F(TheoraDecoderCalls, FailedLocksStillDeliverEveryFrame) {
    quon::CMemoryStream stream(ReadFileBytes(path));
    CTheoraDownstream downstream(FrameMemory::kSurface);
    quon::COggTheoraSource source(&stream, &downstream);
    ASSERT_TRUE(source.Open());
    downstream.DetachDisplay();
    int steps = 0;
    while (source.DecodeFrame())
        ++steps;
    EXPECT_EQ(steps, frameCount);
    ASSERT_EQ(static_cast<int>(downstream.frames.size()), frameCount);
    EXPECT_EQ(downstream.frames.back().time, static_cast<int64_t>(frameCount - 1) * 10'000'000 / 25);
    EXPECT_EQ(downstream.HeldFrames(), 0);
}

}  // namespace
}  // namespace kelvra_test
