/*
 * Gives the window tests a shared Qt application, a wait that keeps its events flowing, video
 * fixtures and reference pictures to measure the window's output against. A comparison starts with
 * AllPicturesBgrx, which has the bench program decode a fixture and converts each picture to BGRX;
 * ScaleBgrx can bring one to another size, and RgbPsnr gives its distance from what was shown in
 * dB. The width and height in a Fixture are the coded size and drive the parsing of the decoded
 * stream, so they must match the ffmpeg arguments beside them. A failed decode yields an empty
 * result, which RgbPsnr reports as -1.
 */
#include "app/window/window_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "support/fixtures.h"

namespace kelvra_window_test {

namespace {

// The window tests share one application; it must exist before any widget
// and go before static destruction.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    // Both environment variables are set before the application is constructed, because Qt chooses
    // its platform plugin at that point.
    void SetUp() override {
        // Tests never draw on the user's screen; the end-to-end test starts its own X server.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The recent files that the window keeps go here, not to the user's
        // settings; the programs the tests start inherit it.
        configDir = kelvra_test::FixtureDir() + "/window-config-" + std::to_string(::getpid());
        ::setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // and writable rather than locals of this call.
        static int argc = 1;
        static char name[] = "test_window";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        // A test closes windows; the program's end is tested explicitly.
        application->setQuitOnLastWindowClosed(false);
    }
    // The directory name holds this process's id, so removing it leaves those of test runs in
    // parallel alone.
    void TearDown() override {
        delete application;
        application = nullptr;
        kelvra_test::RunCommand("rm -rf " + kelvra_test::ShellQuote(configDir));
    }

private:
    QApplication* application = nullptr;
    std::string configDir;
};

// The initialiser does the work: it registers the environment before main runs. GoogleTest then
// owns the object and deletes it, so nothing may delete it through this pointer.
[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

// Waits on the thread that runs Qt's events, since a plain sleep would keep widgets and queued
// signals from ever making `done` true. `done` is called repeatedly and so must bear repetition.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // At the time-out the condition gets one last look, so a change during the final round
        // still counts.
        if (timer.elapsed() > timeoutMs)
            return done();
        // processEvents returns at once when nothing is pending; the short sleep after it keeps
        // the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// The hue turns fast, so that every picture differs clearly from the last one
// (adjacent pictures are about 21 dB apart).
Fixture MpegFixture() {
    // 0.6 s at 25 pictures a second makes 15 pictures, and the hue turns 360 * 0.04 = 14.4 degrees
    // between neighbours. With B pictures, the coded order differs from the display order.
    return {kelvra_test::FfmpegFixture("window-mpeg1-352x240-hue.mpg",
                                       "-f lavfi -i 'testsrc=size=352x240:rate=25:duration=0.6,hue=H=2*PI*t' "
                                       "-c:v mpeg1video -q:v 3 -g 6 -bf 2 -f mpeg"),
            352, 240};
}

Fixture TheoraFixture() {
    return {kelvra_test::FfmpegFixture("window-theora-176x144-hue.ogv",
                                       "-f lavfi -i 'testsrc=size=176x144:rate=25:duration=0.6,hue=H=2*PI*t' "
                                       "-c:v libtheora -q:v 7 -f ogg"),
            176, 144};
}

// Both sides are odd, so the 4:2:0 chroma planes round up to 161x121; code that halves by
// truncation would misplace them.
Fixture FfmpegOddFixture() {
    return {kelvra_test::FfmpegFixture("window-ffv1-321x241-hue.mkv",
                                       "-f lavfi -i 'testsrc=size=321x241:rate=25:duration=0.6,hue=H=2*PI*t' "
                                       "-c:v ffv1 -pix_fmt yuv420p -f matroska"),
            321, 241};
}

// Copies the MPEG-1 fixture with its fourth picture, in coded order, relabelled as type 4 (a D
// picture). Returns an empty string when fewer than five pictures are found. The shared fixture
// itself stays unchanged.
std::string DPictureFixture(const std::string& tag) {
    std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(MpegFixture().path);
    std::vector<size_t> pictures;
    // Looks for the picture start code 00 00 01 00. The bound of six bytes also keeps the header
    // byte at offset 5, changed below, inside the buffer.
    for (size_t i = 0; i + 6 <= bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0)
            pictures.push_back(i);
    if (pictures.size() <= 4)
        return {};
    // After the start code come 10 bits of temporal reference and then 3 bits of type, which puts
    // the type in bits 5 to 3 of this byte. A P picture's 0x57 becomes 0x47 when masked, then
    // 0x67.
    bytes[pictures[3] + 5] = uint8_t((bytes[pictures[3] + 5] & ~0x38) | (4 << 3));  // picture_coding_type 4
    const std::string path =
        kelvra_test::FixtureDir() + "/" + tag + "-" + std::to_string(::getpid()) + ".mpg";
    kelvra_test::WriteFileBytes(path, bytes);
    return path;
}

// "%.0s" consumes one argument and prints nothing, so the shell's printf repeats the line for each
// of the 200 numbers.
std::string NotVideoFixture() {
    return kelvra_test::MakeFixture("window-not-video.dat",
                                    "printf 'this is not a video file\\n%.0s' $(seq 1 200) > \"$OUT\"");
}

Fixture LargeFixture() {
    return {kelvra_test::FfmpegFixture("window-mpeg1-1920x1080-texture.mpg",
                                       "-f lavfi -i 'testsrc2=size=1920x1080:rate=25:duration=1.2' "
                                       "-c:v mpeg1video -q:v 3 -g 12 -bf 2 -f mpeg"),
            1920, 1080};
}

// The samples are not square: 720x576 shown at 16:9 is 1024x576. The Fixture still holds the coded
// 720.
Fixture WideSampleFixture() {
    return {kelvra_test::FfmpegFixture("window-mpeg1-720x576-16x9.mpg",
                                       "-f lavfi -i 'testsrc2=size=720x576:rate=25:duration=1' "
                                       "-c:v mpeg1video -q:v 3 -aspect 16:9 -f mpeg"),
            720, 576};
}

// Here 16:9 gives a width that is no whole number, 480 * 16 / 9 = 853.33, so the shown size has to
// be rounded.
Fixture DvdWideFixture() {
    return {kelvra_test::FfmpegFixture("window-mpeg2-720x480-16x9.vob",
                                       "-f lavfi -i 'testsrc2=size=720x480:rate=30000/1001:duration=1' "
                                       "-c:v mpeg2video -q:v 3 -aspect 16:9 -f vob"),
            720, 480};
}

Fixture LongFixture() {
    return {kelvra_test::FfmpegFixture("window-mpeg1-352x240-8s.mpg",
                                       "-f lavfi -i 'testsrc2=size=352x240:rate=25:duration=8' "
                                       "-c:v mpeg1video -q:v 3 -g 12 -bf 2 -f mpeg"),
            352, 240};
}

// 3 s are 75 pictures, and a group of 75 without B pictures lets each one build on the one before,
// so a small decoding error adds up towards the end.
Fixture DriftFixture() {
    return {kelvra_test::FfmpegFixture("window-mpeg1-352x240-drift.mpg",
                                       "-f lavfi -i 'mandelbrot=size=352x240:rate=25' -t 3 "
                                       "-c:v mpeg1video -q:v 4 -g 75 -bf 0 -f mpeg"),
            352, 240};
}

namespace {

// Limits first and rounds second, so the cast never sees a value outside 0 to 255.
uint8_t Clamp(double value) {
    return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, value))));
}

// Plain BT.601 studio-range conversion in double precision, each chroma
// sample covering 2 x 2 pixels: the reference for the window's converter.
std::vector<uint8_t> Yuv420ToBgrx(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width,
                                  int height) {
    // Rounds up for odd widths: 321 pixels need 161 chroma samples a row.
    const int chromaWidth = (width + 1) / 2;
    std::vector<uint8_t> bgrx(size_t(width) * height * 4);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const size_t c = size_t(row / 2) * chromaWidth + x / 2;
            // Maps studio range to full range: 16 gives 0, and 235 gives 1.164 * 219 = 254.9,
            // which rounds to 255.
            const double l = 1.164 * (y[size_t(row) * width + x] - 16.0);
            const double u = cb[c] - 128.0;
            const double v = cr[c] - 128.0;
            uint8_t* out = &bgrx[(size_t(row) * width + x) * 4];
            out[0] = Clamp(l + 2.018 * u);
            out[1] = Clamp(l - 0.391 * u - 0.813 * v);
            out[2] = Clamp(l + 1.596 * v);
            out[3] = 0xFF;
        }
    return bgrx;
}

}  // namespace

// Returns every picture of the fixture as the bench program decodes it, read from its standard
// output as YUV4MPEG2. The result is empty if the run fails, the header names another size, a
// picture is cut short or the bench program is not part of the build; a partial list is never
// returned.
std::vector<std::vector<uint8_t>> AllPicturesBgrx(const Fixture& fixture, const std::string& benchArgs) {
#ifdef KELVRA_BENCH_PROGRAM
    const kelvra_test::CommandResult run =
        kelvra_test::RunCommand(ShellQuote(KELVRA_BENCH_PROGRAM) + " " + benchArgs + " --y4m=- " +
                                ShellQuote(fixture.path) + " 2>/dev/null");
    const std::string& y4m = run.output;
    // The space at the end matters: without it, a height of 240 would also match 2400.
    const std::string header =
        "YUV4MPEG2 W" + std::to_string(fixture.width) + " H" + std::to_string(fixture.height) + " ";
    const size_t width = fixture.width, height = fixture.height;
    const size_t chroma = ((width + 1) / 2) * ((height + 1) / 2);
    // For 352x240 this is 84480 + 2 * 21120 = 126720 bytes.
    const size_t frameSize = width * height + 2 * chroma;
    if (run.exitCode != 0 || y4m.compare(0, header.size(), header) != 0)
        return {};
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = y4m.find("FRAME"); at != std::string::npos; at = y4m.find("FRAME", at)) {
        // If no line end follows, npos + 1 wraps to 0, which the next check catches.
        const size_t pixels = y4m.find('\n', at) + 1;
        if (pixels == 0 || y4m.size() - pixels < frameSize)
            return {};
        const uint8_t* y = reinterpret_cast<const uint8_t*>(y4m.data() + pixels);
        pictures.push_back(
            Yuv420ToBgrx(y, y + width * height, y + width * height + chroma, fixture.width, fixture.height));
        // The search resumes behind the pixels, because picture data may itself contain the
        // letters FRAME.
        at = pixels + frameSize;
    }
    return pictures;
#else
    (void)fixture;
    (void)benchArgs;
    return {};
#endif
}

std::vector<uint8_t> LastPictureBgrx(const Fixture& fixture, const std::string& benchArgs) {
    std::vector<std::vector<uint8_t>> pictures = AllPicturesBgrx(fixture, benchArgs);
    return pictures.empty() ? std::vector<uint8_t>() : std::move(pictures.back());
}

namespace {

// Weights of the source samples that output sample `i` of `to` covers, when
// `from` samples are spread over the same length.
struct CSpan {
    int first;
    std::vector<double> weights;
};

// Each span's weights sum to 1, so brightness is kept. From 3 samples to 2 the step is 1.5: output
// 0 takes 2/3 of sample 0 and 1/3 of sample 1, output 1 takes 1/3 of sample 1 and 2/3 of sample 2.
// When enlarging, a span may lie within one sample, which then weighs 1.
std::vector<CSpan> AreaSpans(int from, int to) {
    std::vector<CSpan> spans(static_cast<size_t>(to));
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
        const double begin = i * step, end = (i + 1) * step;
        CSpan& span = spans[size_t(i)];
        span.first = int(std::floor(begin));
        // The test against `from` stops a last `end` that rounding has pushed just past the input
        // from adding a sample that does not exist.
        for (int s = span.first; s < from && s < end; ++s)
            span.weights.push_back((std::min(end, s + 1.0) - std::max(begin, double(s))) / step);
    }
    return spans;
}

}  // namespace

// Scales by area in two passes, across and then down. `bgrx` must hold width * height * 4 bytes,
// so check for an empty reference before calling.
std::vector<uint8_t> ScaleBgrx(const std::vector<uint8_t>& bgrx, int width, int height, int toWidth,
                               int toHeight) {
    const std::vector<CSpan> columns = AreaSpans(width, toWidth), rows = AreaSpans(height, toHeight);
    std::vector<double> across(size_t(toWidth) * height * 4);  // scaled across, not yet down
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < toWidth; ++x)
            for (size_t k = 0; k < columns[size_t(x)].weights.size(); ++k)
                for (int c = 0; c < 4; ++c)
                    across[(size_t(y) * toWidth + x) * 4 + c] +=
                        columns[size_t(x)].weights[k] *
                        bgrx[(size_t(y) * width + columns[size_t(x)].first + k) * 4 + c];
    std::vector<uint8_t> scaled(size_t(toWidth) * toHeight * 4);
    for (int y = 0; y < toHeight; ++y)
        for (int x = 0; x < toWidth; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (size_t k = 0; k < rows[size_t(y)].weights.size(); ++k)
                    sum += rows[size_t(y)].weights[k] *
                           across[((rows[size_t(y)].first + k) * toWidth + x) * 4 + c];
                // The values stay in double precision until here, so each result is rounded once.
                scaled[(size_t(y) * toWidth + x) * 4 + c] = Clamp(sum);
            }
    return scaled;
}

// `pitch` is the distance in bytes between rows of `picture` and may exceed width * 4; the
// reference has no row padding. A reference of the wrong size gives -1, which fails a test for a
// minimum quality.
double RgbPsnr(const uint8_t* picture, size_t pitch, const std::vector<uint8_t>& bgrx, int width,
               int height) {
    if (bgrx.size() != size_t(width) * height * 4)
        return -1;
    double sum = 0;
    for (int row = 0; row < height; ++row) {
        const uint8_t* got = picture + pitch * row;
        const uint8_t* want = bgrx.data() + size_t(width) * 4 * row;
        for (int x = 0; x < width * 4; ++x) {
            if (x % 4 == 3)
                continue;  // alpha or padding
            const double d = double(got[x]) - want[x];
            sum += d * d;
        }
    }
    // Identical pictures would divide by zero below.
    if (sum == 0)
        return INFINITY;
    // The mean is over three colours a pixel, as the fourth byte was skipped. If every colour is
    // off by 1, the result is about 48.1 dB; off by 2, about 42.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / (double(width) * height * 3)));
}

double RgbPsnr(const QImage& picture, const std::vector<uint8_t>& bgrx, int width, int height) {
    if (picture.width() != width || picture.height() != height)
        return -1;
    // On a little-endian machine, RGB32 lies in memory as B, G, R and a filler byte, the order of
    // the reference.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    return RgbPsnr(rgb.constBits(), size_t(rgb.bytesPerLine()), bgrx, width, height);
}

}  // namespace kelvra_window_test
