#include "ffmpeg/ffmpeg_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/picture_limits.h"
#include "ffmpeg/ffmpeg_binding.h"
#include "frames/picture_time.h"
#include "frames/video_frame.h"

namespace quon {
namespace {

// Frames in this source's pool: decoding may run this many pictures ahead.
constexpr uint32_t kPoolFrames = 5;
// Used when the stream states no frame rate at all.
constexpr int32_t kDefaultRate = 25;
// Rows of the conversion buffer start on this boundary, as swscale's SIMD prefers.
constexpr int kRowAlignment = 64;

int AlignUp(int value, int alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

bool UsableRate(AVRational rate) {
    return rate.num > 0 && rate.den > 0;
}

uint8_t FramePictureType(AVPictureType type) {
    switch (type) {
        case AV_PICTURE_TYPE_I:
            return kIntraPicture;
        case AV_PICTURE_TYPE_P:
            return kPredictedPicture;
        case AV_PICTURE_TYPE_B:
            return kBidirectionalPicture;
        case AV_PICTURE_TYPE_S:
            return kSwitchingPicture;
        case AV_PICTURE_TYPE_SI:
            return kSwitchingIntraPicture;
        case AV_PICTURE_TYPE_SP:
            return kSwitchingPredictedPicture;
        case AV_PICTURE_TYPE_BI:
            return kBiIntraPicture;
        default:
            return kUnknownPicture;
    }
}

// The aspect, siting, range and fields that the stream states, as ffmpeg's
// own outputs state them: the container's sample aspect when it gives a
// usable one, else the codec's.
CPictureFormat StreamPictureFormat(const AVStream* video) {
    const AVCodecParameters* parameters = video->codecpar;
    CPictureFormat format;
    AVRational aspect = video->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = parameters->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0)
        format.sampleAspect = ReducedAspect(uint32_t(aspect.num), uint32_t(aspect.den));
    switch (parameters->chroma_location) {
        case AVCHROMA_LOC_LEFT:
            format.chromaSiting = kChromaLeft;
            break;
        case AVCHROMA_LOC_TOPLEFT:
            format.chromaSiting = kChromaTopLeft;
            break;
        default:
            format.chromaSiting = kChromaCentred;
            break;
    }
    if (parameters->color_range == AVCOL_RANGE_MPEG)
        format.range = kRangeLimited;
    else if (parameters->color_range == AVCOL_RANGE_JPEG)
        format.range = kRangeFull;
    switch (parameters->field_order) {
        case AV_FIELD_TT:
        case AV_FIELD_TB:
            format.fieldOrder = kTopFieldFirst;
            break;
        case AV_FIELD_BB:
        case AV_FIELD_BT:
            format.fieldOrder = kBottomFieldFirst;
            break;
        default:
            format.fieldOrder = kProgressive;
            break;
    }
    return format;
}

}  // namespace

CFFmpegSource::CFFmpegSource(IVideoDownstream* downstream, CStream* stream, const std::string* fileName)
    : stream(stream), downstream(downstream), fileName(fileName) {}

CFFmpegSource::~CFFmpegSource() {
    // FFmpeg's objects must go while its code is still mapped.
    CloseInput();
    module.reset();
}

bool CFFmpegSource::BindLibrary() {
    if (module)
        return true;
    module = quon::BindLibrary(&refusal);
    if (!module)
        return false;
    // The player's only diagnostic output is its timing line.
    module->entryPoints.av_log_set_level(AV_LOG_QUIET);
    return true;
}

bool CFFmpegSource::Open() {
    refusal.clear();
    if (downstream == nullptr || !BindLibrary() || !OpenInput())
        return false;
    pool = downstream->GetFramePool();
    if (pool == nullptr)
        return false;
    // Frames have W/2 x H/2 chroma, so an odd size is rounded up to even.
    auto even = [](int side) { return static_cast<uint32_t>(side > 0 ? side + (side & 1) : 0); };
    CFramePoolConfig request{kPoolFrames, even(codecContext->width), even(codecContext->height)};
    pool->Configure(request, nullptr);
    pool->AllocateFrames();
    pictureCount = 0;
    return true;
}

bool CFFmpegSource::OpenInput() {
    if (opened)
        return true;
    if (!module || fileName == nullptr)
        return false;
    const FFmpegEntryPoints& ff = module->entryPoints;

    // Only the named file is read: no network, and a name that looks like
    // "scheme:..." is still a file.
    AVDictionary* options = nullptr;
    ff.av_dict_set(&options, "protocol_whitelist", "file", 0);
    std::string url = "file:" + *fileName;
    formatContext = ff.avformat_alloc_context();
    if (formatContext == nullptr) {
        ff.av_dict_free(&options);
        return false;
    }
    formatContext->interrupt_callback.callback = &CFFmpegSource::InterruptReads;
    formatContext->interrupt_callback.opaque = this;
    int result = ff.avformat_open_input(&formatContext, url.c_str(), nullptr, &options);
    ff.av_dict_free(&options);
    if (result < 0) {
        formatContext = nullptr;  // FFmpeg frees the context when opening fails
        return false;
    }
    if (ff.avformat_find_stream_info(formatContext, nullptr) < 0) {
        CloseInput();
        return false;
    }

    videoStreamIndex = -1;
    for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
        const AVCodecParameters* parameters = formatContext->streams[i]->codecpar;
        if (parameters != nullptr && parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoStreamIndex = static_cast<int32_t>(i);
            break;
        }
    }
    if (videoStreamIndex < 0) {
        CloseInput();
        return false;
    }
    AVStream* video = formatContext->streams[videoStreamIndex];
    const AVCodec* decoder = ff.avcodec_find_decoder(video->codecpar->codec_id);
    if (decoder == nullptr) {
        CloseInput();
        return false;
    }
    codecContext = ff.avcodec_alloc_context3(decoder);
    if (codecContext == nullptr || ff.avcodec_parameters_to_context(codecContext, video->codecpar) < 0) {
        CloseInput();
        return false;
    }
    codecContext->pkt_timebase = video->time_base;
    // A header may claim any size; five frames of it must stay allocatable,
    // and nothing larger could be shown.
    if (codecContext->width > static_cast<int>(kMaxSurfaceSide) ||
        codecContext->height > static_cast<int>(kMaxSurfaceSide)) {
        CloseInput();
        return false;
    }
    if (ff.avcodec_open2(codecContext, decoder, nullptr) < 0) {
        CloseInput();
        return false;
    }
    codecName = decoder->name != nullptr ? decoder->name : "";
    // Reading the stream information has decoded enough to know the size;
    // a stream still without one has nothing to show (a forged 0x0 header).
    if (codecContext->width <= 0 || codecContext->height <= 0) {
        refusal = "FFmpeg finds no picture size in the video stream (" + std::to_string(codecContext->width) +
                  "x" + std::to_string(codecContext->height) + ")";
        CloseInput();
        return false;
    }
    picture = ff.av_frame_alloc();
    held = ff.av_frame_alloc();
    packet = ff.av_packet_alloc();
    if (picture == nullptr || held == nullptr || packet == nullptr) {
        CloseInput();
        return false;
    }

    // Current decoders leave the codec's time base unset, so the picture
    // period comes from the stream.
    AVRational rate{kDefaultRate, 1};
    if (UsableRate(video->avg_frame_rate))
        rate = video->avg_frame_rate;
    else if (UsableRate(video->r_frame_rate))
        rate = video->r_frame_rate;
    rateNum = rate.num;
    rateDen = rate.den;
    pictureFormat = StreamPictureFormat(video);
    // A bare bitstream: an index made as it is read, and no seek of its own.
    stampsMadeUp = (formatContext->iformat->flags & AVFMT_GENERIC_INDEX) != 0 &&
                   formatContext->iformat->read_seek == nullptr;
    stampsMayBreak = (formatContext->iformat->flags & AVFMT_TS_DISCONT) != 0 &&
                     (formatContext->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0;
    draining = false;
    readIndex = 0;
    readFrom = -1;
    opened = true;
    return true;
}

int CFFmpegSource::InterruptReads(void* self) {
    const std::atomic<bool>* abandon = static_cast<CFFmpegSource*>(self)->abandon;
    return abandon != nullptr && abandon->load() ? 1 : 0;
}

void CFFmpegSource::CloseInput() {
    opened = false;
    if (!module)
        return;
    const FFmpegEntryPoints& ff = module->entryPoints;
    if (scaler != nullptr)
        ff.sws_freeContext(scaler);
    scaler = nullptr;
    if (picture != nullptr)
        ff.av_frame_free(&picture);
    if (held != nullptr)
        ff.av_frame_free(&held);
    if (packet != nullptr)
        ff.av_packet_free(&packet);
    if (codecContext != nullptr)
        ff.avcodec_free_context(&codecContext);
    if (formatContext != nullptr)
        ff.avformat_close_input(&formatContext);
    picture = nullptr;
    held = nullptr;
    packet = nullptr;
    codecContext = nullptr;
    formatContext = nullptr;
}

bool CFFmpegSource::DecodePicture() {
    if (!opened)
        return false;
    const FFmpegEntryPoints& ff = module->entryPoints;
    for (;;) {
        int result = ff.avcodec_receive_frame(codecContext, picture);
        if (result == 0)
            return true;
        // End of the drained decoder, or a decode error: either ends the stream.
        if (result != AVERROR(EAGAIN) || draining)
            return false;

        // The decoder wants input: the next packet of the video stream.
        for (;;) {
            if (ff.av_read_frame(formatContext, packet) < 0) {
                // Read on from the start to the end: every stamp is checked.
                if (stampsMayBreak && readIndex >= 0 && readIndex == checkedPackets &&
                    (abandon == nullptr || !abandon->load()))
                    checkedToEnd = true;
                // Input exhausted (or unreadable): ask for the pictures the
                // decoder still holds.
                draining = true;
                result = ff.avcodec_send_packet(codecContext, nullptr);
                if (result < 0 && result != AVERROR_EOF)
                    return false;
                break;
            }
            if (packet->stream_index != videoStreamIndex) {
                ff.av_packet_unref(packet);
                continue;
            }
            NoteRead();
            result = ff.avcodec_send_packet(codecContext, packet);
            ff.av_packet_unref(packet);
            if (result < 0)
                return false;
            break;
        }
    }
}

bool CFFmpegSource::PreparePlanes(const uint8_t* planes[3], int pitches[3]) {
    if (picture->width <= 0 || picture->height <= 0)
        return false;
    if (picture->format == AV_PIX_FMT_YUV420P) {
        for (int i = 0; i < 3; ++i) {
            planes[i] = picture->data[i];
            pitches[i] = picture->linesize[i];
        }
        return true;
    }

    // Any other layout (4:2:2, 4:4:4, packed RGB, palette, deeper samples,
    // full-range 4:2:0) is converted, never read as if it were 4:2:0.
    const FFmpegEntryPoints& ff = module->entryPoints;
    auto format = static_cast<AVPixelFormat>(picture->format);
    if (ff.sws_isSupportedInput(format) <= 0)
        return false;
    int width = picture->width;
    int height = picture->height;
    scaler = ff.sws_getCachedContext(scaler, width, height, format, width, height, AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler == nullptr)
        return false;
    if (width != convertedWidth || height != convertedHeight) {
        int lumaPitch = AlignUp(width, kRowAlignment);
        int chromaPitch = AlignUp((width + 1) / 2, kRowAlignment);
        int chromaRows = (height + 1) / 2;
        size_t lumaSize = static_cast<size_t>(lumaPitch) * height;
        size_t chromaSize = static_cast<size_t>(chromaPitch) * chromaRows;
        // One spare row: vector code may touch a little past the last one.
        converted.assign(lumaSize + 2 * chromaSize + lumaPitch + kRowAlignment, 0);
        uint8_t* base = converted.data();
        base += (kRowAlignment - reinterpret_cast<uintptr_t>(base) % kRowAlignment) % kRowAlignment;
        convertedPlanes[0] = base;
        convertedPlanes[1] = base + lumaSize;
        convertedPlanes[2] = base + lumaSize + chromaSize;
        convertedPitches[0] = lumaPitch;
        convertedPitches[1] = chromaPitch;
        convertedPitches[2] = chromaPitch;
        convertedWidth = width;
        convertedHeight = height;
    }
    if (ff.sws_scale(scaler, picture->data, picture->linesize, 0, height, convertedPlanes,
                     convertedPitches) <= 0)
        return false;
    for (int i = 0; i < 3; ++i) {
        planes[i] = convertedPlanes[i];
        pitches[i] = convertedPitches[i];
    }
    return true;
}

bool CFFmpegSource::DecodeFrame() {
    if (!DecodePicture())
        return false;
    if (!firstStampKnown && pictureCount == 0 && PictureStamp() != AV_NOPTS_VALUE) {
        firstStamp = PictureStamp();
        firstStampKnown = true;
    }
    // A seek numbers pictures by their time stamps; once a stamp is seen that
    // does not give its picture's number (stamps that jump, or go back where
    // streams are joined), seeks count from the start instead.
    if (firstStampKnown && picture->pts != AV_NOPTS_VALUE && NumberOfStamp(picture->pts) != pictureCount)
        stampsDisagree = true;
    return DeliverDecoded();
}

bool CFFmpegSource::DeliverDecoded() {
    const uint8_t* planes[3] = {};
    int pitches[3] = {};
    if (!PreparePlanes(planes, pitches))
        return false;

    CVideoFrame* frame = nullptr;
    if (pool != nullptr && pool->Acquire(&frame)) {
        CFrameView to;
        if (LockView(frame, &to) && to.y != nullptr) {
            // Clipped to the frame and to the picture, which may be smaller
            // (a size change, or a pool sized by an earlier source).
            auto pictureWidth = static_cast<uint32_t>(picture->width);
            auto pictureHeight = static_cast<uint32_t>(picture->height);
            uint32_t rows = std::min(to.height, pictureHeight);
            uint32_t columns = std::min(to.width, pictureWidth);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(to.y + r * to.yPitch, planes[0] + static_cast<std::ptrdiff_t>(r) * pitches[0],
                            columns);
            uint32_t chromaRows = std::min(to.height / 2, (pictureHeight + 1) / 2);
            uint32_t chromaColumns = std::min(to.width / 2, (pictureWidth + 1) / 2);
            for (uint32_t r = 0; r < chromaRows; ++r) {
                std::memcpy(to.cb + r * to.chromaPitch,
                            planes[1] + static_cast<std::ptrdiff_t>(r) * pitches[1], chromaColumns);
                std::memcpy(to.cr + r * to.chromaPitch,
                            planes[2] + static_cast<std::ptrdiff_t>(r) * pitches[2], chromaColumns);
            }
        }
        // Also after a failed lock, so that the frame goes back to the pool.
        Unlock(frame);
        frame->time = PictureTime(pictureCount, GetFrameRate());
        frame->pictureType = FramePictureType(picture->pict_type);
        frame->codedSize = picture->pkt_size > 0 ? static_cast<uint32_t>(picture->pkt_size) : 0;
        pool->NoteFilled(frame);
        if (renderFrames)
            downstream->DeliverFrame(frame);
        else
            pool->Release(frame);
    }
    ++pictureCount;
    return true;
}

int64_t CFFmpegSource::PictureStamp() const {
    return picture->best_effort_timestamp != AV_NOPTS_VALUE ? picture->best_effort_timestamp : picture->pts;
}

int64_t CFFmpegSource::PicturesBetween(int64_t from, int64_t to) const {
    const AVRational base = formatContext->streams[videoStreamIndex]->time_base;
    if (base.num <= 0 || base.den <= 0)
        return 0;
    // (to - from) x base x rate, rounded to the nearest picture.
    const __int128 numerator = (static_cast<__int128>(to) - from) * base.num * rateNum;
    const __int128 denominator = static_cast<__int128>(base.den) * rateDen;
    const __int128 half = denominator / 2;
    const __int128 number =
        numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
    return static_cast<int64_t>(number);
}

bool CFFmpegSource::SeekBackTo(int64_t stamp) {
    const FFmpegEntryPoints& ff = module->entryPoints;
    // At or before the first picture: the file's first byte, since demuxers
    // that seek by the time stamps of packets may land a key frame later.
    int result = -1;
    if (stamp <= firstStamp && (formatContext->iformat->flags & AVFMT_NO_BYTE_SEEK) == 0)
        result = ff.av_seek_frame(formatContext, videoStreamIndex, 0, AVSEEK_FLAG_BYTE);
    readIndex = result >= 0 ? 0 : -1;
    readFrom = -1;
    if (result < 0)
        result = ff.av_seek_frame(formatContext, videoStreamIndex, stamp, AVSEEK_FLAG_BACKWARD);
    ff.avcodec_flush_buffers(codecContext);
    ff.av_frame_unref(held);
    draining = false;
    return result >= 0;
}

bool CFFmpegSource::CheckStampsTo(int64_t picture) {
    const FFmpegEntryPoints& ff = module->entryPoints;
    // Past the target by enough pictures for the decoder's delay and for
    // pictures shown before the packets that precede them.
    constexpr int64_t kBeyond = 64;
    if (stampsDisagree)
        return false;
    if (checkedToEnd || checkedPackets > picture + kBeyond)
        return true;
    // On from the last key frame checked, or from the start; whoever reads
    // after it seeks first.
    readIndex = -1;
    bool resumed = false;
    if (!checkedKeys.empty() &&
        ff.av_seek_frame(formatContext, videoStreamIndex, checkedKeys.back().position, AVSEEK_FLAG_BYTE) >= 0)
        resumed = true;
    else
        ff.av_seek_frame(formatContext, videoStreamIndex, 0, AVSEEK_FLAG_BYTE);
    int64_t index = resumed ? checkedKeys.back().index : 0;
    bool atResumedKey = resumed;
    while (index <= picture + kBeyond) {
        if (ff.av_read_frame(formatContext, packet) < 0) {
            checkedToEnd = abandon == nullptr || !abandon->load();
            break;
        }
        if (packet->stream_index != videoStreamIndex) {
            ff.av_packet_unref(packet);
            continue;
        }
        if (atResumedKey) {
            // The resumed read must begin at that key frame, or its count is not known.
            atResumedKey = false;
            if (packet->pos != checkedKeys.back().position) {
                ff.av_packet_unref(packet);
                checkedKeys.clear();
                checkedPackets = 0;
                haveStampOrigin = false;
                return CheckStampsTo(picture);
            }
        }
        const bool agrees = CheckPacket(index);
        ff.av_packet_unref(packet);
        if (!agrees)
            return false;
        ++index;
    }
    return true;
}

bool CFFmpegSource::CheckPacket(int64_t index) {
    if (packet->dts != AV_NOPTS_VALUE) {
        if (!haveStampOrigin) {
            haveStampOrigin = true;
            originStamp = packet->dts;
            originIndex = index;
        } else if (PicturesBetween(originStamp, packet->dts) != index - originIndex) {
            stampsDisagree = true;
            return false;
        }
    }
    if (index >= checkedPackets) {
        if ((packet->flags & AV_PKT_FLAG_KEY) != 0 && packet->pos >= 0 && packet->pts != AV_NOPTS_VALUE)
            checkedKeys.push_back({packet->pos, packet->pts, index});
        checkedPackets = index + 1;
    }
    return true;
}

void CFFmpegSource::NoteRead() {
    if (!stampsMayBreak || stampsDisagree || readIndex < 0)
        return;
    if (readFrom >= 0 && packet->pos != readFrom) {
        // Not where the key frame was: its count is not known here.
        readIndex = -1;
        return;
    }
    readFrom = -1;
    // Packets read on from the start, or from a checked key frame, are
    // checked as they pass the part checked so far.
    if (readIndex == checkedPackets)
        CheckPacket(readIndex);
    ++readIndex;
}

bool CFFmpegSource::SeekToCheckedKey(int64_t stamp) {
    const FFmpegEntryPoints& ff = module->entryPoints;
    const CCheckedKey* key = nullptr;
    for (const CCheckedKey& k : checkedKeys)
        if (k.stamp <= stamp && (key == nullptr || k.stamp >= key->stamp))
            key = &k;
    if (key == nullptr ||
        ff.av_seek_frame(formatContext, videoStreamIndex, key->position, AVSEEK_FLAG_BYTE) < 0)
        return false;
    readIndex = key->index;
    readFrom = key->position;
    ff.avcodec_flush_buffers(codecContext);
    ff.av_frame_unref(held);
    draining = false;
    return true;
}

bool CFFmpegSource::ReopenInput() {
    CloseInput();
    if (!OpenInput())
        return false;
    draining = false;
    return true;
}

bool CFFmpegSource::LearnFirstStamp() {
    if (firstStampKnown)
        return true;
    const AVStream* video = formatContext->streams[videoStreamIndex];
    firstStamp = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
    SeekBackTo(firstStamp);
    if (!DecodePicture() || PictureStamp() == AV_NOPTS_VALUE)
        return false;
    firstStamp = PictureStamp();
    firstStampKnown = true;
    return true;
}

bool CFFmpegSource::GetDuration(int64_t* duration) const {
    if (!opened)
        return false;
    const AVStream* video = formatContext->streams[videoStreamIndex];
    __int128 time = -1;
    if (video->duration > 0 && video->time_base.num > 0 && video->time_base.den > 0)
        time =
            static_cast<__int128>(video->duration) * video->time_base.num * 10'000'000 / video->time_base.den;
    else if (formatContext->duration > 0)
        time = static_cast<__int128>(formatContext->duration) * 10'000'000 / AV_TIME_BASE;
    if (time <= 0 || time > std::numeric_limits<int64_t>::max())
        return false;
    *duration = static_cast<int64_t>(time);
    return true;
}

bool CFFmpegSource::Seek(int64_t target, bool byTime, int64_t time, int64_t* reached, bool* clamped) {
    if (!opened || pool == nullptr)
        return false;
    const FFmpegEntryPoints& ff = module->entryPoints;
    *clamped = false;
    if (byTime) {
        // The last picture whose time is not after `time`.
        const CFrameRate rate = GetFrameRate();
        target = time <= 0 ? 0
                           : static_cast<int64_t>(static_cast<__int128>(time) * rate.numerator /
                                                  (static_cast<__int128>(rate.denominator) * 10'000'000));
        while (target > 0 && PictureTime(target, rate) > time)
            --target;
        while (PictureTime(target + 1, rate) <= time)
            ++target;
    }
    if (target < 0) {
        target = 0;
        *clamped = true;
    }
    if (!LearnFirstStamp())
        return false;
    const AVRational base = formatContext->streams[videoStreamIndex]->time_base;
    if (base.num <= 0 || base.den <= 0)
        return false;
    // The target's time stamp; a key frame found after it (an index that is
    // off) sends the search further back, at last to the start.
    const __int128 offset =
        static_cast<__int128>(target) * rateDen * base.den / (static_cast<__int128>(rateNum) * base.num);
    int64_t back = 0;
    const int64_t second = std::max<int64_t>(1, base.den / base.num);
    // Stamps that may break are checked up to the target first; met going
    // back or jumping, the pictures are counted from the start instead.
    if (stampsMayBreak && !stampsMadeUp)
        CheckStampsTo(target);
    for (int attempt = 0;; ++attempt) {
        const int64_t seekStamp = std::max(firstStamp + static_cast<int64_t>(offset) - back, firstStamp);
        // From the start the input is opened afresh, so that the pictures come
        // as in a decode from the start (a decoder flushed by a seek may pass
        // over the first B pictures) and are counted; so too in bare streams,
        // whose time stamps the demuxer makes up anew after a seek.
        bool fromStart = seekStamp <= firstStamp || stampsMadeUp || stampsDisagree;
        // Where stamps may break, only to a key frame whose stamp was checked.
        if (!fromStart && stampsMayBreak && !SeekToCheckedKey(seekStamp))
            fromStart = true;
        if (fromStart) {
            if (!ReopenInput())
                return false;
        } else if (!stampsMayBreak) {
            SeekBackTo(seekStamp);
        }
        int64_t decoded = 0;
        int64_t lastNumber = -1;
        bool first = true;
        bool tooFar = false;
        for (;;) {
            if (!DecodePicture()) {
                // Nothing at all after the key frame found: look further back.
                if (first && seekStamp > firstStamp && attempt < 8) {
                    tooFar = true;
                    break;
                }
                // The end before the target: the last picture, if one came.
                if (held->width <= 0 || held->data[0] == nullptr)
                    return false;
                ff.av_frame_unref(picture);
                ff.av_frame_move_ref(picture, held);
                *clamped = true;
                break;
            }
            // From the file's start, pictures are counted as a decode from
            // the start counts them: demuxers that make up time stamps for
            // bare streams need not give the same ones after a seek.
            // Otherwise by the picture's own time stamp: the first after a
            // seek may have none (its decoding time would pass for it), and
            // is then numbered by the one after it, or left out.
            int64_t number = decoded;
            if (!fromStart) {
                if (picture->pts != AV_NOPTS_VALUE)
                    number = NumberOfStamp(picture->pts);
                else if (!first)
                    number = lastNumber + 1;
                else
                    number = -1;
            }
            ++decoded;
            if (number < 0) {
                ff.av_frame_unref(held);
                ff.av_frame_move_ref(held, picture);
                continue;
            }
            lastNumber = number;
            if (first && number > target && seekStamp > firstStamp && attempt < 8) {
                tooFar = true;
                break;
            }
            first = false;
            if (number >= target) {
                pictureCount = number;
                break;
            }
            ff.av_frame_unref(held);
            ff.av_frame_move_ref(held, picture);
        }
        if (tooFar) {
            back = back == 0 ? second : back * 2;
            continue;
        }
        if (*clamped)
            pictureCount = fromStart ? decoded - 1 : lastNumber >= 0 ? lastNumber : pictureCount;
        break;
    }
    *reached = pictureCount;
    if (!DeliverDecoded())
        return false;
    return true;
}

bool CFFmpegSource::GetPictureSize(uint32_t* width, uint32_t* height) const {
    if (!opened || codecContext == nullptr)
        return false;
    *width = static_cast<uint32_t>(std::max(codecContext->width, 0));
    *height = static_cast<uint32_t>(std::max(codecContext->height, 0));
    return true;
}

}  // namespace quon
