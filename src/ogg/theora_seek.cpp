// Seeking in an Ogg Theora file: bisection over the pages by granule
// position to the last page before the target's key frame, then a decode
// from the key frame with the pictures before the target held back; and the
// duration from the last granule position of the file's end.
#include <algorithm>

#include "frames/picture_time.h"
#include "frames/video_frame.h"
#include "ogg/theora_libraries.h"
#include "ogg/theora_source.h"
#include "stream/stream.h"

namespace quon {
namespace {

constexpr int32_t kProbeRead = 16 * 1024;
// A search for a page gives up after this many bytes: far more than the
// largest page (about 64 KiB), enough for runs of pages without a granule
// position (a large key frame).
constexpr int64_t kPageSearchLimit = 4 * 1024 * 1024;
// The file's end read for the duration.
constexpr int64_t kTailRead = 1024 * 1024;
// Below this span the bisection ends and the pages are walked in order.
constexpr int64_t kBisectionSpan = 64 * 1024;

}  // namespace

int64_t COggTheoraSource::FrameOfGranule(int64_t granule) const {
    if (granule < 0 || lib->decoder == nullptr)
        return -1;
    return th_granule_frame(lib->decoder, granule);
}

bool COggTheoraSource::FindPage(int64_t offset, int64_t* pageStart, int64_t* granule) {
    ogg_sync_state probe;
    ogg_sync_init(&probe);
    bool found = false;
    int64_t position = offset;  // file offset of the next byte pageseek looks at
    int64_t fed = offset;       // file offset of the next byte to read
    if (!stream->Seek(offset, Begin)) {
        ogg_sync_clear(&probe);
        return false;
    }
    while (!found && fed - offset < kPageSearchLimit) {
        ogg_page page;
        const long result = ogg_sync_pageseek(&probe, &page);
        if (result < 0) {
            position += -result;
            continue;
        }
        if (result > 0) {
            if (static_cast<uint32_t>(ogg_page_serialno(&page)) == theoraSerial &&
                ogg_page_granulepos(&page) >= 0) {
                *pageStart = position;
                *granule = ogg_page_granulepos(&page);
                found = true;
            }
            position += result;
            continue;
        }
        char* room = ogg_sync_buffer(&probe, kProbeRead);
        const int32_t got = room != nullptr ? stream->Read(room, kProbeRead) : 0;
        if (got <= 0)
            break;
        ogg_sync_wrote(&probe, got);
        fed += got;
    }
    ogg_sync_clear(&probe);
    return found;
}

void COggTheoraSource::ResyncAt(int64_t pageStart) {
    ReleaseCurrentFrame();
    ogg_sync_reset(&lib->sync);
    ogg_stream_reset(&lib->theoraStream);
    frameReady = false;
    stream->Seek(pageStart, Begin);
}

void COggTheoraSource::ReadDuration() {
    lastFrame = -1;
    if (stream == nullptr)
        return;
    const int64_t size = stream->GetSize();
    if (size <= 0)
        return;
    // The last page with a granule position in the tail; the search walks on
    // from each one found.
    int64_t from = std::max<int64_t>(dataStart, size - kTailRead);
    int64_t pageStart = 0;
    int64_t granule = -1;
    int64_t last = -1;
    while (FindPage(from, &pageStart, &granule)) {
        last = granule;
        from = pageStart + 1;
    }
    lastFrame = FrameOfGranule(last);
}

bool COggTheoraSource::GetDuration(int64_t* duration) const {
    CFrameRate rate{};
    if (!accepted || lastFrame < 0 || !GetFrameRate(&rate))
        return false;
    *duration = PictureTime(lastFrame + 1, rate);
    return true;
}

bool COggTheoraSource::Seek(int64_t frame, bool byTime, int64_t time, int64_t* reached, bool* clamped) {
    if (!accepted || stream == nullptr)
        return false;
    CFrameRate rate{};
    if (!GetFrameRate(&rate))
        return false;
    *clamped = false;
    if (byTime) {
        frame = time <= 0 ? 0
                          : static_cast<int64_t>(static_cast<__int128>(time) * rate.numerator /
                                                 (static_cast<__int128>(rate.denominator) * 10'000'000));
        while (frame > 0 && PictureTime(frame, rate) > time)
            --frame;
        while (PictureTime(frame + 1, rate) <= time)
            ++frame;
    }
    if (frame < 0) {
        frame = 0;
        *clamped = true;
    }
    if (lastFrame >= 0 && frame > lastFrame) {
        frame = lastFrame;
        *clamped = true;
    }
    const int shift = lib->theoraInfo.keyframe_granule_shift;

    // The key frame of the target: that of the last page ending at or before it.
    int64_t key = -1;
    int64_t lo = dataStart;
    int64_t hi = stream->GetSize();
    int64_t bestStart = -1;
    int64_t bestGranule = -1;
    auto bisect = [&](int64_t below) {
        // The last page whose last packet's frame is below `below`.
        int64_t low = lo;
        int64_t high = hi;
        int64_t start = -1;
        int64_t granule = -1;
        while (high - low > kBisectionSpan) {
            const int64_t middle = low + (high - low) / 2;
            int64_t pageStart = 0;
            int64_t pageGranule = 0;
            if (!FindPage(middle, &pageStart, &pageGranule) || FrameOfGranule(pageGranule) >= below) {
                high = middle;
            } else {
                low = pageStart + 1;
                start = pageStart;
                granule = pageGranule;
            }
        }
        // The rest in order.
        int64_t pageStart = 0;
        int64_t pageGranule = 0;
        for (int64_t at = low; FindPage(at, &pageStart, &pageGranule) && FrameOfGranule(pageGranule) < below;
             at = pageStart + 1) {
            start = pageStart;
            granule = pageGranule;
        }
        bestStart = start;
        bestGranule = granule;
    };
    bisect(frame + 1);
    if (bestStart >= 0 && FrameOfGranule(bestGranule) >= 0) {
        // The key frame of the last frame ending by the target, unless a key
        // frame comes between: found as the packets are read below.
        key = FrameOfGranule((bestGranule >> shift) << shift);
        if (key < 0)
            key = 0;
        bisect(key);
    }

    presentFrom = frame;
    bool fromKey = false;
    if (key <= 0 || bestStart < 0 || bestGranule <= 0) {
        // From the first picture on, as a decode from the start does.
        if (!Open())
            return false;
        presentFrom = frame;
    } else {
        fromKey = true;
        ResyncAt(bestStart);
        // The packets that end on the found page are before the key frame;
        // those after it are counted from its granule position, and decoding
        // starts at the first key frame, with the decoder told its number.
        int64_t counter = FrameOfGranule(bestGranule);
        bool firstPage = true;
        bool started = false;
        while (!started) {
            int taken = ogg_stream_packetout(&lib->theoraStream, &lib->packet);
            if (taken < 0 && !firstPage) {
                // Packets lost: they can no longer be counted, so from the start.
                fromKey = false;
                break;
            }
            if (taken < 0)
                continue;
            if (taken == 0) {
                bool paged = false;
                for (;;) {
                    const int result = ogg_sync_pageout(&lib->sync, &lib->page);
                    if (result > 0) {
                        RoutePage();
                        paged = true;
                        break;
                    }
                    if (result == 0 && FillSyncBuffer() == 0)
                        break;
                }
                if (!paged)
                    return false;
                if (firstPage) {
                    // Everything that ends on the found page is older.
                    while (ogg_stream_packetout(&lib->theoraStream, &lib->packet) != 0) {
                    }
                    firstPage = false;
                }
                continue;
            }
            ++counter;
            if (lib->packet.bytes > 0 && th_packet_iskeyframe(&lib->packet) > 0 && counter <= frame) {
                // Told as the granule position of this key frame.
                ogg_int64_t granule = counter << shift;
                granule += (counter - FrameOfGranule(granule)) << shift;
                th_decode_ctl(lib->decoder, TH_DECCTL_SET_GRANPOS, &granule, sizeof granule);
                started = true;
                // Decoded and delivered (or held back) by DecodeFrame, which
                // takes this packet first.
                pendingPacket = true;
            } else if (counter > frame) {
                // No key frame before the target on this path: from the start.
                fromKey = false;
                break;
            }
        }
        if (!fromKey) {
            if (!Open())
                return false;
            presentFrom = frame;
        }
    }
    // The target is the first frame delivered. Packets lost on the way make
    // the count from the key frame unsure: then from the start, as a decode
    // from the start numbers them.
    deliveredAfterSeek = false;
    const uint64_t holesBefore = holes;
    for (;;) {
        if (fromKey && holes != holesBefore && !deliveredAfterSeek) {
            if (!Open())
                return false;
            presentFrom = frame;
            fromKey = false;
        }
        if (!DecodeFrame()) {
            *clamped = true;
            return false;
        }
        if (deliveredAfterSeek)
            break;
    }
    *reached = frameNumber;
    return true;
}

}  // namespace quon
