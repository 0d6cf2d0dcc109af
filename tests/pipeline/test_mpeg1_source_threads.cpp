// The MPEG-1 source with several pictures in flight: a seek stops them all
// and starts afresh at a picture of the index, delivering what one thread
// delivers, and every frame is back in the pool once the source goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/frame_source.h"
#include "pipeline/mpeg1_frame_source.h"
#include "stream/stream.h"
#include "support/fixtures.h"
#include "support/recording_downstream.h"

namespace {

// What a run delivers: each seek's pictures (the target first), then those
// of the steps after it.
struct SeekRun {
    std::vector<std::vector<std::string>> afterSeek;
    std::vector<std::string> linear;
    bool framesBack = false;
};

// Decodes 20 steps, then seeks to each target and decodes 6 steps after it.
SeekRun Decode(const std::string& path, uint32_t threads, const std::vector<int64_t>& targets) {
    SeekRun run;
    kelvra_test::CRecordingDownstream downstream;
    {
        std::unique_ptr<quon::CStream> stream(quon::CreateFileStream(path.c_str()));
        EXPECT_NE(stream, nullptr);
        if (stream == nullptr)
            return run;
        quon::CSourceContext context{&downstream, stream.get(), nullptr};
        context.threads = threads;
        std::unique_ptr<quon::IFrameSource> source = quon::OpenMpeg1Source(context);
        EXPECT_NE(source, nullptr);
        if (source == nullptr)
            return run;
        for (int i = 0; i < 20 && source->DecodeStep(); ++i) {
        }
        run.linear = downstream.Md5s();
        for (const int64_t target : targets) {
            downstream.delivered.clear();
            quon::CSeekTarget seek;
            seek.byPicture = true;
            seek.picture = target;
            quon::CSeekResult result;
            EXPECT_TRUE(source->Seek(seek, &result)) << target;
            EXPECT_EQ(result.picture, target);
            for (int i = 0; i < 6 && source->DecodeStep(); ++i) {
            }
            run.afterSeek.push_back(downstream.Md5s());
        }
    }
    run.framesBack = downstream.pool.DiscardFrames();
    return run;
}

TEST(Mpeg1SourceThreads, SeeksDeliverTheOneThreadPicturesWithEveryFrameBack) {
    // Open groups of 12 with two B pictures: targets on I, P and leading B pictures.
    const std::string path = kelvra_test::FfmpegFixture(
        "threads-seek.mpg",
        "-f lavfi -i testsrc2=size=320x240:rate=25 -t 6 -c:v mpeg1video -q:v 5 -g 12 "
        "-bf 2 -f mpeg");
    const std::vector<int64_t> targets = {100, 13, 24, 149, 0, 61, 62, 11};
    const SeekRun one = Decode(path, 1, targets);
    ASSERT_EQ(one.afterSeek.size(), targets.size());
    EXPECT_TRUE(one.framesBack);
    for (size_t k = 0; k < targets.size(); ++k)
        ASSERT_FALSE(one.afterSeek[k].empty()) << targets[k];
    // The target is the picture a decode from the start gives it.
    EXPECT_EQ(one.afterSeek[4].front(), one.linear.front());
    for (const uint32_t threads : {2u, 4u, 8u, 16u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const SeekRun many = Decode(path, threads, targets);
        EXPECT_EQ(many.linear, std::vector<std::string>(
                                   one.linear.begin(),
                                   one.linear.begin() + std::min(one.linear.size(), many.linear.size())));
        ASSERT_EQ(many.afterSeek.size(), targets.size());
        for (size_t k = 0; k < targets.size(); ++k) {
            // Steps deliver pictures at other moments with threads: the same
            // pictures, in the same order, as far as both runs went.
            const std::vector<std::string>& a = one.afterSeek[k];
            const std::vector<std::string>& b = many.afterSeek[k];
            ASSERT_FALSE(b.empty()) << targets[k];
            const size_t n = std::min(a.size(), b.size());
            EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + n),
                      std::vector<std::string>(b.begin(), b.begin() + n))
                << "after the seek to " << targets[k];
        }
        EXPECT_TRUE(many.framesBack) << "every frame back in the pool";
    }
}

}  // namespace
