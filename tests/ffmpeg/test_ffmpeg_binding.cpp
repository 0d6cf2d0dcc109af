// Run-time binding: the libraries are found by name, bound per source and
// released with it; a missing library or entry point refuses, saying which.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ffmpeg/ffmpeg_binding.h"
#include "ffmpeg/ffmpeg_source.h"
#include "ffmpeg_harness.h"
#include "support/fixtures.h"

namespace kelvra_test {
namespace {

using quon::CFFmpegSource;

// True while any of the FFmpeg libraries is mapped into the process.
bool AnyLibraryLoaded(const std::vector<std::string>& names) {
    bool loaded = false;
    for (const std::string& name : names) {
        if (void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            loaded = true;
            ::dlclose(handle);
        }
    }
    return loaded;
}

std::string Mp4Fixture() {
    return FfmpegFixture("ffsrc-mpeg4.mp4",
                         "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg4 -bf 2 -g 12");
}

class FFmpegBinding : public ::testing::Test {
protected:
    void TearDown() override { quon::SetFFmpegLibraryNamesForTesting({}); }
    const std::vector<std::string> builtIn = quon::FFmpegLibraryNames();
};

TEST_F(FFmpegBinding, NamesCarryTheMajorVersionsOfTheHeaders) {
    ASSERT_EQ(builtIn.size(), 4u);
    EXPECT_EQ(builtIn[quon::kAvutil], "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
    EXPECT_EQ(builtIn[quon::kSwscale], "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR));
    EXPECT_EQ(builtIn[quon::kAvcodec], "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
    EXPECT_EQ(builtIn[quon::kAvformat], "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
}

// Nothing in our own code links FFmpeg: the libraries are absent until a
// source binds them.
TEST_F(FFmpegBinding, NotLoadedUntilASourceBinds) {
    EXPECT_FALSE(AnyLibraryLoaded(builtIn));
    CRecordingDownstream downstream;
    std::string path = Mp4Fixture();
    CFFmpegSource source(&downstream, nullptr, &path);
    EXPECT_FALSE(AnyLibraryLoaded(builtIn));
    ASSERT_TRUE(source.BindLibrary());
    EXPECT_TRUE(AnyLibraryLoaded(builtIn));
}

// Unavailable libraries: the attempt fails, names the library and its
// Debian package, and leaves nothing loaded; with the names back, the same
// file plays.
TEST_F(FFmpegBinding, MissingLibraryOrEntryPointRefusesAndSaysWhich) {
    struct Case {
        const char* what;
        int library;
        const char* name;
    } const cases[] = {
        {"no libavformat", quon::kAvformat, "libkelvra-no-such-library.so.59"},
        {"no libswscale", quon::kSwscale, "libkelvra-no-such-library.so.6"},
        // A library that exists but exports none of libavformat's functions.
        {"libavformat without its entry points", quon::kAvformat, "libavutil.so.57"},
        {"libavcodec without its entry points", quon::kAvcodec, "libswscale.so.6"},
    };
    std::string path = Mp4Fixture();
    for (const Case& c : cases) {
        std::vector<std::string> names = builtIn;
        names[c.library] = c.name;
        quon::SetFFmpegLibraryNamesForTesting(names);
        EXPECT_EQ(quon::BindLibrary(), nullptr) << c.what;
        CRecordingDownstream downstream;
        {
            CFFmpegSource source(&downstream, nullptr, &path);
            EXPECT_FALSE(source.Open()) << c.what;
            EXPECT_FALSE(source.DecodeFrame()) << c.what;
            EXPECT_NE(source.refusal.find(c.name), std::string::npos) << c.what << ": " << source.refusal;
            EXPECT_NE(source.refusal.find(quon::FFmpegLibraryPackage(c.library)), std::string::npos)
                << c.what << ": " << source.refusal;
        }
        EXPECT_TRUE(downstream.pool.frames.empty()) << c.what;
        EXPECT_FALSE(AnyLibraryLoaded(builtIn)) << c.what;
    }
    quon::SetFFmpegLibraryNamesForTesting({});
    CRecordingDownstream downstream;
    CFFmpegSource source(&downstream, nullptr, &path);
    ASSERT_TRUE(source.Open());
    EXPECT_EQ(DecodeAll(source), FfprobeFrameCount(path));
}

TEST_F(FFmpegBinding, EveryEntryPointIsBound) {
    std::unique_ptr<quon::CFFmpegModule> module = quon::BindLibrary();
    ASSERT_NE(module, nullptr);
    // The table is nothing but function addresses; none may be left null.
    const auto* slots = reinterpret_cast<void* const*>(&module->entryPoints);
    size_t count = sizeof(quon::FFmpegEntryPoints) / sizeof(void*);
    for (size_t i = 0; i < count; ++i)
        EXPECT_NE(slots[i], nullptr) << "entry " << i;
}

// Files played one after the other: each binds the libraries afresh and
// releases them, with everything FFmpeg made closed first (the sanitizer
// build reports anything left behind).
TEST_F(FFmpegBinding, EachFileBindsAndReleasesTheLibraries) {
    std::vector<std::string> files = {
        Mp4Fixture(),
        FfmpegFixture("ffsrc-422.mkv",
                      "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v ffv1 -pix_fmt yuv422p"),
        Mp4Fixture(),
    };
    for (const std::string& path : files) {
        CRecordingDownstream downstream;
        {
            CFFmpegSource source(&downstream, nullptr, &path);
            ASSERT_TRUE(source.Open()) << path;
            EXPECT_TRUE(AnyLibraryLoaded(builtIn));
            EXPECT_EQ(DecodeAll(source), FfprobeFrameCount(path)) << path;
        }
        EXPECT_FALSE(AnyLibraryLoaded(builtIn)) << "still loaded after " << path;
    }
}

// FFmpeg stays optional: no program of ours names its libraries as a link
// dependency, so each starts and plays everything else without them.
TEST(FFmpegLinking, NoProgramLinksFFmpeg) {
    std::vector<std::string> programs = {"/proc/self/exe"};
#ifdef KELVRA_BENCH_PROGRAM
    programs.push_back(KELVRA_BENCH_PROGRAM);
#endif
    if (::access(KELVRA_BUILD_DIR "/kelvra", X_OK) == 0)
        programs.push_back(KELVRA_BUILD_DIR "/kelvra");
    for (const std::string& program : programs) {
        CommandResult needed = RunCommand("readelf -d '" + program + "' | grep NEEDED");
        ASSERT_EQ(needed.exitCode, 0) << program;
        EXPECT_NE(needed.output.find("libc.so"), std::string::npos) << program;
        for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale", "libswresample"})
            EXPECT_EQ(needed.output.find(library), std::string::npos) << program << " links " << library;
    }
}

}  // namespace
}  // namespace kelvra_test
