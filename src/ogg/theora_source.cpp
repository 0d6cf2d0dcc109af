// Opening and closing the Ogg Theora source: the beginning-of-stream pass
// that finds the Theora and Vorbis streams, the header pass, and the set-up
// of the decoder and the frame pool.
#include "ogg/theora_source.h"

#include "base/error.h"
#include "base/picture_limits.h"
#include "frames/video_frame.h"
#include "ogg/decoder_calls.h"
#include "ogg/theora_libraries.h"
#include "stream/stream.h"

namespace quon {
namespace {

constexpr int32_t kReadSize = 4096;
// A file whose first Ogg page does not start within this many bytes is not
// Ogg; source selection runs on the window thread, so it must not read a
// large file of another kind to its end.
constexpr int64_t kOggSearchLimit = 64 * 1024;

constexpr const char* kTheoraHeaderError = "Error parsing Theora stream headers; 不正なストリーム？";
constexpr const char* kVorbisHeaderError = "Error parsing Vorbis stream headers; 不正なストリーム？";
constexpr const char* kHeaderEndError = "End of file while searching for codec headers.";

}  // namespace

CTheoraDecoderCalls theoraCalls{th_decode_alloc, th_decode_packetin};

void SetTheoraDecoderCallsForTesting(const CTheoraDecoderCalls& calls) {
    theoraCalls.alloc = calls.alloc != nullptr ? calls.alloc : th_decode_alloc;
    theoraCalls.packetIn = calls.packetIn != nullptr ? calls.packetIn : th_decode_packetin;
}

COggTheoraSource::COggTheoraSource(CStream* stream, IVideoDownstream* downstream)
    : lib(std::make_unique<CLibraries>()), stream(stream), downstream(downstream) {}

COggTheoraSource::~COggTheoraSource() {
    Close();
}

bool COggTheoraSource::GetPictureSize(uint32_t* width, uint32_t* height) const {
    if (!accepted)
        return false;
    *width = lib->theoraInfo.pic_width;
    *height = lib->theoraInfo.pic_height;
    return true;
}

bool COggTheoraSource::GetFrameRate(CFrameRate* rate) const {
    if (!accepted || lib->theoraInfo.fps_numerator == 0 || lib->theoraInfo.fps_denominator == 0)
        return false;
    *rate = {lib->theoraInfo.fps_numerator, lib->theoraInfo.fps_denominator};
    return true;
}

bool COggTheoraSource::GetPictureFormat(CPictureFormat* format) const {
    if (!accepted)
        return false;
    *format = CPictureFormat{};
    format->sampleAspect =
        ReducedAspect(lib->theoraInfo.aspect_numerator, lib->theoraInfo.aspect_denominator);
    format->chromaSiting = kChromaCentred;
    return true;
}

int32_t COggTheoraSource::FillSyncBuffer() {
    if (stream == nullptr)
        return 0;
    char* room = ogg_sync_buffer(&lib->sync, kReadSize);
    if (room == nullptr)
        return 0;
    int32_t count = stream->Read(room, kReadSize);
    if (count <= 0)
        return 0;
    ogg_sync_wrote(&lib->sync, count);
    return count;
}

void COggTheoraSource::RoutePage() {
    if (hasTheora)
        ogg_stream_pagein(&lib->theoraStream, &lib->page);
    if (hasVorbis)
        ogg_stream_pagein(&lib->vorbisStream, &lib->page);
}

bool COggTheoraSource::Open() {
    Close();
    hasTheora = false;
    hasVorbis = false;
    theoraHeaders = 0;
    vorbisHeaders = 0;
    frameReady = false;
    frameTime = 0;
    frameNumber = 0;
    presentFrom = 0;
    pendingPacket = false;
    postProcessingLevelMax = 0;
    postProcessingLevel = 0;
    lib->decoder = nullptr;
    lib->setupInfo = nullptr;
    currentFrame = nullptr;
    frameLocked = false;
    headerResult = 0;
    decodeMilliseconds = 0;
    decodeNanoseconds = 0;
    ogg_sync_init(&lib->sync);
    syncReady = true;
    vorbis_info_init(&lib->vorbisInfo);
    vorbis_comment_init(&lib->vorbisComment);
    vorbisInfoReady = true;
    th_comment_init(&lib->theoraComment);
    th_info_init(&lib->theoraInfo);
    theoraInfoReady = true;
    if (stream != nullptr)
        stream->Seek(0, Begin);  // the MPEG-1 attempt has moved the position

    FindStreams();
    ReadHeaders();
    if (!SetUpDecoder())
        return false;

    // Vorbis is only checked: no page goes to it from now on.
    hasVorbis = false;
    accepted = hasTheora;
    if (accepted) {
        theoraSerial = static_cast<uint32_t>(lib->theoraStream.serialno);
        // The duration from the file's end; the sync layer reads on from here.
        const int64_t position = stream != nullptr ? stream->Tell() : 0;
        ReadDuration();
        if (stream != nullptr)
            stream->Seek(position, Begin);
    }
    return accepted;
}

void COggTheoraSource::FindStreams() {
    int64_t skipped = 0;
    bool pageSeen = false;
    for (;;) {
        if (FillSyncBuffer() == 0)
            return;
        for (;;) {
            // Page seeking rather than page output, so that the bytes skipped
            // before the first page can be counted.
            long found = ogg_sync_pageseek(&lib->sync, &lib->page);
            if (found == 0)
                break;
            if (found < 0) {
                skipped += -found;
                if (!pageSeen && skipped >= kOggSearchLimit)
                    return;
                continue;
            }
            pageSeen = true;
            if (!ogg_page_bos(&lib->page)) {
                // The first page of the stream data; its packets are needed.
                RoutePage();
                return;
            }
            ogg_stream_state candidate;
            ogg_stream_init(&candidate, ogg_page_serialno(&lib->page));
            ogg_stream_pagein(&candidate, &lib->page);
            // A beginning-of-stream page without a whole first packet cannot
            // start a stream we follow.
            bool gotPacket = ogg_stream_packetout(&candidate, &lib->packet) == 1;
            if (gotPacket && !hasTheora) {
                headerResult =
                    th_decode_headerin(&lib->theoraInfo, &lib->theoraComment, &lib->setupInfo, &lib->packet);
                if (headerResult >= 0) {
                    lib->theoraStream = candidate;  // the state moves, it is not cleared
                    hasTheora = true;
                    theoraHeaders = 1;
                    if (headerResult > 0)
                        ogg_stream_packetout(&lib->theoraStream, nullptr);
                    continue;
                }
            }
            if (gotPacket && !hasVorbis &&
                vorbis_synthesis_headerin(&lib->vorbisInfo, &lib->vorbisComment, &lib->packet) >= 0) {
                lib->vorbisStream = candidate;
                hasVorbis = true;
                vorbisHeaders = 1;
                continue;
            }
            ogg_stream_clear(&candidate);
        }
        if (!pageSeen && skipped >= kOggSearchLimit)
            return;
    }
}

void COggTheoraSource::ReadHeaders() {
    for (;;) {
        while (hasTheora && headerResult != 0) {
            int peeked = ogg_stream_packetpeek(&lib->theoraStream, &lib->packet);
            if (peeked == 0)
                break;
            if (peeked < 0)
                continue;  // a gap; the peek has stepped past it
            headerResult =
                th_decode_headerin(&lib->theoraInfo, &lib->theoraComment, &lib->setupInfo, &lib->packet);
            if (headerResult < 0)
                throw CError(kTheoraHeaderError);
            // The first video packet (result 0) stays for the decoder.
            if (headerResult > 0)
                ogg_stream_packetout(&lib->theoraStream, nullptr);
            ++theoraHeaders;
        }
        while (hasVorbis && vorbisHeaders < 3) {
            int taken = ogg_stream_packetout(&lib->vorbisStream, &lib->packet);
            if (taken == 0)
                break;
            if (taken < 0 ||
                vorbis_synthesis_headerin(&lib->vorbisInfo, &lib->vorbisComment, &lib->packet) != 0)
                throw CError(kVorbisHeaderError);
            ++vorbisHeaders;
        }
        if (!(hasTheora && headerResult != 0) && !(hasVorbis && vorbisHeaders < 3))
            return;
        // -1 reports skipped bytes; a page may still follow in the buffer.
        int taken = ogg_sync_pageout(&lib->sync, &lib->page);
        if (taken > 0)
            RoutePage();
        else if (taken == 0 && FillSyncBuffer() == 0)
            throw CError(kHeaderEndError);
    }
}

bool COggTheoraSource::SetUpDecoder() {
    if (!hasTheora) {
        th_info_clear(&lib->theoraInfo);
        th_comment_clear(&lib->theoraComment);
        theoraInfoReady = false;
    } else {
        // libtheora allocates reference frames of the coded size, which the
        // header may put at a million pixels a side; nothing larger than the
        // largest surface can be shown anyway. The picture lies inside it.
        if (lib->theoraInfo.frame_width > kMaxSurfaceSide || lib->theoraInfo.frame_height > kMaxSurfaceSide)
            return false;
        lib->decoder = theoraCalls.alloc(&lib->theoraInfo, lib->setupInfo);
        // Without a decoder no frame could ever come; let the next source try.
        if (lib->decoder == nullptr)
            return false;
        th_decode_ctl(lib->decoder, TH_DECCTL_GET_PPLEVEL_MAX, &postProcessingLevelMax,
                      sizeof postProcessingLevelMax);
        postProcessingLevel = requestedPostProcessingLevel;
        th_decode_ctl(lib->decoder, TH_DECCTL_SET_PPLEVEL, &postProcessingLevel, sizeof postProcessingLevel);
        th_stripe_callback callback{this, &CLibraries::OnStripeDecoded};
        th_decode_ctl(lib->decoder, TH_DECCTL_SET_STRIPE_CB, &callback, sizeof callback);
    }

    if (hasVorbis) {
        vorbis_synthesis_init(&lib->vorbisDsp, &lib->vorbisInfo);
        vorbis_block_init(&lib->vorbisDsp, &lib->vorbisBlock);
        vorbisSynthesisReady = true;
    } else {
        vorbis_info_clear(&lib->vorbisInfo);
        vorbis_comment_clear(&lib->vorbisComment);
        vorbisInfoReady = false;
    }

    decodeMilliseconds = 0;
    decodeNanoseconds = 0;
    if (hasTheora) {
        pool = downstream->GetFramePool();
        // 4:2:0 frames need an even size; the extra row or column is filled
        // from the coded frame where it has one.
        CFramePoolConfig request{1, (lib->theoraInfo.pic_width + 1) & ~1u,
                                 (lib->theoraInfo.pic_height + 1) & ~1u};
        CFramePoolConfig actual{};
        pool->Configure(request, &actual);
        pool->AllocateFrames();
    }
    return true;
}

void COggTheoraSource::ReleaseCurrentFrame() {
    if (currentFrame == nullptr)
        return;
    if (frameLocked)
        Unlock(currentFrame);
    if (pool != nullptr)
        pool->Release(currentFrame);
    currentFrame = nullptr;
    frameLocked = false;
}

void COggTheoraSource::Close() {
    // A frame that a failed packet left half-filled would be lost to the pool.
    ReleaseCurrentFrame();
    if (vorbisHeaders > 0) {
        ogg_stream_clear(&lib->vorbisStream);
        vorbisHeaders = 0;
    }
    if (vorbisSynthesisReady) {
        vorbis_block_clear(&lib->vorbisBlock);
        vorbis_dsp_clear(&lib->vorbisDsp);
        vorbisSynthesisReady = false;
    }
    if (vorbisInfoReady) {
        vorbis_comment_clear(&lib->vorbisComment);
        vorbis_info_clear(&lib->vorbisInfo);
        vorbisInfoReady = false;
    }
    if (hasTheora) {
        ogg_stream_clear(&lib->theoraStream);
        hasTheora = false;
    }
    if (lib->decoder != nullptr) {
        th_stripe_callback none{nullptr, nullptr};
        th_decode_ctl(lib->decoder, TH_DECCTL_SET_STRIPE_CB, &none, sizeof none);
        th_decode_free(lib->decoder);
        lib->decoder = nullptr;
    }
    if (lib->setupInfo != nullptr) {
        th_setup_free(lib->setupInfo);
        lib->setupInfo = nullptr;
    }
    if (theoraInfoReady) {
        th_comment_clear(&lib->theoraComment);
        th_info_clear(&lib->theoraInfo);
        theoraInfoReady = false;
    }
    if (syncReady) {
        ogg_sync_clear(&lib->sync);
        syncReady = false;
    }
    hasVorbis = false;
    accepted = false;
    frameReady = false;
}

}  // namespace quon
