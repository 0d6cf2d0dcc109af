// The decoder with several pictures in flight: the pictures, the error and
// the frames are those of one thread, whatever the damage, and nothing is
// left running when it stops.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "mpeg/system/video_input.h"
#include "mpeg/video/decoder.h"
#include "stream/stream.h"
#include "support/fixtures.h"
#include "support/mpeg_stream_writer.h"
#include "support/recording_downstream.h"

namespace quon {
namespace {

using kelvra_test::BitWriter;
using kelvra_test::Bytes;
using kelvra_test::WrapVideo;
using kelvra_test::WriteEmptySlice;
using kelvra_test::WritePicture;
using kelvra_test::WriteSequenceHeader;

struct Outcome {
    std::vector<std::string> md5s;
    std::string error;
    bool framesBack = false;  // no frame held once the decoder is gone
};

// Decodes a system stream or video elementary stream in memory to its end.
Outcome Decode(const Bytes& data, uint32_t threads, bool fast) {
    Outcome out;
    CMemoryStream stream(data);
    CMpegVideoInput input;
    IByteSource* reader = input.Open(&stream);
    if (reader == nullptr)
        return out;
    kelvra_test::CRecordingDownstream downstream;
    {
        CMpeg1VideoDecoder decoder(reader, &downstream, fast ? DecodeMode::kFast : DecodeMode::kStandard,
                                   threads);
        try {
            bool more = decoder.DecodeStep();
            decoder.PictureSize(&downstream.cropWidth, &downstream.cropHeight);
            while (more)
                more = decoder.DecodeStep();
        } catch (const CError& e) {
            out.error = e.what();
        }
    }
    out.md5s = downstream.Md5s();
    out.framesBack = downstream.pool.DiscardFrames();
    return out;
}

std::string MjpegtoolsVcd() {
    // mpeg2enc writes a slice per macroblock row.
    return kelvra_test::MakeFixture(
        "threads-mjpegtools.m1v",
        "set -e; ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=352x240:rate=25 -t 3 "
        "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -f 0 -b 1500 -v 0 -o \"$OUT\"");
}

TEST(DecoderThreads, DeliverTheOneThreadPicturesOnDamagedManySliceStreams) {
    const Bytes whole = kelvra_test::ReadFileBytes(MjpegtoolsVcd());
    ASSERT_GT(whole.size(), 20000u);
    int damagedDiffers = 0;
    for (const bool fast : {false, true}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << (fast ? "fast" : "standard") << ", seed " << seed);
            // Bits flipped past the sequence header, and the copy cut short.
            Bytes damaged = whole;
            std::mt19937 random(seed);
            for (int i = 0; i < 30; ++i)
                damaged[200 + random() % (damaged.size() - 200)] ^=
                    static_cast<uint8_t>(1u << (random() % 8));
            damaged.resize(damaged.size() - random() % 5000);
            const Outcome one = Decode(damaged, 1, fast);
            ASSERT_GT(one.md5s.size(), 10u);
            EXPECT_TRUE(one.framesBack);
            if (one.md5s != Decode(whole, 1, fast).md5s)
                ++damagedDiffers;
            for (const uint32_t threads : {2u, 3u, 8u}) {
                const Outcome many = Decode(damaged, threads, fast);
                EXPECT_EQ(many.md5s, one.md5s) << threads << " threads";
                EXPECT_EQ(many.error, one.error) << threads << " threads";
                EXPECT_TRUE(many.framesBack) << threads << " threads";
            }
        }
    }
    EXPECT_GT(damagedDiffers, 6) << "the damage shows in the pictures";
}

// I pictures of 320 x 240, the one at `failing` a D picture, whose first
// macroblock raises a stream error in whichever thread decodes it.
Bytes PicturesWithAFailingOne(int count, int failing) {
    BitWriter w;
    WriteSequenceHeader(&w, {.width = 320, .height = 240});
    for (int i = 0; i < count; ++i) {
        WritePicture(&w, static_cast<uint32_t>(i % 1024), i == failing ? 4 : 1);
        WriteEmptySlice(&w, 1);
        WriteFlatIntraMacroblocks(&w, 300);
    }
    w.StartCode(0xB7);
    return WrapVideo(w.Take());
}

TEST(DecoderThreads, AStreamErrorInAWorkerStopsEveryWorkerWithTheFramesBack) {
    const Bytes stream = PicturesWithAFailingOne(40, 20);
    const Outcome one = Decode(stream, 1, false);
    EXPECT_EQ(one.error, "Not supported - D Frame");
    // The failing picture is shown as far as it was decoded (not at all: the
    // stand-in), after the 20 before it.
    EXPECT_EQ(one.md5s.size(), 21u);
    for (const uint32_t threads : {2u, 8u, 16u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const Outcome many = Decode(stream, threads, false);
        EXPECT_EQ(many.error, one.error);
        EXPECT_EQ(many.md5s, one.md5s);
        EXPECT_TRUE(many.framesBack);
    }
}

TEST(DecoderThreads, DestructionMidStreamJoinsEveryWorker) {
    const Bytes stream = PicturesWithAFailingOne(200, -1);
    for (const uint32_t threads : {2u, 8u}) {
        for (const int steps : {1, 2, 5, 30}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << steps << " steps");
            CMemoryStream source(stream);
            CMpegVideoInput input;
            IByteSource* reader = input.Open(&source);
            ASSERT_NE(reader, nullptr);
            kelvra_test::CRecordingDownstream downstream;
            {
                CMpeg1VideoDecoder decoder(reader, &downstream, DecodeMode::kStandard, threads);
                for (int i = 0; i < steps; ++i)
                    ASSERT_TRUE(decoder.DecodeStep());
            }
            // Every picture in flight was stopped and its frame given back.
            EXPECT_TRUE(downstream.pool.DiscardFrames());
            EXPECT_LT(downstream.delivered.size(), 200u);
        }
    }
}

}  // namespace
}  // namespace quon
