/*
 * Runs a Theora source against a downstream that copies out the pictures it is given, then offers
 * checks on the copies: MD5s, unwritten rows and PSNR. DecodeFile loads the bytes and hands them
 * to DecodeBytes, which opens the source, steps it to its end and moves the recorded frames into
 * the result. Recording and poisoning both reach the pixels through LockPlanes, so the plane
 * layout is stated in one place. The page tools work on byte vectors: SplitPages, edit the pages,
 * JoinPages, with DerivedFixture keeping the outcome on disk.
 */
#include "theora_harness.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "stream/stream.h"
#include "support/fixtures.h"

namespace kelvra_test {

CTheoraDownstream::CTheoraDownstream(FrameMemory memory) {
    if (memory == FrameMemory::kSurface) {
        display = std::make_unique<quon::CDisplaySurface>();
        display->Initialize(&presenter);
    }
    // The pool takes the display's raw pointer, so the display has to exist first; for kSystem the
    // pointer is null.
    pool = std::make_unique<quon::CFramePool>(display.get());
}

CTheoraDownstream::~CTheoraDownstream() {
    // The pool was built on the display's raw pointer, so it goes before the display is detached.
    pool.reset();
    if (display)
        display->DetachPresenter();
}

void CTheoraDownstream::DeliverFrame(quon::CVideoFrame* frame) {
    if (recordPictures) {
        // The copy has to come before the poison, which wipes the picture, and both before
        // Release, after which the pool may hand the frame out again.
        frames.push_back(RecordFrame(frame));
        PoisonFrame(frame);
    } else {
        RecordedFrame timeOnly;
        timeOnly.time = frame->time;
        frames.push_back(std::move(timeOnly));
    }
    pool->Release(frame);
}

void CTheoraDownstream::DetachDisplay() {
    if (display)
        display->DetachPresenter();
    // From here on DeliverFrame takes its time-only path; RecordFrame would report a test failure
    // for a frame that cannot be locked.
    recordPictures = false;
}

void CTheoraDownstream::PoisonFrames() {
    for (quon::CVideoFrame* frame : pool->frames)
        PoisonFrame(frame);
}

int CTheoraDownstream::HeldFrames() {
    int held = 0;
    for (quon::CVideoFrame* frame : pool->frames)
        held += frame->useCount > 0;
    return held;
}

namespace {

struct FramePlanes {
    uint32_t width = 0, height = 0;
    int32_t pitch = 0;
    uint8_t* base = nullptr;
    // Y, Cb, Cr, with their pitch and size.
    uint8_t* plane[3] = {};
    int32_t stride[3] = {};
    uint32_t columns[3] = {};
    uint32_t rows[3] = {};
};

bool LockPlanes(quon::CVideoFrame* frame, FramePlanes* p) {
    if (!quon::Lock(frame, &p->width, &p->height, &p->pitch, &p->base))
        return false;
    // In memory the Cr plane follows the luma and Cb comes last, while `plane` lists Cb before Cr.
    // With a pitch of 192 and a height of 144, Cr starts at 192 * 144 = 27648 and Cb at 27648 + 96
    // * 144 / 2 = 34560.
    uint8_t* cr = p->base + static_cast<size_t>(p->pitch) * p->height;
    uint8_t* cb = cr + static_cast<size_t>(p->pitch / 2) * p->height / 2;
    p->plane[0] = p->base;
    p->plane[1] = cb;
    p->plane[2] = cr;
    for (int k = 0; k < 3; ++k) {
        // Stride and columns part ways where the pitch is padded: a width of 176 at a pitch of 192
        // gives 88 chroma columns at a stride of 96.
        p->stride[k] = k == 0 ? p->pitch : p->pitch / 2;
        p->columns[k] = k == 0 ? p->width : p->width / 2;
        p->rows[k] = k == 0 ? p->height : p->height / 2;
    }
    return true;
}

}  // namespace

RecordedFrame RecordFrame(quon::CVideoFrame* frame) {
    RecordedFrame recorded;
    recorded.time = frame->time;
    FramePlanes p;
    if (!LockPlanes(frame, &p)) {
        ADD_FAILURE() << "a delivered frame could not be locked";
        return recorded;
    }
    for (int k = 0; k < 3; ++k) {
        for (uint32_t row = 0; row < p.rows[k]; ++row) {
            const uint8_t* line = p.plane[k] + static_cast<ptrdiff_t>(p.stride[k]) * row;
            // Only the picture's own columns are copied, so padding stays out of the MD5 and equal
            // pictures hash alike at different pitches.
            recorded.yuv.insert(recorded.yuv.end(), line, line + p.columns[k]);
            // The scan stops at the first byte that is not kPoison, so a row adds 1 only when it
            // is poison to its end.
            bool poisoned = true;
            for (uint32_t x = 0; x < p.columns[k] && poisoned; ++x)
                poisoned = line[x] == kPoison;
            recorded.unwrittenRows += poisoned;
        }
    }
    quon::Unlock(frame);
    return recorded;
}

void ExpectFrameMd5s(const std::vector<RecordedFrame>& frames, const std::vector<std::string>& reference) {
    // On a mismatch this returns from the helper alone; that keeps the indexing below in range,
    // but the calling test runs on.
    ASSERT_EQ(frames.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_EQ(frames[i].Md5(), reference[i]) << "frame " << i;
}

void PoisonFrame(quon::CVideoFrame* frame) {
    FramePlanes p;
    // A frame that cannot be locked is left as it is, without the test failure that RecordFrame
    // reports.
    if (!LockPlanes(frame, &p))
        return;
    for (int k = 0; k < 3; ++k)
        for (uint32_t row = 0; row < p.rows[k]; ++row)
            std::memset(p.plane[k] + static_cast<ptrdiff_t>(p.stride[k]) * row, kPoison, p.columns[k]);
    quon::Unlock(frame);
}

DecodeResult DecodeBytes(std::vector<uint8_t> bytes, const DecodeOptions& options) {
    DecodeResult result;
    quon::CMemoryStream stream(std::move(bytes));
    CTheoraDownstream downstream(options.memory);
    {
        quon::COggTheoraSource source(&stream, &downstream);
        source.SetPostProcessingLevelForTesting(options.postProcessingLevel);
        source.renderFrames = options.renderFrames;
        result.opened = source.Open();
        if (result.opened) {
            source.GetPictureSize(&result.width, &result.height);
            downstream.PoisonFrames();
            while (source.DecodeFrame())
                ++result.steps;
            // Every call after the end also reports the end.
            EXPECT_FALSE(source.DecodeFrame());
        }
    }
    EXPECT_EQ(downstream.HeldFrames(), 0) << "a frame was not given back to the pool";
    result.frames = std::move(downstream.frames);
    return result;
}

DecodeResult DecodeFile(const std::string& path, const DecodeOptions& options) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    EXPECT_FALSE(bytes.empty()) << path;
    return DecodeBytes(std::move(bytes), options);
}

uint32_t OggPage::Serial() const {
    // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned before
    // the shift, as a shift by 24 could otherwise reach the sign bit of int.
    return header[14] | header[15] << 8 | header[16] << 16 | static_cast<uint32_t>(header[17]) << 24;
}

int64_t OggPage::Granule() const {
    uint64_t granule = 0;
    // Runs from the most significant byte, header[13], down to header[6]: E8 03 followed by six
    // zeros gives 1000, and eight FF bytes give -1.
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | header[6 + i];
    return static_cast<int64_t>(granule);
}

void OggPage::SetGranule(int64_t granule) {
    // The checksum in the header no longer matches after this; JoinPages makes it right again.
    for (int i = 0; i < 8; ++i)
        header[6 + i] = static_cast<uint8_t>(static_cast<uint64_t>(granule) >> (8 * i));
}

bool OggPage::Holds(const std::string& signature) const {
    // Copied to unsigned bytes because the body holds uint8_t: where char is signed, "\x81" would
    // compare as -127 against 129 and not be found.
    std::vector<uint8_t> bytes(signature.begin(), signature.end());
    return std::search(body.begin(), body.end(), bytes.begin(), bytes.end()) != body.end();
}

std::vector<OggPage> SplitPages(const std::vector<uint8_t>& file) {
    std::vector<OggPage> pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* room = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(room, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_page page;
    size_t offset = 0;
    for (;;) {
        // A positive result is the size of a whole page, a negative one the number of bytes
        // skipped, and 0 means that no further whole page is left. Skipped bytes count towards
        // `offset`: after 100 bytes of junk, the first page gets offset 100.
        long found = ogg_sync_pageseek(&sync, &page);
        if (found == 0)
            break;
        if (found < 0) {
            offset += static_cast<size_t>(-found);
            continue;
        }
        OggPage copy;
        // The page points into the sync layer's own buffer, so its bytes are copied before the
        // next call can move them.
        copy.header.assign(page.header, page.header + page.header_len);
        copy.body.assign(page.body, page.body + page.body_len);
        copy.offset = offset;
        offset += static_cast<size_t>(found);
        pages.push_back(std::move(copy));
    }
    ogg_sync_clear(&sync);
    return pages;
}

std::vector<uint8_t> JoinPages(const std::vector<OggPage>& pages) {
    std::vector<uint8_t> file;
    for (const OggPage& source : pages) {
        // The checksum is written into the header bytes, so it goes into a copy and the caller's
        // pages stay as they are. Pages are written in vector order; `offset` plays no part.
        OggPage copy = source;
        ogg_page page{copy.header.data(), static_cast<long>(copy.header.size()), copy.body.data(),
                      static_cast<long>(copy.body.size())};
        ogg_page_checksum_set(&page);
        file.insert(file.end(), copy.header.begin(), copy.header.end());
        file.insert(file.end(), copy.body.begin(), copy.body.end());
    }
    return file;
}

int FindPage(const std::vector<OggPage>& pages, const std::string& signature) {
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].Holds(signature))
            return static_cast<int>(i);
    return -1;
}

std::string DerivedFixture(const std::string& name, const std::function<std::vector<uint8_t>()>& make) {
    std::string path = FixtureDir() + "/" + name;
    struct stat info {};
    // An existing file is returned without calling `make`, so a changed recipe takes effect only
    // under a new name or once the old file is gone.
    if (::stat(path.c_str(), &info) == 0)
        return path;
    std::vector<uint8_t> bytes = make();
    EXPECT_FALSE(bytes.empty()) << "could not derive " << name;
    if (bytes.empty())
        return path;
    // The process id keeps test processes that run side by side out of each other's half-written
    // file, and the shared directory lets rename put the finished one in place in one step.
    std::string temp = FixtureDir() + "/tmp" + std::to_string(::getpid()) + "-" + name;
    WriteFileBytes(temp, bytes);
    std::rename(temp.c_str(), path.c_str());
    return path;
}

PlanePsnr MeanPsnr(const std::vector<RecordedFrame>& frames,
                   const std::vector<std::vector<uint8_t>>& reference, uint32_t width, uint32_t height) {
    size_t lumaSize = static_cast<size_t>(width) * height;
    size_t chromaSize = static_cast<size_t>(width / 2) * (height / 2);
    double sum[3] = {};
    size_t count[3] = {};
    // Surplus frames on either side are ignored, so a caller that cares about the count has to
    // check it separately.
    size_t n = std::min(frames.size(), reference.size());
    for (size_t i = 0; i < n; ++i) {
        const std::vector<uint8_t>& a = frames[i].yuv;
        const std::vector<uint8_t>& b = reference[i];
        if (a.size() != lumaSize + 2 * chromaSize || b.size() != a.size()) {
            ADD_FAILURE() << "frame " << i << " has " << a.size() << " bytes, reference " << b.size();
            return {};
        }
        for (size_t j = 0; j < a.size(); ++j) {
            // For 176x144 the luma takes indices 0 to 25343, Cb 25344 to 31679 and Cr 31680 to
            // 38015.
            int plane = j < lumaSize ? 0 : j < lumaSize + chromaSize ? 1 : 2;
            double d = static_cast<double>(a[j]) - b[j];
            sum[plane] += d * d;
            ++count[plane];
        }
    }
    // Squared errors are pooled over all frames before the logarithm, so this is not an average of
    // per-frame values. A mean squared error of 1 gives 10 * log10(65025), about 48.13 dB.
    // Identical planes give infinity, which passes any lower bound, and no samples give 0, which
    // fails any positive one.
    auto psnr = [&](int plane) {
        if (count[plane] == 0)
            return 0.0;
        if (sum[plane] == 0)
            return static_cast<double>(INFINITY);
        return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count[plane]) / sum[plane]);
    };
    return {psnr(0), psnr(1), psnr(2)};
}

}  // namespace kelvra_test
