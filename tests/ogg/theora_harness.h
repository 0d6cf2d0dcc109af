// Drives COggTheoraSource without the renderer: a downstream that owns a
// frame pool and records every delivered frame, and tools that take Ogg
// files apart into pages and put them back together with valid checksums.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/display_surface.h"
#include "frames/video_frame.h"
#include "ogg/theora_source.h"
#include "support/fixtures.h"
#include "support/recording_downstream.h"

namespace kelvra_test {

// Frame memory is filled with this before a frame goes back to the pool, so a
// row that the source never wrote shows up as a row of nothing else.
inline constexpr uint8_t kPoison = 0x00;

struct RecordedFrame {
    int64_t time = 0;
    // The picture as 4:2:0 planes in Y, Cb, Cr order (ffmpeg's yuv420p).
    std::vector<uint8_t> yuv;
    // Rows of the three planes that still hold only kPoison.
    int unwrittenRows = 0;

    std::string Md5() const { return Md5Hex(yuv.data(), yuv.size()); }
};

// As many frames as `reference` has MD5s (ffmpeg's framemd5), each with its MD5.
void ExpectFrameMd5s(const std::vector<RecordedFrame>& frames, const std::vector<std::string>& reference);

enum class FrameMemory { kSystem, kSurface };

class CTheoraDownstream : public quon::IVideoDownstream {
public:
    // Surface frames come from a display with a presenter that does nothing;
    // their pitch is rounded up to 64 bytes, unlike system-memory frames.
    explicit CTheoraDownstream(FrameMemory memory = FrameMemory::kSystem);
    ~CTheoraDownstream() override;

    quon::CFramePool* GetFramePool() override { return pool.get(); }
    void DeliverFrame(quon::CVideoFrame* frame) override;

    // Fills every frame of the pool with kPoison (after Open has made them).
    void PoisonFrames();
    // Number of pool frames currently held by someone.
    int HeldFrames();
    // Makes the display not ready, so every surface frame fails to lock;
    // delivered frames are then recorded by their time alone.
    void DetachDisplay();

    std::vector<RecordedFrame> frames;

private:
    CNullPresenter presenter;
    std::unique_ptr<quon::CDisplaySurface> display;
    std::unique_ptr<quon::CFramePool> pool;
    bool recordPictures = true;
};

// Copies the frame's picture out (through Lock, at the pitch it reports) and
// counts the rows that are all kPoison.
RecordedFrame RecordFrame(quon::CVideoFrame* frame);
void PoisonFrame(quon::CVideoFrame* frame);

struct DecodeResult {
    bool opened = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int steps = 0;  // DecodeFrame calls that returned true
    std::vector<RecordedFrame> frames;
};

struct DecodeOptions {
    int32_t postProcessingLevel = 1;
    FrameMemory memory = FrameMemory::kSystem;
    bool renderFrames = true;
};

// Opens the file and decodes it to its end.
DecodeResult DecodeFile(const std::string& path, const DecodeOptions& options = {});
DecodeResult DecodeBytes(std::vector<uint8_t> bytes, const DecodeOptions& options = {});

// One Ogg page as it stands in the file.
struct OggPage {
    std::vector<uint8_t> header;
    std::vector<uint8_t> body;
    size_t offset = 0;  // where the page starts in the file

    uint32_t Serial() const;
    bool Bos() const { return (header[5] & 0x02) != 0; }
    int64_t Granule() const;
    void SetGranule(int64_t granule);
    // True when the body holds `signature` (e.g. "\x81theora").
    bool Holds(const std::string& signature) const;
};

// Splits a file into its pages (with libogg's sync layer, so only pages with
// a valid checksum), and joins pages back, recomputing each checksum.
std::vector<OggPage> SplitPages(const std::vector<uint8_t>& file);
std::vector<uint8_t> JoinPages(const std::vector<OggPage>& pages);

// Index of the first page whose body holds `signature`; -1 if none.
int FindPage(const std::vector<OggPage>& pages, const std::string& signature);

// A fixture derived from another file's bytes, written once into the fixture
// directory and renamed into place (like MakeFixture).
std::string DerivedFixture(const std::string& name, const std::function<std::vector<uint8_t>()>& make);

// Mean PSNR over all frames of Y, Cb and Cr planes of two equally sized sets
// of yuv420p pictures.
struct PlanePsnr {
    double y = 0, cb = 0, cr = 0;
};
PlanePsnr MeanPsnr(const std::vector<RecordedFrame>& frames,
                   const std::vector<std::vector<uint8_t>>& reference, uint32_t width, uint32_t height);

}  // namespace kelvra_test
