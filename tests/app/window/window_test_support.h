// Helpers of the window's tests: one QApplication on Qt's offscreen platform
// for the whole test program, waiting while Qt runs, the media the tests
// drop, and reference pictures decoded by kelvra-bench.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace kelvra_window_test {

// Processes Qt events until `done` holds or `timeoutMs` passed; the result of `done`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

struct Fixture {
    std::string path;
    int width;  // picture size
    int height;
};

// MPEG-1 system stream, 352 x 240, 15 pictures with I, P and B pictures.
Fixture MpegFixture();
// Ogg Theora, 176 x 144.
Fixture TheoraFixture();
// Read by the FFmpeg source only: FFV1 in Matroska at an odd size, 321 x 241.
Fixture FfmpegOddFixture();
// MpegFixture with its fourth picture re-typed as a D picture, written as a
// new file named after `tag` and this process: it opens, and decoding stops
// at that picture with the decoder's error. Empty when the fixture has too
// few pictures. The caller removes the file.
std::string DPictureFixture(const std::string& tag);
// A file no source accepts (as .txt, FFmpeg would read it as ANSI art).
std::string NotVideoFixture();
// MPEG-1, 1920 x 1080, 1.2 s of moving texture: larger than the test screen.
Fixture LargeFixture();
// 720 x 576 with 16:9 samples (64:45): MPEG-1, 1 s of moving texture.
Fixture WideSampleFixture();
// 720 x 480 with 16:9 samples (32:27), DVD-style MPEG-2 for the FFmpeg source.
Fixture DvdWideFixture();
// MPEG-1, 352 x 240, 8 s of testsrc2 (every picture differs): long enough
// to pause, step and resume while it plays.
Fixture LongFixture();

// MPEG-1, 352 x 240, 3 s of a zooming fractal in one group of an I picture
// and 74 P pictures: the fast design's last picture is about 30 dB from the
// standard decode's, which is what the window plays by default.
Fixture DriftFixture();

// The last picture of the fixture as kelvra-bench decodes it (by default,
// or with `benchArgs` such as "--fast"), converted to 32-bit BGRX by a plain
// formula of the test's own (not the window's converter): width*height*4
// bytes. Empty when kelvra-bench is not built or fails.
std::vector<uint8_t> LastPictureBgrx(const Fixture& fixture, const std::string& benchArgs = "");
// Every picture likewise, in display order.
std::vector<std::vector<uint8_t>> AllPicturesBgrx(const Fixture& fixture, const std::string& benchArgs = "");

// A 32-bit BGRX picture scaled to width x height by area averaging (each
// output pixel the mean of the source area it covers), the test's own
// scaler to compare the window's against.
std::vector<uint8_t> ScaleBgrx(const std::vector<uint8_t>& bgrx, int width, int height, int toWidth,
                               int toHeight);

// PSNR in dB over the R, G and B bytes of a 32-bit BGRX picture (QImage
// Format_RGB32 on little-endian) against a reference of the same size;
// -1 when the sizes differ.
double RgbPsnr(const QImage& picture, const std::vector<uint8_t>& bgrx, int width, int height);
double RgbPsnr(const uint8_t* picture, size_t pitch, const std::vector<uint8_t>& bgrx, int width, int height);

// The tests' texts are UTF-8, as the window's are.
inline QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

using kelvra_test::ShellQuote;

}  // namespace kelvra_window_test
