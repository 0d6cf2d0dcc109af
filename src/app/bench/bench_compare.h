// --compare: two decodes of one file (or one decode and a YUV4MPEG2 file),
// paired frame by frame, with PSNR and the largest sample difference.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/bench/bench_output.h"
#include "frames/video_frame.h"

namespace quon {

// One picture cropped to the picture size as yuv420p (Y, Cb, Cr; chroma
// ceil(w/2) x ceil(h/2)).
struct CPicture {
    std::vector<uint8_t> yuv;
    int64_t time = 0;  // 100 ns units
    uint8_t pictureType = kUnknownPicture;
};

// Copies a frame's picture (planes Y, Cr, Cb at the frame's pitches),
// cropped to width x height, into `picture`.
void CropFrame(const CVideoFrame& frame, uint32_t width, uint32_t height, CPicture* picture);

// A downstream that crops each delivered frame, gives the frame back at
// once and queues the picture for the comparison, at most `capacity` deep:
// a decode that runs ahead waits for the other.
class CPictureQueue : public IVideoDownstream {
public:
    explicit CPictureQueue(size_t capacity) : pool(nullptr), capacity(capacity) {}

    CFramePool* GetFramePool() override { return &pool; }
    void DeliverFrame(CVideoFrame* frame) override;

    // The size pictures are cropped to, before decoding starts.
    void SetPictureSize(uint32_t width, uint32_t height);
    // Waits up to `timeoutMs` for a picture. False when none came.
    bool Pop(CPicture* picture, int32_t timeoutMs);
    // Pictures delivered after this are dropped, and a waiting delivery returns.
    void Close();
    uint64_t Delivered();

    CFramePool pool;

private:
    size_t capacity;
    uint32_t width = 0;
    uint32_t height = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<CPicture> pictures;
    bool closed = false;
    uint64_t delivered = 0;
};

// Reads a YUV4MPEG2 file of 4:2:0 pictures.
class CY4mReader {
public:
    ~CY4mReader();
    // False with a reason when the file cannot be read or is no 4:2:0 YUV4MPEG2.
    bool Open(const std::string& path, std::string* error);
    // The next picture; false at the end (or after a cut-off frame, see Truncated).
    bool Read(CPicture* picture);
    bool Truncated() const { return truncated; }

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNumerator = 25;
    uint32_t rateDenominator = 1;

private:
    bool ReadLine(std::string* line);

    std::FILE* file = nullptr;
    uint64_t count = 0;
    bool truncated = false;
};

// Y, U and V compared; PSNR is +infinity for equal planes.
struct CPictureDifference {
    double mse[3];
    double psnr[3];
    int maxDifference;
};

CPictureDifference ComparePictures(const CPicture& a, const CPicture& b, uint32_t width, uint32_t height);

// 10 log10(255^2 / mse); +infinity when mse is 0.
double PsnrOfMse(double mse);

// Writes into `to` a PNG of the two pictures side by side and, to their
// right, the largest difference of each sample (chroma by its luma position)
// times `gain`, under a strip with a label for each of the three. False with
// a reason on failure (a failed write is kept in `to`).
bool WriteDifferencePng(CBenchOutput* to, const CPicture& a, const CPicture& b, uint32_t width,
                        uint32_t height, int gain, const std::string (&labels)[3], std::string* error);

// The height of the label strip above pictures `width` wide.
uint32_t LabelStripHeight(uint32_t width);

}  // namespace quon
