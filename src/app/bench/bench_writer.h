// Writes the bench's per-frame outputs: ffmpeg's framemd5 lines and
// YUV4MPEG2, both over the picture cropped to the picture size as yuv420p
// (Y, Cb, Cr; chroma ceil(w/2) x ceil(h/2)).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/bench/bench_output.h"
#include "frames/frame_view.h"
#include "frames/picture_format.h"
#include "frames/picture_time.h"

struct evp_md_ctx_st;

namespace quon {

// MD5 through libcrypto; one per thread that hashes.
class CFrameHasher {
public:
    CFrameHasher();
    ~CFrameHasher();
    CFrameHasher(const CFrameHasher&) = delete;
    CFrameHasher& operator=(const CFrameHasher&) = delete;

    void Begin();
    void Update(const uint8_t* data, size_t size);
    // 32 lower-case hex digits.
    std::string FinalHex();

private:
    evp_md_ctx_st* context;
};

class CFrameWriter {
public:
    // Either output may be null; both may be the same output.
    CFrameWriter(CBenchOutput* md5Out, CBenchOutput* y4mOut);

    // The size the pictures are cropped to; before it is set, the size of
    // the first picture is used.
    void SetPictureSize(uint32_t width, uint32_t height);
    // The rate the headers state, as the source reports it; 25/1 until set.
    void SetFrameRate(CFrameRate frameRate);
    // The aspect, chroma siting, range and fields the headers state, as the
    // source reports them; square samples, centred chroma until set.
    void SetPictureFormat(const CPictureFormat& pictureFormat) { format = pictureFormat; }
    // Pictures after the first `maxFrames` (-1: no limit) are not written.
    void SetFrameLimit(int64_t maxFrames) { limit = maxFrames; }
    bool HasOutputs() const { return md5Out != nullptr || y4mOut != nullptr; }
    // Emit reads the picture itself (for the Y4M), not only its hash.
    bool WritesPictures() const { return y4mOut != nullptr; }
    // Takes the size of the first picture when none was set; before Hash
    // runs on other threads.
    void SizeFrom(const CConstFrameView& picture);

    // Hashes and writes one picture.
    void Write(const CConstFrameView& picture);
    // Write in two steps, so that pictures can be hashed on several threads:
    // Hash (any thread, with its own hasher; empty without --framemd5), then
    // Emit, one picture at a time in order, which reads `picture` only when
    // WritesPictures().
    std::string Hash(const CConstFrameView& picture, CFrameHasher* hasher) const;
    void Emit(const CConstFrameView& picture, const std::string& md5);
    // The number of the first picture written, when a run starts past the
    // stream's first (--start): later ones count on from it.
    void SetFirstIndex(uint64_t index) { firstIndex = index; }
    // Writes the headers of a run that wrote no picture.
    void Finish();

    // An output failed: nothing more is written.
    bool Failed() const;
    uint64_t Frames() const { return frames; }

private:
    void WriteHeaders();
    // The cropped picture as runs of bytes in yuv420p order: rows straight
    // from the frame where it covers the picture, else a cropped copy.
    template <typename Consumer>
    void ForEachRun(const CConstFrameView& picture, std::vector<uint8_t>* scratch, Consumer consume) const;

    CBenchOutput* md5Out;
    CBenchOutput* y4mOut;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frames = 0;
    uint64_t firstIndex = 0;
    int64_t limit = -1;
    bool headersWritten = false;
    CFrameRate rate{25, 1};
    CPictureFormat format{{1, 1}};
    CFrameHasher hasher;
    std::vector<uint8_t> scratch;
};

}  // namespace quon
