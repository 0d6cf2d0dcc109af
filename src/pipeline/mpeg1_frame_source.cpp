#include "pipeline/mpeg1_frame_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "frames/video_frame.h"
#include "mpeg/system/stream_ends.h"
#include "mpeg/system/video_index.h"
#include "mpeg/system/video_input.h"
#include "mpeg/video/decoder.h"
#include "mpeg/video/tables.h"

namespace quon {

namespace {

// A sequence header's bytes, then the video from the restart point on.
class CPrefixedBytes : public IByteSource {
public:
    uint32_t Read(void* destination, uint32_t count) override {
        auto* out = static_cast<uint8_t*>(destination);
        uint32_t done = 0;
        if (used < prefix.size()) {
            done = static_cast<uint32_t>(std::min<size_t>(count, prefix.size() - used));
            std::memcpy(out, prefix.data() + used, done);
            used += done;
        }
        if (done < count && rest != nullptr)
            done += rest->Read(out + done, count - done);
        return done;
    }

    std::vector<uint8_t> prefix;
    size_t used = 0;
    IByteSource* rest = nullptr;
};

// Passes frames on and notes the coding type of the first one held, so that
// a seek can tell that the picture it reached is the one the index meant.
// With threads, pictures after the target may be delivered in the same step:
// they wait behind it.
class CDeliveryWatch : public IVideoDownstream {
public:
    CFramePool* GetFramePool() override { return next != nullptr ? next->GetFramePool() : nullptr; }
    void DeliverFrame(CVideoFrame* frame) override {
        if (holding) {
            if (held.empty() && frame != nullptr)
                lastType = frame->pictureType;
            held.push_back(frame);
            return;
        }
        if (frame != nullptr && frame->time > latestTime.load(std::memory_order_relaxed))
            latestTime.store(frame->time, std::memory_order_relaxed);
        if (next != nullptr)
            next->DeliverFrame(frame);
    }
    // The frames kept while holding go on, or back to the pool.
    void PassHeld() {
        holding = false;
        std::vector<CVideoFrame*> frames;
        frames.swap(held);
        for (CVideoFrame* frame : frames)
            DeliverFrame(frame);
    }
    void DropHeld() {
        for (CVideoFrame* frame : held)
            if (frame != nullptr && GetFramePool() != nullptr)
                GetFramePool()->Release(frame);
        held.clear();
    }

    IVideoDownstream* next = nullptr;
    uint8_t lastType = kUnknownPicture;
    // While a seek checks the picture it reached, that picture (and any
    // after it) waits here.
    bool holding = false;
    std::vector<CVideoFrame*> held;
    // The latest time passed on (-1 before the first), read from any thread:
    // played past the end the index found, the file has grown.
    std::atomic<int64_t> latestTime{-1};
};

// The decoder reads through the video input, so it goes first.
class CMpeg1FrameSource : public IFrameSource {
public:
    ~CMpeg1FrameSource() override { mpegDecoder.reset(); }
    bool DecodeStep() override {
        if (!pendingError.empty()) {
            // A stream error met while a seek decoded up to its target ends
            // the stream at the next step, as it would have in a decode from the start.
            const std::string message = pendingError;
            pendingError.clear();
            throw CError(message);
        }
        if (ended)
            return false;
        const bool more = mpegDecoder->DecodeStep();
        // Played past the end the index found: the file has grown.
        if (PastIndexedEnd(watch.latestTime.load(std::memory_order_relaxed)))
            IndexAgainIfGrown();
        return more;
    }
    bool GetPictureSize(uint32_t* width, uint32_t* height) override {
        mpegDecoder->PictureSize(width, height);
        return true;
    }
    bool GetFrameRate(CFrameRate* rate) override {
        *rate = mpegDecoder->FrameRate();
        return true;
    }
    bool GetPictureFormat(CPictureFormat* format) override {
        *format = CPictureFormat{};
        format->sampleAspect = mpegDecoder->SampleAspect();
        format->chromaSiting = kChromaCentred;
        format->range = kRangeLimited;
        return true;
    }
    bool GetDuration(int64_t* duration) override;
    bool CanSeek() override { return true; }
    bool Seek(const CSeekTarget& target, CSeekResult* result) override;
    // A fresh decoder from `entry`'s I picture (null: the stream's start) up
    // to and with picture `number` delivered; false when the stream ended
    // before it or the seek was stopped.
    bool DecodeTo(const CSeekEntry* entry, int64_t number, const CSeekTarget& target);
    // The index has read the stream to its end, and `time` (of a picture) lies at or past it.
    bool PastIndexedEnd(int64_t time) {
        const int64_t count = index->FinalCount();
        return count >= 0 && time >= PictureTime(count, StampRate(index->FirstRateCode()));
    }
    // A file longer now than when the index began to read it is read again,
    // in the background; the duration found meanwhile stays as it was.
    void IndexAgainIfGrown() {
        const int64_t size = stream->GetSize();
        if (size <= indexedSize)
            return;
        int64_t duration = -1;
        if (GetDuration(&duration))
            estimatedDuration.store(duration);
        auto fresh =
            std::make_unique<CMpegVideoIndex>(stream, input.IsSystemStream(), input.VideoStreamNumber());
        if (!fileName.empty())
            fresh->ReadOnInBackground(fileName);
        indexedSize = size;
        std::unique_ptr<CMpegVideoIndex> old;
        {
            std::lock_guard<std::mutex> guard(indexLock);
            old = std::move(index);
            index = std::move(fresh);
        }
        // The old one's reader is joined outside the lock.
        old.reset();
    }

    // The rate the decoder stamps with: pictures per 1,000 s.
    static CFrameRate StampRate(uint8_t rateCode) {
        const uint32_t milli = rateCode != 0 ? pictureRateTable[rateCode & 15] : 0;
        return {milli != 0 ? milli : 30000, 1000};
    }
    CFrameRate StampRate() const { return StampRate(firstRateCode); }

    CMpegVideoInput input;
    std::unique_ptr<CMpeg1VideoDecoder> mpegDecoder;
    // Replaced on the decode thread (IndexAgainIfGrown) under indexLock,
    // which GetDuration takes on the window's.
    std::unique_ptr<CMpegVideoIndex> index;
    std::mutex indexLock;
    std::string fileName;
    int64_t indexedSize = 0;  // the file's size when the index began
    CPrefixedBytes restart;
    CStream* stream = nullptr;
    CDeliveryWatch watch;
    DecodeMode mode = DecodeMode::kStandard;
    uint32_t threads = 1;
    uint8_t firstRateCode = 0;
    std::string pendingError;
    // A seek's decode reached the end of the data: the stream has ended.
    bool ended = false;
    // From the file's two ends when it opened (or the index's exact figure
    // before the file grew), until the index has the exact figure; -1 when
    // they told nothing.
    std::atomic<int64_t> estimatedDuration{-1};
    CFrameRate openRate{30000, 1000};  // the first sequence's, as stamped
};

bool CMpeg1FrameSource::GetDuration(int64_t* duration) {
    // Exact once the index has read the whole stream, estimated before; a
    // grown file's is at least as long as what has been played of it.
    int64_t found = -1;
    {
        std::lock_guard<std::mutex> guard(indexLock);
        const int64_t count = index != nullptr ? index->FinalCount() : -1;
        found = count >= 0 ? PictureTime(count, StampRate(index->FirstRateCode())) : estimatedDuration.load();
    }
    const int64_t latest = watch.latestTime.load(std::memory_order_relaxed);
    if (latest >= 0 && latest >= found)
        found = latest + PictureTime(1, openRate);
    if (found < 0)
        return false;
    *duration = found;
    return true;
}

bool CMpeg1FrameSource::Seek(const CSeekTarget& target, CSeekResult* result) {
    if (index == nullptr) {
        auto fresh =
            std::make_unique<CMpegVideoIndex>(stream, input.IsSystemStream(), input.VideoStreamNumber());
        std::lock_guard<std::mutex> guard(indexLock);
        index = std::move(fresh);
    }
    firstRateCode = index->FirstRateCode();
    const CFrameRate rate = StampRate();
    int64_t number = target.picture;
    if (!target.byPicture) {
        number = target.time <= 0
                     ? 0
                     : static_cast<int64_t>(static_cast<__int128>(target.time) * rate.numerator /
                                            (static_cast<__int128>(rate.denominator) * 10'000'000));
        while (number > 0 && PictureTime(number, rate) > target.time)
            --number;
        while (PictureTime(number + 1, rate) <= target.time)
            ++number;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point asked = Clock::now();
    // A target past the end the index found: the file may have grown since.
    if (PastIndexedEnd(PictureTime(number, rate))) {
        IndexAgainIfGrown();
        firstRateCode = index->FirstRateCode();
    }
    CSeekEntry entry;
    if (!index->FindEntry(number, &entry))
        return false;
    number = entry.display;
    const Clock::time_point found = Clock::now();

    // From the I picture that decodes the target exactly; when the picture
    // reached is not of the type the index holds (damaged data that the
    // decoder reads otherwise than the start-code search), from the start,
    // decoding every picture, so that the target comes from its own place.
    watch.holding = true;
    bool reached = false;
    bool fromStart = entry.fromStart;
    try {
        reached = DecodeTo(entry.fromStart ? nullptr : &entry, number, target);
        static constexpr uint8_t kTypes[] = {kUnknownPicture, kIntraPicture, kPredictedPicture,
                                             kBidirectionalPicture};
        const uint8_t expected =
            entry.type < std::size(kTypes) ? kTypes[entry.type] : uint8_t{kUnknownPicture};
        // A picture cut or damaged where the decode ended shows, where its
        // data is missing, the reference decoded before it: from an entry,
        // that may not be there (the entry's own I picture) or not be the one
        // a decode from the start has.
        const bool damagedAtEnd = reached && !pendingError.empty();
        if (!entry.fromStart &&
            (!reached || damagedAtEnd || (expected != kUnknownPicture && watch.lastType != expected))) {
            watch.DropHeld();
            watch.holding = true;
            fromStart = true;
            reached = DecodeTo(nullptr, number, target);
        }
    } catch (...) {
        watch.DropHeld();
        watch.holding = false;
        throw;
    }
    if (!reached && fromStart && mpegDecoder->DeliveredCount() > 0 &&
        (!target.keepGoing || target.keepGoing())) {
        // The end came first (a count the index could not be sure of, a
        // file shorter now than when the index read it): the last picture,
        // found by a second decode from the start.
        watch.DropHeld();
        watch.holding = true;
        number = static_cast<int64_t>(mpegDecoder->DeliveredCount()) - 1;
        entry.clamped = true;
        reached = DecodeTo(nullptr, number, target);
    }
    watch.PassHeld();
    if (!reached)
        return false;
    result->picture = number;
    result->time = PictureTime(number, rate);
    result->clamped = entry.clamped;
    result->waitMicros = std::chrono::duration_cast<std::chrono::microseconds>(found - asked).count();
    result->decodeMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - found).count();
    return true;
}

bool CMpeg1FrameSource::DecodeTo(const CSeekEntry* entry, int64_t number, const CSeekTarget& target) {
    // A fresh decoder from the entry's sequence header and I picture, or
    // from the start of the stream.
    mpegDecoder.reset();
    restart.prefix.clear();
    restart.used = 0;
    uint32_t first = 0;
    if (entry != nullptr) {
        IByteSource* bytes = input.ReadFrom(entry->sequence.at);
        // Zero bytes before the sequence header (stuffing) put the entry at
        // the place in a word it has in the stream: a picture cut off where
        // the data ends is read word by word, and must end as it does in a
        // decode from the start.
        const size_t words = 4;
        const size_t stuffing = (entry->entry.at.offset + words - entry->sequence.length % words) % words;
        restart.prefix.assign(stuffing + entry->sequence.length, 0);
        const uint32_t got =
            bytes != nullptr ? bytes->Read(restart.prefix.data() + stuffing, entry->sequence.length) : 0;
        restart.prefix.resize(stuffing + got);
        restart.rest = input.ReadFrom(entry->entry.at);
        first = static_cast<uint32_t>(entry->entry.display);
    } else {
        restart.rest = input.ReadFrom(CVideoSpot{});
    }
    watch.lastType = kUnknownPicture;
    mpegDecoder = std::make_unique<CMpeg1VideoDecoder>(&restart, &watch, mode, threads);
    // From the start, every picture is decoded, as a decode from the start does.
    mpegDecoder->StartAt(first, static_cast<uint32_t>(number), entry != nullptr);
    pendingError.clear();
    // Until the target has been delivered.
    try {
        ended = false;
        while (mpegDecoder->DeliveredCount() <= uint64_t(number)) {
            if (target.keepGoing && !target.keepGoing())
                return false;
            if (!mpegDecoder->DecodeStep()) {
                ended = true;
                break;
            }
        }
    } catch (const CError& error) {
        // A stream cut or damaged right after the target: it has still been
        // shown, and the error ends the stream at the next step.
        if (mpegDecoder->DeliveredCount() <= uint64_t(number))
            throw;
        pendingError = error.what();
    }
    return mpegDecoder->DeliveredCount() > uint64_t(number);
}

}  // namespace

std::unique_ptr<IFrameSource> OpenMpeg1Source(const CSourceContext& context) {
    auto source = std::make_unique<CMpeg1FrameSource>();
    IByteSource* bytes = source->input.Open(context.stream);
    if (bytes == nullptr) {
        if (source->input.IsMpeg2ProgramStream())
            throw CError(kMpeg2StreamMessage);
        return nullptr;
    }
    source->stream = context.stream;
    source->watch.next = context.downstream;
    source->mode = context.decodeMode;
    source->threads = context.threads;
    source->mpegDecoder =
        std::make_unique<CMpeg1VideoDecoder>(bytes, &source->watch, source->mode, source->threads);
    // The first step must find a sequence header; only then is the file ours.
    if (!source->mpegDecoder->DecodeStep())
        return nullptr;
    const CFrameRate rate = source->mpegDecoder->FrameRate();
    const int64_t estimate =
        EstimatePictureCount(context.stream, source->input.IsSystemStream(),
                             source->input.VideoStreamNumber(), rate.numerator, rate.denominator);
    source->openRate = CMpeg1FrameSource::StampRate(source->mpegDecoder->Sequence().pictureRateCode);
    if (estimate > 0)
        source->estimatedDuration = PictureTime(estimate, source->openRate);
    // The index reads on behind the decoding, through a stream of its own,
    // so that a seek finds the pictures known; opening waits for none of it.
    source->indexedSize = context.stream->GetSize();
    source->index = std::make_unique<CMpegVideoIndex>(context.stream, source->input.IsSystemStream(),
                                                      source->input.VideoStreamNumber());
    if (context.fileName != nullptr && !context.fileName->empty()) {
        source->fileName = *context.fileName;
        if (context.indexAhead)
            source->index->ReadOnInBackground(source->fileName);
    }
    return source;
}

}  // namespace quon
