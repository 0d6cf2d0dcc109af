/*
 * Turns decoded frames into packed 4:2:0 pictures, measures how far two pictures differ and draws
 * the difference as a PNG. Frames enter through DeliverFrame, which crops them and waits while the
 * queue is full; Pop takes them out on the consumer's side, and one lock and condition variable
 * serve both ends and Close. CY4mReader yields pictures of the same layout from a YUV4MPEG2 file,
 * once Open has succeeded. ComparePictures and WriteDifferencePng take two pictures and one common
 * size, and rely on the Y, Cb and Cr planes following each other without padding.
 */
#include "app/bench/bench_compare.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "app/bench/bench_font.h"

namespace quon {

namespace {

// Larger is refused: no real picture is, and a hostile header must not ask for gigabytes.
constexpr uint32_t kMaxY4mDimension = 16384;
// Bounds the memory that a file without line breaks can make ReadLine use.
constexpr size_t kMaxY4mLine = 4096;

uint8_t Clamp(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace

void CropFrame(const CVideoFrame& frame, uint32_t width, uint32_t height, CPicture* picture) {
    picture->time = frame.time;
    picture->pictureType = frame.pictureType;
    // A frame whose samples cannot be read here still gives a picture of full size, so it keeps
    // its place in the sequence. All-zero samples are not black: ToRgb turns them into the green
    // (0, 135, 0).
    if (frame.kind != kSystemMemoryFrame || frame.buffer == nullptr) {
        picture->yuv.assign(Yuv420Size(width, height), 0);
        return;
    }
    CropToYuv420(MemoryFrameView(&frame), width, height, &picture->yuv);
}

// Call this before the first delivery, because DeliverFrame reads the size outside the lock.
void CPictureQueue::SetPictureSize(uint32_t pictureWidth, uint32_t pictureHeight) {
    std::lock_guard<std::mutex> guard(lock);
    width = pictureWidth;
    height = pictureHeight;
}

// Takes over the frame and hands it back to the pool on every path except null. Cropping runs
// before the lock is taken, so a consumer in Pop is not held up by the copy.
void CPictureQueue::DeliverFrame(CVideoFrame* frame) {
    if (frame == nullptr)
        return;
    CPicture picture;
    CropFrame(*frame, width, height, &picture);
    // The frame goes back before any wait, so the pool never runs dry here.
    pool.Release(frame);
    std::unique_lock<std::mutex> guard(lock);
    // A full queue holds the decoder back until Pop makes room or Close gives up.
    changed.wait(guard, [this] { return closed || pictures.size() < capacity; });
    // A picture that arrives after Close is dropped and not counted.
    if (closed)
        return;
    pictures.push_back(std::move(picture));
    ++delivered;
    // Producer and consumer wait on the same condition variable, so waking just one thread could
    // pick the wrong one.
    changed.notify_all();
}

// False means that no picture came within `timeoutMs`. Closing the queue does not shorten the
// wait, as the condition looks only at the pictures.
bool CPictureQueue::Pop(CPicture* picture, int32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    if (!changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !pictures.empty(); }))
        return false;
    *picture = std::move(pictures.front());
    pictures.pop_front();
    changed.notify_all();
    return true;
}

// Discards waiting pictures and wakes a producer blocked in DeliverFrame, which then returns
// without queueing.
void CPictureQueue::Close() {
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
    pictures.clear();
    changed.notify_all();
}

// The number of pictures queued so far, including those already popped or discarded by Close.
uint64_t CPictureQueue::Delivered() {
    std::lock_guard<std::mutex> guard(lock);
    return delivered;
}

CY4mReader::~CY4mReader() {
    if (file != nullptr)
        std::fclose(file);
}

// Reads up to a newline, which is consumed but not stored. A line of 4096 characters passes and
// one more fails; so does a line cut off by the end of the file.
bool CY4mReader::ReadLine(std::string* line) {
    line->clear();
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF)
            return false;
        if (c == '\n')
            return true;
        if (line->size() >= kMaxY4mLine)
            return false;
        line->push_back(char(c));
    }
}

// After a failure the file may still be open; it stays with the reader until the destructor closes
// it.
bool CY4mReader::Open(const std::string& path, std::string* error) {
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string header;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (!ReadLine(&header) || header.rfind("YUV4MPEG2 ", 0) != 0) {
        *error = path + ": not a YUV4MPEG2 file";
        return false;
    }
    size_t at = 0;
    // Splits at single spaces, so "W352 H288 F30000:1001" gives three tokens; doubled spaces give
    // empty ones, which are skipped. The signature itself passes through as a token with tag Y and
    // matches no case.
    while (at < header.size()) {
        size_t end = header.find(' ', at);
        if (end == std::string::npos)
            end = header.size();
        const std::string token = header.substr(at, end - at);
        at = end + 1;
        if (token.empty())
            continue;
        const char tag = token[0];
        const std::string value = token.substr(1);
        if (tag == 'W' || tag == 'H') {
            // Text without digits also gives 0, so unusable and oversized dimensions both end in
            // the size check after the loop.
            const unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
            (tag == 'W' ? width : height) = n <= kMaxY4mDimension ? uint32_t(n) : 0;
        } else if (tag == 'F') {
            // A malformed or zero rate leaves the previous one in place. The numerator must not be
            // 0, because Read divides by it.
            unsigned long num = 0, den = 0;
            if (std::sscanf(value.c_str(), "%lu:%lu", &num, &den) == 2 && num > 0 && den > 0 &&
                num <= UINT32_MAX && den <= UINT32_MAX) {
                rateNumerator = uint32_t(num);
                rateDenominator = uint32_t(den);
            }
        } else if (tag == 'C' && value != "420" && value != "420jpeg" && value != "420paldv" &&
                   value != "420mpeg2") {
            *error = path + ": only 8-bit 4:2:0 YUV4MPEG2 can be compared, not C" + value;
            // A header without a C token never gets here and is read as 4:2:0.
            return false;
        }
    }
    if (width == 0 || height == 0) {
        *error = path + ": YUV4MPEG2 header without a usable picture size";
        return false;
    }
    return true;
}

bool CY4mReader::Read(CPicture* picture) {
    std::string line;
    // Running out of lines is the normal end and leaves `truncated` alone; a wrong frame marker or
    // a short picture sets it.
    if (file == nullptr || !ReadLine(&line))
        return false;
    // Only the prefix is compared, since a frame line may carry parameters.
    if (line.rfind("FRAME", 0) != 0) {
        truncated = true;
        return false;
    }
    picture->yuv.resize(Yuv420Size(width, height));
    if (std::fread(picture->yuv.data(), 1, picture->yuv.size(), file) != picture->yuv.size()) {
        truncated = true;
        return false;
    }
    // The same rounding as the sources' picture times.
    picture->time = static_cast<int64_t>(static_cast<unsigned __int128>(count) * rateDenominator *
                                         10'000'000 / rateNumerator);
    picture->pictureType = kUnknownPicture;
    // Times are computed from this count in units of 100 ns, not summed, so rounding does not
    // build up: at 30000:1001 picture 1 is at 333666 and picture 30 at exactly 10010000.
    ++count;
    return true;
}

double PsnrOfMse(double mse) {
    if (mse <= 0)
        return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

CPictureDifference ComparePictures(const CPicture& a, const CPicture& b, uint32_t width, uint32_t height) {
    CPictureDifference result{};
    const size_t lumaSize = size_t(width) * height;
    // Odd sizes round up: a 5 x 3 picture has 15 luma samples and 3 x 2 = 6 in each chroma plane.
    const size_t chromaSize = size_t((width + 1) / 2) * ((height + 1) / 2);
    const size_t offsets[3] = {0, lumaSize, lumaSize + chromaSize};
    const size_t sizes[3] = {lumaSize, chromaSize, chromaSize};
    const size_t total = lumaSize + 2 * chromaSize;
    int largest = 0;
    for (int plane = 0; plane < 3; ++plane) {
        uint64_t sum = 0;
        // Both pictures must hold all three planes of this size. If one is shorter, nothing is
        // read and the sums stay 0.
        if (a.yuv.size() >= total && b.yuv.size() >= total) {
            const uint8_t* pa = a.yuv.data() + offsets[plane];
            const uint8_t* pb = b.yuv.data() + offsets[plane];
            for (size_t i = 0; i < sizes[plane]; ++i) {
                const int d = int(pa[i]) - int(pb[i]);
                // A square reaches 65025, so a 32-bit sum could overflow after some 66,000
                // samples.
                sum += uint64_t(d * d);
                largest = std::max(largest, std::abs(d));
            }
        }
        result.mse[plane] = sizes[plane] != 0 ? double(sum) / double(sizes[plane]) : 0.0;
        result.psnr[plane] = PsnrOfMse(result.mse[plane]);
    }
    result.maxDifference = largest;
    return result;
}

namespace {

// ITU-R BT.601, limited range, for looking at the pictures.
void ToRgb(int y, int cb, int cr, uint8_t* rgb) {
    // Fixed point with 8 fractional bits; the 128 added below rounds before the shift. Without
    // colour, y = 16 gives 0 and y = 235 gives (65262 + 128) >> 8 = 255.
    const int c = 298 * (y - 16);
    const int d = cb - 128;
    const int e = cr - 128;
    rgb[0] = Clamp((c + 409 * e + 128) >> 8);
    rgb[1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
    rgb[2] = Clamp((c + 516 * d + 128) >> 8);
}

// Glyphs drawn `scale` times their size, with a pixel between letters and
// margins of two pixels above and below the line.
int LabelScale(uint32_t width) {
    // Widths below 320 give 1, 352 gives 2, and 640 or more gives 4.
    return std::clamp(int(width / 160), 1, 4);
}

// Draws `text` in white at (x, y) of an RGB picture `stride` pixels wide,
// clipped to the columns before `right`.
void DrawText(uint8_t* rgb, uint32_t stride, uint32_t x, uint32_t y, uint32_t right, int scale,
              const std::string& text) {
    const uint32_t advance = uint32_t((kGlyphWidth + 1) * scale);
    for (const char c : text) {
        // Stops before a glyph that would not fit whole, so a long label cannot run into the next
        // panel.
        if (x + uint32_t(kGlyphWidth * scale) > right)
            return;
        const char shown = c >= kFirstGlyph && c <= kLastGlyph ? c : '?';
        const uint8_t* glyph = kGlyphs[shown - kFirstGlyph];
        for (int row = 0; row < kGlyphHeight * scale; ++row) {
            for (int column = 0; column < kGlyphWidth * scale; ++column) {
                // The leftmost column is the highest of the kGlyphWidth bits. Dividing row and
                // column by `scale` repeats each glyph dot as a square.
                if ((glyph[row / scale] >> (kGlyphWidth - 1 - column / scale) & 1) == 0)
                    continue;
                uint8_t* pixel = rgb + (size_t(y + uint32_t(row)) * stride + x + uint32_t(column)) * 3;
                pixel[0] = pixel[1] = pixel[2] = 255;
            }
        }
        x += advance;
    }
}

// libpng reports its errors by longjmp, after keeping the message here.
struct CPngState {
    CBenchOutput* to;
    std::string message;
};

// png_error does not return: it goes through PngError to the setjmp in WriteDifferencePng.
void PngWrite(png_structp png, png_bytep data, size_t size) {
    auto* state = static_cast<CPngState*>(png_get_io_ptr(png));
    if (!state->to->Write(data, size))
        png_error(png, "write failed");
}

// Does nothing, but must be supplied: without it libpng would use its default flush, which takes
// the io pointer for a FILE.
void PngFlush(png_structp) {}

// libpng requires that an error handler never returns. The text is copied first, as the jump
// abandons the frames that may hold it.
void PngError(png_structp png, png_const_charp message) {
    static_cast<CPngState*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Frees the libpng structures on every return, including the one after a longjmp, because it is
// built before setjmp. `info` is still null if its creation failed.
struct CPngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~CPngWriter() {
        if (png != nullptr)
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

}  // namespace

uint32_t LabelStripHeight(uint32_t width) {
    return uint32_t((kGlyphHeight + 4) * LabelScale(width));
}

// Lays out three panels of equal width under a label strip: `a`, `b`, and their difference
// multiplied by `gain`.
bool WriteDifferencePng(CBenchOutput* to, const CPicture& a, const CPicture& b, uint32_t width,
                        uint32_t height, int gain, const std::string (&labels)[3], std::string* error) {
    const size_t total = Yuv420Size(width, height);
    if (width == 0 || height == 0 || a.yuv.size() < total || b.yuv.size() < total) {
        *error = "no picture to write";
        return false;
    }
    const uint32_t outWidth = width * 3;
    const uint32_t strip = LabelStripHeight(width);
    const uint32_t outHeight = strip + height;
    const uint32_t chromaWidth = (width + 1) / 2;
    const size_t lumaSize = size_t(width) * height;
    const size_t chromaSize = size_t(chromaWidth) * ((height + 1) / 2);
    std::vector<uint8_t> rows(size_t(outWidth) * 3 * outHeight);
    // The strip: dark grey, each label over its picture.
    std::fill(rows.begin(), rows.begin() + ptrdiff_t(size_t(outWidth) * 3 * strip), uint8_t{48});
    const int scale = LabelScale(width);
    for (uint32_t panel = 0; panel < 3; ++panel) {
        const uint32_t margin = 2 * uint32_t(scale);
        DrawText(rows.data(), outWidth, panel * width + margin, margin, (panel + 1) * width, scale,
                 labels[panel]);
    }
    for (uint32_t r = 0; r < height; ++r) {
        uint8_t* row = &rows[size_t(strip + r) * outWidth * 3];
        for (uint32_t c = 0; c < width; ++c) {
            const size_t luma = size_t(r) * width + c;
            // One chroma sample serves 2 x 2 luma samples: at width 352, row 5 and column 7 use
            // sample 2 * 176 + 3 = 355.
            const size_t chroma = size_t(r / 2) * chromaWidth + c / 2;
            const int values[2][3] = {
                {a.yuv[luma], a.yuv[lumaSize + chroma], a.yuv[lumaSize + chromaSize + chroma]},
                {b.yuv[luma], b.yuv[lumaSize + chroma], b.yuv[lumaSize + chromaSize + chroma]}};
            ToRgb(values[0][0], values[0][1], values[0][2], row + size_t(c) * 3);
            ToRgb(values[1][0], values[1][1], values[1][2], row + size_t(width + c) * 3);
            // Luma differences in white; a difference of chroma alone tints the sample.
            const int dy = std::abs(values[0][0] - values[1][0]);
            const int du = std::abs(values[0][1] - values[1][1]);
            const int dv = std::abs(values[0][2] - values[1][2]);
            uint8_t* out = row + size_t(2 * width + c) * 3;
            // Luma feeds all three channels, Cr only red and Cb only blue. With dy = 3, du = 5, dv
            // = 0 and a gain of 10 the sample becomes (30, 30, 50).
            out[0] = Clamp(std::max(dy, dv) * gain);
            out[1] = Clamp(dy * gain);
            out[2] = Clamp(std::max(dy, du) * gain);
        }
    }
    // Declared before the writer and so destroyed after it, since libpng holds pointers to this
    // state.
    CPngState state{to, {}};
    CPngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    if (writer.png != nullptr)
        writer.info = png_create_info_struct(writer.png);
    if (writer.png == nullptr || writer.info == nullptr) {
        *error = "out of memory";
        return false;
    }
    // Nothing with a destructor is made below: a longjmp would skip it.
    if (setjmp(png_jmpbuf(writer.png))) {
        *error = "libpng: " + state.message;
        return false;
    }
    png_set_write_fn(writer.png, &state, PngWrite, PngFlush);
    png_set_IHDR(writer.png, writer.info, outWidth, outHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    for (uint32_t r = 0; r < outHeight; ++r)
        png_write_row(writer.png, &rows[size_t(r) * outWidth * 3]);
    png_write_end(writer.png, nullptr);
    // The output has the last word, even when libpng has reported no error.
    return !to->Failed();
}

}  // namespace quon
