// The Theora decode loop: packets of the Theora stream go to libtheora, whose
// stripe callback copies finished rows straight into the pool frame; the
// frame is stamped from the granule position and handed on.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "frames/picture_time.h"
#include "frames/video_frame.h"
#include "ogg/decoder_calls.h"
#include "ogg/theora_libraries.h"
#include "ogg/theora_source.h"
#include "stream/stream.h"

namespace quon {

bool COggTheoraSource::DecodeFrame() {
    if (!accepted)
        return false;
    // Drain the packets at hand before reading more of the file.
    while (!frameReady) {
        while (!frameReady) {
            int taken = 1;
            if (pendingPacket)
                pendingPacket = false;
            else
                taken = ogg_stream_packetout(&lib->theoraStream, &lib->packet);
            if (taken == 0)
                break;
            // The gap is stepped over: the packets behind it are decoded now,
            // not after more of the file, which at its end never comes.
            if (taken < 0) {
                ++holes;
                continue;
            }
            if (lib->packet.granulepos >= 0)
                th_decode_ctl(lib->decoder, TH_DECCTL_SET_GRANPOS, &lib->packet.granulepos,
                              sizeof lib->packet.granulepos);
            const int64_t waitedBefore = pool != nullptr ? pool->waitNanoseconds.load() : 0;
            const auto start = std::chrono::steady_clock::now();
            ogg_int64_t granule = -1;
            // Duplicate frames (TH_DUPFRAME) and rejected packets produce nothing.
            if (theoraCalls.packetIn(lib->decoder, &lib->packet, &granule) == 0) {
                frameNumber = th_granule_frame(lib->decoder, granule);
                frameTime = PictureTime(frameNumber,
                                        {lib->theoraInfo.fps_numerator, lib->theoraInfo.fps_denominator});
                frameReady = true;
            }
            // The wait for a free frame inside the stripe callback is the
            // renderer's pacing, not decoding.
            const int64_t waited = (pool != nullptr ? pool->waitNanoseconds.load() : 0) - waitedBefore;
            decodeNanoseconds +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                    .count() -
                waited;
            decodeMilliseconds = static_cast<uint32_t>(static_cast<uint64_t>(decodeNanoseconds) / 1'000'000);
        }
        if (frameReady)
            break;
        // Pages already in the sync layer first (a seek leaves some there).
        bool paged = false;
        for (int taken; (taken = ogg_sync_pageout(&lib->sync, &lib->page)) != 0;)
            if (taken > 0) {
                RoutePage();
                paged = true;
            }
        if (paged)
            continue;
        if (FillSyncBuffer() == 0)
            return false;
        // -1 only reports skipped bytes: pages behind them are still taken,
        // or at the end of the file they would be lost.
        for (int taken; (taken = ogg_sync_pageout(&lib->sync, &lib->page)) != 0;)
            if (taken > 0)
                RoutePage();
    }

    // Frames before a seek's target are decoded as references only.
    const bool present = frameNumber >= presentFrom;
    if (present)
        deliveredAfterSeek = true;
    if (currentFrame != nullptr) {
        if (frameLocked)
            Unlock(currentFrame);
        currentFrame->time = frameTime;
        // `packet` is still the one that made this frame.
        currentFrame->pictureType = th_packet_iskeyframe(&lib->packet) > 0 ? kKeyPicture : kInterPicture;
        currentFrame->codedSize = lib->packet.bytes > 0 ? static_cast<uint32_t>(lib->packet.bytes) : 0;
        pool->NoteFilled(currentFrame);
        if (renderFrames && present)
            downstream->DeliverFrame(currentFrame);
        else
            pool->Release(currentFrame);
        currentFrame = nullptr;
        frameLocked = false;
    }
    frameReady = false;
    return true;
}

void COggTheoraSource::CLibraries::OnStripeDecoded(void* context, th_ycbcr_buffer buffer, int firstRow,
                                                   int endRow) {
    auto* self = static_cast<COggTheoraSource*>(context);
    if (self->currentFrame == nullptr) {
        self->frameLocked = false;
        CVideoFrame* frame = nullptr;
        // Blocks inside the decoder until the renderer gives the frame back.
        if (self->pool == nullptr || !self->pool->Acquire(&frame) || frame == nullptr)
            return;
        self->currentFrame = frame;
        CFrameView view;
        // A failed lock leaves this picture's rows uncopied; the frame is
        // still stamped and delivered.
        if (!LockView(frame, &view))
            return;
        self->planes[0] = view.y;
        self->planes[1] = view.cr;
        self->planes[2] = view.cb;
        self->strides[0] = static_cast<int32_t>(view.yPitch);
        self->strides[1] = static_cast<int32_t>(view.chromaPitch);
        self->strides[2] = static_cast<int32_t>(view.chromaPitch);
        self->frameWidth = view.width;
        self->frameHeight = view.height;
        self->frameLocked = true;
    }
    if (self->frameLocked)
        CopyStripe(*self, firstRow, buffer, endRow);
}

void COggTheoraSource::CLibraries::CopyStripe(COggTheoraSource& self, int firstRow, th_ycbcr_buffer buffer,
                                              int endRow) {
    // Source planes come as Y, Cb, Cr; the frame holds Y, Cr, Cb.
    static constexpr int kDestinationPlane[3] = {0, 2, 1};
    const th_img_plane& luma = buffer[0];
    for (int k = 0; k < 3; ++k) {
        const th_img_plane& source = buffer[k];
        if (source.data == nullptr || source.width <= 0 || source.height <= 0)
            continue;
        // Decimation of this source plane against luma (1 or 2 per axis), and
        // of the frame's plane, which is always 4:2:0.
        int sourceXDec = source.width < luma.width ? 2 : 1;
        int sourceYDec = source.height < luma.height ? 2 : 1;
        int frameDec = k == 0 ? 1 : 2;
        // Source samples per frame sample: 2 where 4:2:2 or 4:4:4 chroma is
        // subsampled into the 4:2:0 frame.
        int stepX = std::max(1, frameDec / sourceXDec);
        int stepY = std::max(1, frameDec / sourceYDec);
        int64_t originX = self.lib->theoraInfo.pic_x / static_cast<uint32_t>(sourceXDec);
        int64_t originY = self.lib->theoraInfo.pic_y / static_cast<uint32_t>(sourceYDec);
        int64_t frameRows = k == 0 ? self.frameHeight : self.frameHeight / 2;
        int64_t frameColumns = k == 0 ? self.frameWidth : self.frameWidth / 2;
        // Never read outside the source plane, whatever the headers claim.
        frameRows = std::min<int64_t>(frameRows, (source.height - originY) / stepY);
        frameColumns = std::min<int64_t>(frameColumns, (source.width - originX) / stepX);
        if (frameRows <= 0 || frameColumns <= 0)
            continue;

        // Source rows that this stripe completes, in the coded frame. Frame row
        // j is copied by the stripe that holds its first source row; with
        // stepY 2 the second row lies below it, and libtheora finishes the
        // picture from the bottom up, so that row is already done.
        int64_t stripeBegin = static_cast<int64_t>(firstRow) * 8 / sourceYDec;
        int64_t stripeEnd = std::min<int64_t>(static_cast<int64_t>(endRow) * 8 / sourceYDec, source.height);
        if (stripeEnd <= originY)
            continue;
        int64_t rowBegin = std::max<int64_t>(0, (stripeBegin - originY + stepY - 1) / stepY);
        int64_t rowEnd = std::min<int64_t>(frameRows, (stripeEnd - originY + stepY - 1) / stepY);

        uint8_t* destination = self.planes[kDestinationPlane[k]];
        int32_t destinationStride = self.strides[kDestinationPlane[k]];
        for (int64_t row = rowBegin; row < rowEnd; ++row) {
            const uint8_t* from =
                source.data + static_cast<ptrdiff_t>(source.stride) * (originY + row * stepY) + originX;
            uint8_t* to = destination + static_cast<ptrdiff_t>(destinationStride) * row;
            if (stepX == 1 && stepY == 1) {
                std::memcpy(to, from, static_cast<size_t>(frameColumns));
            } else if (stepY == 1) {
                for (int64_t x = 0; x < frameColumns; ++x)
                    to[x] = static_cast<uint8_t>((from[2 * x] + from[2 * x + 1] + 1) >> 1);
            } else if (stepX == 1) {
                const uint8_t* below = from + source.stride;
                for (int64_t x = 0; x < frameColumns; ++x)
                    to[x] = static_cast<uint8_t>((from[x] + below[x] + 1) >> 1);
            } else {
                const uint8_t* below = from + source.stride;
                for (int64_t x = 0; x < frameColumns; ++x)
                    to[x] = static_cast<uint8_t>(
                        (from[2 * x] + from[2 * x + 1] + below[2 * x] + below[2 * x + 1] + 2) >> 2);
            }
        }
    }
}

}  // namespace quon
