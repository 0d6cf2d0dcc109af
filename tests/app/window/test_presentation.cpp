// Decoded pictures reach the client area: the presenter copies the video
// surface and converts it, and the window shows it 1:1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "app/playback_controller.h"
#include "app/window/main_window.h"
#include "app/window/video_widget.h"
#include "app/window/window_presenter.h"
#include "app/window/window_test_support.h"
#include "display/display_surface.h"

namespace {

using kelvra_window_test::Fixture;
using kelvra_window_test::WaitUntil;

// The converters of ffmpeg and of the window differ by rounding only.
constexpr double kMinPsnr = 40.0;

// Counts the paints of a widget: pictures reach the screen only through them.
class CPaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

TEST(Presentation, DecodedPicturesReachTheClientArea) {
    struct Case {
        const char* source;
        Fixture fixture;
    };
    const Case cases[] = {
        {"mpeg1", kelvra_window_test::MpegFixture()},
        {"theora", kelvra_window_test::TheoraFixture()},
        // Odd picture size: frames are a pixel wider and taller than the client area.
        {"ffmpeg", kelvra_window_test::FfmpegOddFixture()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<uint8_t> reference = kelvra_window_test::LastPictureBgrx(c.fixture);
        ASSERT_FALSE(reference.empty()) << "kelvra-bench could not decode " << c.fixture.path;

        quon::CMainWindow window;
        window.show();
        ASSERT_TRUE(WaitUntil([&] { return window.windowHandle()->isExposed(); }, 30000));
        CPaintCounter counter;
        window.ClientArea()->installEventFilter(&counter);
        QCoreApplication::processEvents();
        const int paintsBefore = counter.paints;
        ASSERT_TRUE(window.OpenFile(QString::fromStdString(c.fixture.path)));
        // Written pictures ask for repaints by themselves (grabbing below paints too).
        EXPECT_TRUE(WaitUntil([&] { return counter.paints - paintsBefore >= 2; }, 30000));
        EXPECT_EQ(quon::SourceName(window.Controller()->SelectedSource()), std::string(c.source));
        EXPECT_EQ(window.ClientSize(),
                  QSize(std::max(c.fixture.width, window.minimumWidth()), c.fixture.height));

        // The stream plays at its own pace; at its end the last picture stays, 1:1.
        const auto picture = [&] {
            return window.ClientArea()->grab(window.VideoArea()->PictureRect()).toImage();
        };
        double psnr = -1;
        const bool matched = WaitUntil(
            [&] {
                psnr = kelvra_window_test::RgbPsnr(picture(), reference, c.fixture.width, c.fixture.height);
                return psnr >= kMinPsnr;
            },
            30000);
        if (!matched) {
            // Both pictures beside the fixtures, to look at.
            const std::string stem = c.fixture.path + ".failed-";
            picture().save(QString::fromStdString(stem + "window.png"));
            QImage(reference.data(), c.fixture.width, c.fixture.height, c.fixture.width * 4,
                   QImage::Format_RGB32)
                .save(QString::fromStdString(stem + "reference.png"));
        }
        EXPECT_TRUE(matched) << "client area against the last decoded picture: " << psnr << " dB";
        std::cout << c.source << ": " << psnr << " dB\n";
        EXPECT_TRUE(window.Controller()->HasDecodingEnded());
        std::string error;
        EXPECT_FALSE(window.Controller()->GetStreamError(&error)) << error;
    }
}

TEST(Presentation, NothingIsPaintedBeforeTheFirstPicture) {
    quon::CMainWindow window;
    window.show();
    const QImage grabbed = window.ClientArea()->grab().toImage();
    ASSERT_EQ(grabbed.size(), QSize(640, 480));
    // The zero-filled video surface (dark green in RGB) is not a picture:
    // black, and the hint in the middle.
    EXPECT_TRUE(window.VideoArea()->PictureRect().isEmpty());
    for (QPoint at : {QPoint(0, 0), QPoint(320, 20), QPoint(639, 479)})
        EXPECT_EQ(grabbed.pixelColor(at), QColor(Qt::black));
    EXPECT_FALSE(window.VideoArea()->CentralText().isEmpty());
}

// A surface filled with one colour, laid out as the display lays it out.
quon::CSurfaceSnapshot FilledSnapshot(uint32_t width, uint32_t height, uint8_t y, uint8_t cb, uint8_t cr) {
    quon::CSurfaceSnapshot snapshot;
    snapshot.width = width;
    snapshot.height = height;
    snapshot.pitch = static_cast<int32_t>((width + 63) / 64 * 64);
    const size_t n = size_t(snapshot.pitch) * height;
    // Exactly the bytes of a surface: reading past them is an error under ASan.
    snapshot.pixels.assign(n + n / 2, 0);
    std::fill(snapshot.pixels.begin(), snapshot.pixels.begin() + static_cast<std::ptrdiff_t>(n), y);
    const size_t chroma = (size_t(snapshot.pitch / 2) * height) / 2;
    std::fill_n(snapshot.pixels.begin() + static_cast<std::ptrdiff_t>(n), chroma, cr);
    std::fill_n(snapshot.pixels.begin() + static_cast<std::ptrdiff_t>(n + chroma), chroma, cb);
    return snapshot;
}

TEST(Presentation, ConvertsYv12PlaneOrderAtAnySize) {
    struct Case {
        uint32_t width, height;
        uint8_t y, cb, cr;
        QColor expected;
    };
    // BT.601 studio range: Cr drives red, Cb drives blue; a single row has no chroma.
    const Case cases[] = {
        {352, 240, 81, 90, 240, QColor(255, 0, 0)}, {352, 240, 41, 240, 110, QColor(0, 0, 255)},
        {321, 241, 81, 90, 240, QColor(255, 0, 0)}, {5, 3, 145, 54, 34, QColor(0, 255, 0)},
        {7, 1, 81, 90, 240, QColor(76, 76, 76)},    {64, 2, 235, 128, 128, QColor(255, 255, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        QImage image;
        quon::ConvertSnapshot(FilledSnapshot(c.width, c.height, c.y, c.cb, c.cr), &image);
        ASSERT_EQ(image.size(), QSize(int(c.width), int(c.height)));
        int worst = 0;
        for (int row = 0; row < image.height(); ++row)
            for (int x = 0; x < image.width(); ++x) {
                const QColor got = image.pixelColor(x, row);
                worst = std::max({worst, std::abs(got.red() - c.expected.red()),
                                  std::abs(got.green() - c.expected.green()),
                                  std::abs(got.blue() - c.expected.blue())});
            }
        EXPECT_LE(worst, 6);
    }
}

}  // namespace
