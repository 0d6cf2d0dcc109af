/*
 * Tests how CVideoDecodeThread chooses a frame source from an ordered list of attempts, runs its
 * steps, and reports the time taken and any error. Scripted cases control both sides: Attempt
 * builds entries that refuse, raise or accept, and FakeSource plays out a set number of steps,
 * moving a FakeClock if given one, so elapsed times are exact. Make wires these to the fixture's
 * stream, timekeeper and downstream, and Run also selects, starts and waits. A source has to be
 * selected before StartDecoding, which otherwise starts nothing. The closing tests put the real
 * sources on files made by ffmpeg or filled with generated bytes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/timekeeper.h"
#include "frames/video_frame.h"
#include "pipeline/decode_thread.h"
#include "stream/stream.h"
#include "support/fixtures.h"
#include "support/recording_downstream.h"

namespace {

using namespace std::chrono_literals;
using quon::CSourceAttempt;
using quon::CSourceContext;
using quon::CVideoDecodeThread;
using quon::IFrameSource;
using quon::SourceKind;

// Time stands still unless a test or a FakeSource moves it. The value is atomic so that one thread
// can advance it while another reads it.
class FakeClock : public quon::IReferenceClock {
public:
    int64_t GetTime() override { return now.load(); }
    std::atomic<int64_t> now{0};
};

// A source that runs `steps` steps, each moving the clock on by `stepTime`,
// and then ends, or raises at step `throwAt`.
struct FakeSource : IFrameSource {
    bool DecodeStep() override {
        // Counted before anything else, so `throwAt` is 1-based and its default of 0 matches no
        // step. The clock has already moved when the step raises.
        ++stepsRun;
        if (clock)
            clock->now += stepTime;
        if (stepsRun == throwAt)
            throw quon::CError("Improper or missing sequence end code.");
        if (stepDelay.count())
            std::this_thread::sleep_for(stepDelay);
        // The last step does its work and returns false in the same call: with `steps` at 62, the
        // 62nd call returns false and the clock has moved 62 times.
        return steps < 0 || stepsRun < steps;
    }
    bool GetPictureSize(uint32_t* width, uint32_t* height) override {
        *width = 352;
        *height = 240;
        return true;
    }
    bool GetFrameRate(quon::CFrameRate* rate) override {
        *rate = {25, 1};
        return true;
    }
    // Writes through `renderSeen`, which is null by default, so a test that calls this has to
    // point it at a bool first.
    void SetRenderFrames(bool render) override { *renderSeen = render; }
    bool GetDecodeMilliseconds(uint32_t* milliseconds) override {
        *milliseconds = decodeMs;
        return hasDecodeMs;
    }

    int steps = 1;  // -1: for ever
    int throwAt = 0;
    int stepsRun = 0;
    int64_t stepTime = 0;
    std::chrono::milliseconds stepDelay{0};
    FakeClock* clock = nullptr;
    bool hasDecodeMs = false;
    uint32_t decodeMs = 0;
    bool* renderSeen = nullptr;
};

// What a scripted attempt does: return null, throw a CError, or hand over a source.
enum Answer { kRefuse, kRaise, kAccept };

class DecodeThreadTest : public ::testing::Test {
protected:
    void SetUp() override { timekeeper.clock = &clock; }

    // An attempt that logs its kind and answers as told. An accepting attempt
    // returns `accepted` (or a one-step source).
    CSourceAttempt Attempt(SourceKind kind, Answer answer) {
        // The attempt captures the fixture and is logged before it answers, so `tried` also shows
        // attempts that refuse or raise. The file name it expects is the one that Make passes.
        return {kind, [this, kind, answer](const CSourceContext& context) -> std::unique_ptr<IFrameSource> {
                    tried.push_back(kind);
                    EXPECT_EQ(context.downstream, &downstream);
                    EXPECT_EQ(*context.fileName, "clip.mpg");
                    if (answer == kRaise)
                        throw quon::CError("This is not an MPEG stream.");
                    if (answer == kRefuse)
                        return nullptr;
                    // Moving the source out leaves `accepted` null, so a second accepting attempt
                    // in the same test gets a plain one-step source.
                    if (accepted)
                        return std::move(accepted);
                    return std::make_unique<FakeSource>();
                }};
    }

    std::unique_ptr<CVideoDecodeThread> Make(std::vector<CSourceAttempt> attempts) {
        return std::make_unique<CVideoDecodeThread>(&downstream, &stream, &timekeeper, "clip.mpg",
                                                    std::move(attempts));
    }

    // A selected thread over `source`, started and waited for.
    std::unique_ptr<CVideoDecodeThread> Run(std::unique_ptr<FakeSource> source) {
        accepted = std::move(source);
        auto thread = Make({Attempt(quon::kMpeg1Source, kAccept)});
        // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. The wait has
        // a limit, so a loop that does not end shows up as a failure instead of a hang.
        EXPECT_TRUE(thread->SelectSource());
        thread->StartDecoding();
        EXPECT_TRUE(thread->WaitUntilFinished(10000));
        return thread;
    }

    // The timekeeper and the threads built by Make hold plain pointers to these members, so a
    // thread has to be gone before the fixture is.
    FakeClock clock;
    quon::CTimekeeper timekeeper;
    kelvra_test::CRecordingDownstream downstream;
    quon::CMemoryStream stream{std::vector<uint8_t>(16, 0)};
    std::vector<SourceKind> tried;
    std::unique_ptr<FakeSource> accepted;
};

// One answer per source in the order in which they are offered, then the expected choice and the
// expected log of attempts.
struct OrderCase {
    const char* name;
    Answer mpeg1, theora, ffmpeg;
    SourceKind selected;
    std::vector<SourceKind> tried;
};

// Makes gtest print the case's name instead of the raw bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class SourceOrder : public DecodeThreadTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SourceOrder, FirstAcceptingSourceWinsAndLaterOnesAreNotTried) {
    const OrderCase& c = GetParam();
    auto thread = Make({Attempt(quon::kMpeg1Source, c.mpeg1), Attempt(quon::kTheoraSource, c.theora),
                        Attempt(quon::kFFmpegSource, c.ffmpeg)});
    EXPECT_EQ(thread->SelectSource(), c.selected != quon::kNoSource);
    EXPECT_EQ(thread->SelectedSource(), c.selected);
    EXPECT_EQ(tried, c.tried);
    // Selecting again keeps the choice and tries nothing.
    tried.clear();
    EXPECT_EQ(thread->SelectSource(), c.selected != quon::kNoSource);
    // When all have refused, a second call must fail again, but the test leaves open whether it
    // runs the attempts once more.
    if (c.selected != quon::kNoSource) {
        EXPECT_TRUE(tried.empty());
    }
}

using quon::kFFmpegSource;
using quon::kMpeg1Source;
using quon::kNoSource;
using quon::kTheoraSource;
// The first two cases stop the list early although later sources would accept. In raiseIsRefusal
// two attempts throw and the third is still reached, so an exception has to be caught inside
// SelectSource and count as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceOrder,
    ::testing::Values(
        OrderCase{"mpeg1First", kAccept, kAccept, kAccept, kMpeg1Source, {kMpeg1Source}},
        OrderCase{"theoraSecond", kRefuse, kAccept, kAccept, kTheoraSource, {kMpeg1Source, kTheoraSource}},
        OrderCase{"raiseIsRefusal",
                  kRaise,
                  kRaise,
                  kAccept,
                  kFFmpegSource,
                  {kMpeg1Source, kTheoraSource, kFFmpegSource}},
        OrderCase{"refusedByAll",
                  kRefuse,
                  kRaise,
                  kRefuse,
                  kNoSource,
                  {kMpeg1Source, kTheoraSource, kFFmpegSource}}),
    [](const auto& info) { return std::string(info.param.name); });

// All three would accept, so without the argument the MPEG-1 attempt would win; the log shows that
// the two ahead of the forced one are skipped, not tried and dropped.
TEST_F(DecodeThreadTest, ForcedSourceIsTheOnlyOneTried) {
    auto thread = Make(
        {Attempt(kMpeg1Source, kAccept), Attempt(kTheoraSource, kAccept), Attempt(kFFmpegSource, kAccept)});
    EXPECT_TRUE(thread->SelectSource(kFFmpegSource));
    EXPECT_EQ(tried, std::vector<SourceKind>{kFFmpegSource});
}

// The reason of the last attempt's refusal is kept for the message; a later
// refusal without one, or an acceptance, clears it.
TEST_F(DecodeThreadTest, KeepsTheReasonOfTheLastRefusal) {
    const struct {
        Answer mpeg1, ffmpeg;
        const char* refusal;
    } cases[] = {
        {kRefuse, kRaise, "This is not an MPEG stream."},
        {kRaise, kRefuse, ""},
        {kRaise, kAccept, ""},
    };
    for (const auto& c : cases) {
        auto thread = Make({Attempt(kMpeg1Source, c.mpeg1), Attempt(kFFmpegSource, c.ffmpeg)});
        EXPECT_EQ(thread->SelectSource(), c.ffmpeg == kAccept);
        EXPECT_EQ(thread->refusal, c.refusal);
    }
    // With a forced kind the FFmpeg attempt does not run. Its silent refusal would have cleared
    // the text, as in the second case above, so the surviving reason shows that it was left out.
    auto forced = Make({Attempt(kMpeg1Source, kRaise), Attempt(kFFmpegSource, kRefuse)});
    EXPECT_FALSE(forced->SelectSource(kMpeg1Source));
    EXPECT_EQ(forced->refusal, "This is not an MPEG stream.");
}

TEST_F(DecodeThreadTest, WithoutSourceNothingStartsAndNoSize) {
    auto thread = Make({Attempt(kMpeg1Source, kRefuse)});
    EXPECT_FALSE(thread->SelectSource());
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(thread->GetPictureSize(&width, &height));
    // Without a source no thread is created, and HasFinished stays false: it tells of a loop that
    // ran and ended, not merely of one that is not running.
    thread->StartDecoding();
    EXPECT_EQ(thread->handle, nullptr);
    EXPECT_FALSE(thread->HasFinished());
}

// The first attempt allocates three frames 368 wide and then refuses. The second configures one
// frame 320 wide, and the pool must end up with just that one, so what a refused attempt left
// behind must not block Configure or remain in the pool.
TEST_F(DecodeThreadTest, RefusingSourceThatFilledThePoolLeavesItConfigurable) {
    CSourceAttempt filler{kMpeg1Source, [](const CSourceContext& context) -> std::unique_ptr<IFrameSource> {
                              quon::CFramePool* pool = context.downstream->GetFramePool();
                              pool->Configure({3, 368, 240}, nullptr);
                              pool->AllocateFrames();
                              return nullptr;  // its first step found nothing to decode
                          }};
    CSourceAttempt second{kTheoraSource, [](const CSourceContext& context) -> std::unique_ptr<IFrameSource> {
                              quon::CFramePool* pool = context.downstream->GetFramePool();
                              pool->Configure({1, 320, 200}, nullptr);
                              pool->AllocateFrames();
                              return std::make_unique<FakeSource>();
                          }};
    auto thread = Make({filler, second});
    ASSERT_TRUE(thread->SelectSource());
    ASSERT_EQ(downstream.pool.frames.size(), 1u);
    EXPECT_EQ(downstream.pool.frames[0]->width, 320u);
}

TEST_F(DecodeThreadTest, EverySourceReadsTheFileFromItsStart) {
    std::vector<int64_t> positions;
    auto reader = [&](SourceKind kind) {
        return CSourceAttempt{kind, [&](const CSourceContext& context) -> std::unique_ptr<IFrameSource> {
                                  // The position is noted before the read. The stream holds 16
                                  // bytes and each attempt takes 8, so without a rewind between
                                  // attempts the list would read 0, 8, 16.
                                  positions.push_back(context.stream->Tell());
                                  uint8_t bytes[8];
                                  context.stream->Read(bytes, 8);
                                  return nullptr;
                              }};
    };
    auto thread = Make({reader(kMpeg1Source), reader(kTheoraSource), reader(kFFmpegSource)});
    EXPECT_FALSE(thread->SelectSource());
    EXPECT_EQ(positions, (std::vector<int64_t>{0, 0, 0}));
}

TEST_F(DecodeThreadTest, SetRenderFramesReachesTheSource) {
    // Starts as true, so that false at the end can only come from the call reaching the source. It
    // is declared before the thread, which keeps the pointer valid for as long as the source
    // lives.
    bool seen = true;
    accepted = std::make_unique<FakeSource>();
    accepted->renderSeen = &seen;
    auto thread = Make({Attempt(kTheoraSource, kAccept)});
    ASSERT_TRUE(thread->SelectSource());
    thread->SetRenderFrames(false);
    EXPECT_FALSE(seen);
}

// A time in milliseconds and the exact line expected for it.
struct TimingCase {
    uint32_t elapsedMs;
    const char* line;
};

// The cases sit on the edges: zero padding (47 becomes 0:00.047), the carry from 59999 to 60000,
// and the largest 32-bit value. Minutes do not roll over into hours: 4294967295 ms is 4294967 s
// and 295 ms, and 71582 * 60 = 4294920 leaves 47 s.
TEST(TimingLine, MinutesSecondsAndThreeDigitMilliseconds) {
    const TimingCase cases[] = {
        {62050, "kelvra : 1:02.050"},
        {3005, "kelvra : 0:03.005"},
        {47, "kelvra : 0:00.047"},
        {0, "kelvra : 0:00.000"},
        {59999, "kelvra : 0:59.999"},
        {60000, "kelvra : 1:00.000"},
        {4294967295u, "kelvra : 71582:47.295"},
    };
    for (const TimingCase& c : cases)
        EXPECT_EQ(quon::FormatTimingLine(c.elapsedMs), c.line) << c.elapsedMs;
    EXPECT_EQ(quon::FormatTimingLine(62050, 47), "kelvra : total 1:02.050, decode 0:00.047");
    // A run that was paused says so after the line, whatever its format.
    EXPECT_EQ(quon::PausedTimingNote(0), "");
    EXPECT_EQ(quon::PausedTimingNote(2045), " (paused 2.045 s, not counted)");
}

// The elapsed time is measured on the time base: 62 steps of 1.0008 s each.
TEST_F(DecodeThreadTest, TimingLineMeasuresTheLoopOnTheClock) {
    auto source = std::make_unique<FakeSource>();
    source->steps = 62;
    // The clock counts in 100 ns units, 10,000 to the millisecond: 62 * 10,008,065 = 620,500,030
    // units, or 62050.003 ms, which the line shows as 1:02.050.
    source->stepTime = 10'008'065;  // 62 x 1000.8065 ms = 62,050 ms
    source->clock = &clock;
    auto thread = Run(std::move(source));
    EXPECT_EQ(thread->GetTimingLine(), "kelvra : 1:02.050");
    EXPECT_FALSE(thread->GetStreamError(nullptr));
}

TEST_F(DecodeThreadTest, SourceWithDecodeTimeWritesTotalAndDecode) {
    auto source = std::make_unique<FakeSource>();
    source->steps = 1;
    source->stepTime = 30'050'000;  // 3,005 ms
    source->clock = &clock;
    // A source that reports its own decode time switches the line to the two-part form. The total
    // still comes from the clock, 30,050,000 / 10,000 = 3005 ms, while the decode part is the
    // source's 1234 ms as given.
    source->hasDecodeMs = true;
    source->decodeMs = 1234;
    auto thread = Run(std::move(source));
    EXPECT_EQ(thread->GetTimingLine(), "kelvra : total 0:03.005, decode 0:01.234");
}

TEST_F(DecodeThreadTest, StopDuringTheLoopStillWritesTheLine) {
    accepted = std::make_unique<FakeSource>();
    // An endless source, so that only StopAndWait can end the loop; the short delay keeps it from
    // spinning. It has no clock, so the measured time stays at zero however long the sleep below
    // takes.
    accepted->steps = -1;
    accepted->stepDelay = 1ms;
    // The source moves into the thread on selection, so this plain pointer is what is left to look
    // at it. It may be used only until ReleaseSources, and `stepsRun` is not atomic, so it is read
    // after StopAndWait.
    FakeSource* source = accepted.get();
    auto thread = Make({Attempt(kMpeg1Source, kAccept)});
    ASSERT_TRUE(thread->SelectSource());
    thread->StartDecoding();
    std::this_thread::sleep_for(30ms);
    thread->StopAndWait();
    EXPECT_TRUE(thread->HasFinished());
    EXPECT_GT(source->stepsRun, 0);
    EXPECT_EQ(thread->GetTimingLine().rfind("kelvra : 0:00.", 0), 0u) << thread->GetTimingLine();
    // Being stopped is not an error, so none may be recorded.
    EXPECT_FALSE(thread->GetStreamError(nullptr));
    thread->ReleaseSources();
    EXPECT_EQ(thread->SelectedSource(), kNoSource);
}

TEST_F(DecodeThreadTest, ErrorInTheLoopEndsItAndIsKept) {
    auto source = std::make_unique<FakeSource>();
    source->steps = 100;
    // The third of 100 steps raises. The exception has to be caught on the decode thread, as one
    // that left a thread's function would end the whole process.
    source->throwAt = 3;
    auto thread = Run(std::move(source));
    std::string message;
    ASSERT_TRUE(thread->GetStreamError(&message));
    EXPECT_EQ(message, "Improper or missing sequence end code.");
    // The timing line is written after an error as well; it shows zero because this source moves
    // no clock.
    EXPECT_EQ(thread->GetTimingLine(), "kelvra : 0:00.000");
}

// A system stream whose video does not begin with a sequence header: the
// demultiplexer takes it, the decoder's first step refuses it ("This is not an
// MPEG stream."), and the file goes on to the next sources (the last one
// here a recorder).
TEST(RealMpeg1Attempt, FirstStepThatFailsPassesTheFileOn) {
    const std::string good =
        kelvra_test::FfmpegFixture("select_seqless_source.mpg",
                                   "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.4 -c:v mpeg1video -f mpeg");
    std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(good);
    // Every sequence header becomes user data.
    int replaced = 0;
    // The bound is written as i + 4 <= size because size - 4 would wrap round for a file shorter
    // than 4 bytes.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3) {
            bytes[i + 3] = 0xB2;
            ++replaced;
        }
    }
    // With no header replaced the file would still be good MPEG-1, and the test would say nothing
    // about a refusal.
    ASSERT_GT(replaced, 0);
    quon::CMemoryStream stream(bytes);
    quon::CTimekeeper timekeeper;
    kelvra_test::CRecordingDownstream downstream;
    std::vector<CSourceAttempt> attempts = quon::DefaultSourceAttempts();
    ASSERT_EQ(attempts.size(), 3u);
    bool reached = false;
    // The first two attempts stay real, so the recorder is reached only if both of them turn the
    // file down.
    attempts[2] = {kFFmpegSource, [&](const CSourceContext&) -> std::unique_ptr<IFrameSource> {
                       reached = true;
                       return std::make_unique<FakeSource>();
                   }};
    CVideoDecodeThread thread(&downstream, &stream, &timekeeper, "clip.mpg", std::move(attempts));
    ASSERT_TRUE(thread.SelectSource());
    EXPECT_TRUE(reached);
    EXPECT_EQ(thread.SelectedSource(), kFFmpegSource);
    // The recorder allocates no frames, so any found here would have been left by a refused
    // attempt.
    EXPECT_TRUE(downstream.pool.frames.empty());
}

// The real sources, in order, on files made by ffmpeg.
struct RealCase {
    const char* name;
    const char* args;  // ffmpeg arguments; null: the bytes below
    SourceKind selected;
};

void PrintTo(const RealCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the thread with no list of attempts given, so it works with its own sources.
class RealSources : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealSources, EachFileFindsItsSource) {
    const RealCase& c = GetParam();
    std::string path;
    if (c.args != nullptr) {
        path = kelvra_test::FfmpegFixture(std::string("select_") + c.name, c.args);
    } else {
        path = kelvra_test::FixtureDir() + "/select_" + c.name;
        // "empty" gets no bytes at all, and any other name without arguments gets 64 KiB of noise.
        std::vector<uint8_t> bytes(std::string(c.name) == "empty" ? 0 : 65536);
        // A fixed seed makes the noise the same on every run, so a failure can be repeated. The
        // top byte of the state is used because the low bits of such a generator repeat after
        // short periods.
        uint32_t state = 12345;
        for (uint8_t& b : bytes)
            b = uint8_t((state = state * 1103515245u + 12345u) >> 24);
        kelvra_test::WriteFileBytes(path, bytes);
    }
    std::unique_ptr<quon::CStream> stream(quon::CreateFileStream(path.c_str()));
    ASSERT_NE(stream, nullptr);
    quon::CTimekeeper timekeeper;
    kelvra_test::CRecordingDownstream downstream;
    CVideoDecodeThread thread(&downstream, stream.get(), &timekeeper, path);
    EXPECT_EQ(thread.SelectSource(), c.selected != kNoSource);
    EXPECT_EQ(thread.SelectedSource(), c.selected);
    uint32_t width = 0, height = 0;
    // The size is asked for only when a source was found; both dimensions match the testsrc size
    // given in the ffmpeg arguments.
    if (c.selected != kNoSource) {
        ASSERT_TRUE(thread.GetPictureSize(&width, &height));
        EXPECT_EQ(width, 176u);
        EXPECT_EQ(height, 144u);
    }
}

// The files cover each of the three sources and two inputs that all of them must refuse. A new
// ffmpeg case has to be made at 176x144, the size that the test expects.
INSTANTIATE_TEST_SUITE_P(
    Files, RealSources,
    ::testing::Values(
        RealCase{"mpeg1.mpg", "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.4 -c:v mpeg1video -f mpeg",
                 kMpeg1Source},
        RealCase{"theora.ogg", "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.4 -c:v libtheora",
                 kTheoraSource},
        RealCase{"mpeg4.mp4", "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.4 -c:v mpeg4", kFFmpegSource},
        // A bare MPEG-1 video elementary stream is the MPEG-1 path's; MPEG-2 video,
        // which begins the same way, is not.
        RealCase{"bare.m1v", "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.4 -c:v mpeg1video -f mpeg1video",
                 kMpeg1Source},
        RealCase{"bare_mpeg2.m2v",
                 "-f lavfi -i testsrc=size=176x144:rate=25 -t 0.4 -c:v mpeg2video -f mpeg2video",
                 kFFmpegSource},
        RealCase{"empty", nullptr, kNoSource}, RealCase{"random", nullptr, kNoSource}),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in these names, so the extension is
        // cut off: "bare_mpeg2.m2v" becomes "bare_mpeg2". Without a dot, find returns npos and the
        // whole name stays. What comes before the dot has to be unique among the cases.
        std::string name = info.param.name;
        return name.substr(0, name.find('.'));
    });

}  // namespace
