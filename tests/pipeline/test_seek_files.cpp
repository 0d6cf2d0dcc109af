// Seeks in MPEG-1 files that change under the source, and in one whose time
// stamps jump: the picture reached is the one a decode from the
// start of the file as it is gives, with its number, or the seek ends with
// a message; never a crash, a hang or a picture from another place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pipeline/frame_source.h"
#include "pipeline/mpeg1_frame_source.h"
#include "stream/stream.h"
#include "support/fixtures.h"
#include "support/recording_downstream.h"

namespace {

// 150 pictures in open GOPs of 12 with two B pictures.
std::string Clip(const char* format) {
    return kelvra_test::FfmpegFixture(std::string("seek-files.") + format,
                                      "-f lavfi -i testsrc2=size=176x144:rate=25 -t 6 -c:v mpeg1video -q:v 5 "
                                      "-g 12 -bf 2 -f " +
                                          std::string(std::string(format) == "mpg" ? "mpeg" : "mpeg1video"));
}

// An MPEG-1 source on a file, its pictures recorded.
struct Opened {
    explicit Opened(const std::string& path) : name(path), stream(quon::CreateFileStream(path.c_str())) {
        if (stream == nullptr)
            return;
        quon::CSourceContext context{&sink, stream.get(), &name};
        source = quon::OpenMpeg1Source(context);
    }
    // Every picture from here to the end (or a stream error).
    void DecodeToEnd() {
        try {
            while (source->DecodeStep()) {
            }
        } catch (const quon::CError&) {
        }
    }

    std::string name;
    kelvra_test::CRecordingDownstream sink;
    std::unique_ptr<quon::CStream> stream;
    std::unique_ptr<quon::IFrameSource> source;
};

std::vector<std::string> LinearMd5s(const std::string& path) {
    Opened opened(path);
    EXPECT_NE(opened.source, nullptr) << path;
    if (opened.source == nullptr)
        return {};
    opened.DecodeToEnd();
    return opened.sink.Md5s();
}

// A seek to picture `picture`: its result, and the picture delivered
// first, or an error's message.
struct Reached {
    bool ok = false;
    quon::CSeekResult result;
    std::string md5;
    std::string error;
};

Reached SeekTo(Opened* opened, int64_t picture) {
    Reached reached;
    opened->sink.delivered.clear();
    quon::CSeekTarget target;
    target.byPicture = true;
    target.picture = picture;
    try {
        reached.ok = opened->source->Seek(target, &reached.result);
    } catch (const quon::CError& error) {
        reached.error = error.what();
    }
    if (!opened->sink.delivered.empty())
        reached.md5 = opened->sink.delivered.front().Md5();
    return reached;
}

// A file of this process's own in the fixture folder, holding the first
// `bytes` of `from` (all of it when negative).
std::string Copy(const std::string& from, const std::string& name, long bytes = -1) {
    const std::string to = kelvra_test::FixtureDir() + "/" + std::to_string(getpid()) + "-" + name;
    std::vector<uint8_t> all = kelvra_test::ReadFileBytes(from);
    if (bytes >= 0 && size_t(bytes) < all.size())
        all.resize(size_t(bytes));
    kelvra_test::WriteFileBytes(to, all);
    return to;
}

// Removes a file at the end of its scope, so that no changed copy stays
// among the fixtures (bench/seek-check runs over them).
struct Removed {
    explicit Removed(std::string path) : path(std::move(path)) {}
    ~Removed() { std::remove(path.c_str()); }
    std::string path;
};

// Appends the bytes of `from` past the first `skip` to `to`.
void AppendRest(const std::string& from, long skip, const std::string& to) {
    const std::vector<uint8_t> all = kelvra_test::ReadFileBytes(from);
    std::FILE* out = std::fopen(to.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(all.data() + skip, 1, all.size() - size_t(skip), out), all.size() - size_t(skip));
    ASSERT_EQ(std::fclose(out), 0);
}

long SizeOf(const std::string& path) {
    std::unique_ptr<quon::CStream> stream(quon::CreateFileStream(path.c_str()));
    return stream != nullptr ? long(stream->GetSize()) : -1;
}

TEST(SeekFiles, AFileThatShrinksGivesTheLastPictureLeftOrAMessage) {
    for (const char* format : {"mpg", "m1v"}) {
        SCOPED_TRACE(format);
        const std::string original = Clip(format);
        const std::vector<std::string> linear = LinearMd5s(original);
        ASSERT_EQ(linear.size(), 150u);
        const std::string path = Copy(original, std::string("seek-shrinks.") + format);
        const Removed removed(path);
        Opened opened(path);
        ASSERT_NE(opened.source, nullptr);
        // The index has read it all before the file loses its second half.
        const Reached last = SeekTo(&opened, 149);
        ASSERT_TRUE(last.ok) << last.error;
        EXPECT_EQ(last.md5, linear[149]);
        ASSERT_EQ(truncate(path.c_str(), SizeOf(path) / 2), 0);
        for (const int64_t picture : {140, 60, 10}) {
            const Reached reached = SeekTo(&opened, picture);
            if (!reached.ok) {
                EXPECT_FALSE(reached.error.empty()) << picture << ": neither a picture nor a message";
                continue;
            }
            ASSERT_GE(reached.result.picture, 0) << picture;
            ASSERT_LT(reached.result.picture, 150) << picture;
            EXPECT_LE(reached.result.picture, picture);
            EXPECT_EQ(reached.result.clamped, reached.result.picture != picture) << picture;
            EXPECT_EQ(reached.md5, linear[size_t(reached.result.picture)]) << picture;
        }
    }
}

TEST(SeekFiles, AFileThatGrowsGivesThePicturesOfItsOwnPlace) {
    for (const char* format : {"mpg", "m1v"}) {
        SCOPED_TRACE(format);
        const std::string original = Clip(format);
        const std::vector<std::string> linear = LinearMd5s(original);
        ASSERT_EQ(linear.size(), 150u);
        const long size = SizeOf(original);
        const std::string path = Copy(original, std::string("seek-grows.") + format, size / 2);
        const Removed removed(path);
        Opened opened(path);
        ASSERT_NE(opened.source, nullptr);
        // The index reads the half to its end; then the rest arrives.
        const Reached before = SeekTo(&opened, 1000);
        ASSERT_TRUE(before.ok || !before.error.empty());
        AppendRest(original, size / 2, path);
        for (const int64_t picture : {140, 70, 20}) {
            const Reached reached = SeekTo(&opened, picture);
            ASSERT_TRUE(reached.ok) << picture << ": " << reached.error;
            ASSERT_GE(reached.result.picture, 0);
            ASSERT_LT(reached.result.picture, 150);
            EXPECT_EQ(reached.md5, linear[size_t(reached.result.picture)]) << picture;
        }
        // The decode goes on from the last target to the file's new end.
        opened.DecodeToEnd();
        EXPECT_EQ(opened.sink.delivered.size(), 130u);
    }
}

// The source's duration once it has settled on `expected` (the index reads
// again in the background), or what it says after a long wait.
int64_t DurationOnceItIs(quon::IFrameSource* source, int64_t expected) {
    int64_t duration = -1;
    for (int i = 0; i < 3000; ++i) {
        if (source->GetDuration(&duration) && duration == expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return duration;
}

TEST(SeekFiles, AGrownFileIsFollowedBySeeksAndItsDuration) {
    // The index had read the first half to its end; the rest arrives. A seek
    // past the old end, or playing past it, reads the file again: the target
    // is reached (before, the half's last picture) and the duration follows
    // (before, the half's stayed).
    constexpr int64_t kWhole = 6 * 10'000'000;
    for (const char* format : {"mpg", "m1v"}) {
        for (const bool byPlaying : {false, true}) {
            SCOPED_TRACE(std::string(format) + (byPlaying ? " playing" : " seeking"));
            const std::string original = Clip(format);
            const std::vector<std::string> linear = LinearMd5s(original);
            ASSERT_EQ(linear.size(), 150u);
            const long size = SizeOf(original);
            const std::string path = Copy(original, std::string("seek-grown.") + format, size / 2);
            const Removed removed(path);
            Opened opened(path);
            ASSERT_NE(opened.source, nullptr);
            const Reached half = SeekTo(&opened, 1000);
            ASSERT_TRUE(half.ok) << half.error;
            ASSERT_TRUE(half.result.clamped);
            const int64_t last = half.result.picture;
            int64_t duration = 0;
            ASSERT_TRUE(opened.source->GetDuration(&duration));
            EXPECT_EQ(duration, (last + 1) * 400'000);
            if (byPlaying) {
                // From well before the old end, so that the decode reads on
                // into what was appended.
                ASSERT_TRUE(SeekTo(&opened, last - 30).ok);
                AppendRest(original, size / 2, path);
                opened.DecodeToEnd();
                ASSERT_FALSE(opened.sink.delivered.empty());
                EXPECT_EQ(opened.sink.delivered.back().Md5(), linear.back());
            } else {
                AppendRest(original, size / 2, path);
                const Reached reached = SeekTo(&opened, 140);
                ASSERT_TRUE(reached.ok) << reached.error;
                EXPECT_EQ(reached.result.picture, 140);
                EXPECT_FALSE(reached.result.clamped);
                EXPECT_EQ(reached.md5, linear[140]);
            }
            EXPECT_EQ(DurationOnceItIs(opened.source.get(), kWhole), kWhole);
            const Reached end = SeekTo(&opened, 1000);
            ASSERT_TRUE(end.ok) << end.error;
            EXPECT_EQ(end.result.picture, 149);
            EXPECT_EQ(end.md5, linear[149]);
        }
    }
}

TEST(SeekFiles, TimeStampsThatJumpLeaveThePicturesNumberedAsShown) {
    // The stamps jump 100 s on after picture 50 (the ends tell a duration of
    // 106 s); the pictures are numbered at the picture rate as shown.
    // Named as a scratch file, which the comparison of the fixtures with
    // ffmpeg leaves out: ffmpeg's framemd5 drops pictures at the jump.
    const std::string path = kelvra_test::FfmpegFixture(
        "tmp-seek-stamps-jump.mpg",
        "-f lavfi -t 6 -i testsrc2=size=176x144:rate=25 -c:v mpeg1video -q:v 5 -g 12 -bf 2 "
        "-vf \"setpts=PTS+100/TB*gte(N\\,50)\" -vsync passthrough -f mpeg");
    const std::vector<std::string> linear = LinearMd5s(path);
    ASSERT_EQ(linear.size(), 150u);
    Opened opened(path);
    ASSERT_NE(opened.source, nullptr);
    int64_t duration = 0;
    for (const int64_t picture : {149, 0, 120, 75, 49, 50, 101}) {
        const Reached reached = SeekTo(&opened, picture);
        ASSERT_TRUE(reached.ok) << picture << ": " << reached.error;
        EXPECT_EQ(reached.result.picture, picture);
        EXPECT_EQ(reached.md5, linear[size_t(picture)]) << picture;
    }
    // Once the index has read the whole file its count replaces the
    // estimate from the ends, whatever the stamps said.
    ASSERT_TRUE(opened.source->GetDuration(&duration));
    EXPECT_EQ(duration, 6 * 10'000'000);
}

}  // namespace
