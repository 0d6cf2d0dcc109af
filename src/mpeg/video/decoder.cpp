#include "mpeg/video/decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/error.h"
#include "frames/picture_format.h"
#include "frames/video_frame.h"
#include "mpeg/start_codes.h"
#include "mpeg/video/tables.h"

namespace quon {

namespace {

// Bytes read from the source at a time, and handed to the header reader.
constexpr uint32_t kReadBytes = 64 * 1024;
// Few: after each picture the header reader starts afresh, and the headers
// before the next one are short.
constexpr uint32_t kHeaderBytes = 256;
// Bytes of the stream after a picture that its decoder may read: a
// macroblock's worth of words ahead keeps the macroblock layer on its fast
// paths up to the picture's last macroblock.
constexpr uint64_t kTailBytes = 1600;

void LoadMatrix(CBitReader* reader, uint8_t* matrix) {
    for (int k = 0; k < 64; ++k)
        matrix[zigzagScan[k]] = static_cast<uint8_t>(reader->GetBits(8));
}

// f_code 0 is forbidden; reading it as 1 keeps 1 << rSize defined.
uint32_t RSizeOf(uint32_t fCode) {
    return fCode == 0 ? 0 : fCode - 1;
}

// What a picture decoder reads of the sequence: all but its extension and user data.
void CopySequence(const CSequenceState& from, CSequenceState* to) {
    to->horizontalSize = from.horizontalSize;
    to->verticalSize = from.verticalSize;
    to->mbHeight = from.mbHeight;
    to->mbWidth = from.mbWidth;
    to->pelAspectRatio = from.pelAspectRatio;
    to->pictureRateCode = from.pictureRateCode;
    to->pictureRateMilli = from.pictureRateMilli;
    to->bitRate = from.bitRate;
    to->vbvBufferSize = from.vbvBufferSize;
    to->constrainedParameters = from.constrainedParameters;
    std::memcpy(to->intraMatrix, from.intraMatrix, sizeof to->intraMatrix);
    std::memcpy(to->nonIntraMatrix, from.nonIntraMatrix, sizeof to->nonIntraMatrix);
    to->mode = from.mode;
    to->dsp = from.dsp;
}

void CopyPictureHeader(const CPictureState& from, CPictureState* to) {
    to->temporalReference = from.temporalReference;
    to->pictureCodingType = from.pictureCodingType;
    to->vbvDelay = from.vbvDelay;
    to->fullPelForward = from.fullPelForward;
    to->forwardRSize = from.forwardRSize;
    to->forwardF = from.forwardF;
    to->fullPelBackward = from.fullPelBackward;
    to->backwardRSize = from.backwardRSize;
    to->backwardF = from.backwardF;
}

}  // namespace

void CMpeg1VideoDecoder::CStreamBytes::Ensure(uint64_t end) {
    while (!ended && End() < end) {
        const size_t size = data.size();
        data.resize(size + kReadBytes);
        const uint32_t got = source != nullptr ? source->Read(data.data() + size, kReadBytes) : 0;
        data.resize(size + got);
        if (got == 0)
            ended = true;
    }
}

void CMpeg1VideoDecoder::CStreamBytes::Drop(uint64_t byte) {
    // Moved down only once the dropped part is large, so that each byte
    // moves about once.
    if (byte <= base || byte - base < data.size() / 2 || byte - base < kReadBytes)
        return;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(byte - base, data.size()));
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    base += n;
}

uint32_t CMpeg1VideoDecoder::CStreamBytes::Read(void* destination, uint32_t count) {
    // Whole words until the data ends, as the bit reader wants them.
    count = std::min(count, kHeaderBytes);
    Ensure(position + count);
    const uint64_t left = End() > position ? End() - position : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
    if (n != 0)
        std::memcpy(destination, At(position), n);
    position += n;
    return n;
}

CMpeg1VideoDecoder::CMpeg1VideoDecoder(IByteSource* source, IVideoDownstream* downstream, DecodeMode mode,
                                       uint32_t threads)
    : bytes(source),
      bitReader(&bytes),
      store(downstream, VideoDspFor(mode)),
      framePool(downstream != nullptr ? downstream->GetFramePool() : nullptr),
      threadCount(std::clamp<uint32_t>(threads, 1, kMaxThreads)),
      inlineDecoder(&abandon, false) {
    sequence.mode = mode;
    sequence.dsp = &VideoDspFor(mode);
    std::memcpy(sequence.intraMatrix, defaultIntraMatrix, sizeof sequence.intraMatrix);
    std::memset(sequence.nonIntraMatrix, defaultNonIntraValue, sizeof sequence.nonIntraMatrix);
    if (threadCount > 1) {
        for (uint32_t i = 0; i < threadCount; ++i)
            workerDecoders.push_back(std::make_unique<CPictureDecoder>(&abandon, true));
        for (uint32_t i = 0; i < threadCount; ++i)
            workers.emplace_back(&CMpeg1VideoDecoder::WorkerLoop, this, workerDecoders[i].get());
    }
}

CMpeg1VideoDecoder::~CMpeg1VideoDecoder() {
    AbandonPictures();
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    jobQueued.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void CMpeg1VideoDecoder::WorkerLoop(CPictureDecoder* decoder) {
    for (;;) {
        CPictureJob* job = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock);
            jobQueued.wait(guard, [&] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;
            job = queue.front();
            queue.pop_front();
        }
        decoder->Decode(*job, store);
        {
            std::lock_guard<std::mutex> guard(lock);
            job->done = true;
        }
        jobDone.notify_all();
    }
}

CFrameRate CMpeg1VideoDecoder::FrameRate() const {
    return pictureRateFractions[sequence.pictureRateCode & 15];
}

CSampleAspect CMpeg1VideoDecoder::SampleAspect() const {
    return ClosestAspect(10000, pelAspectTable[sequence.pelAspectRatio & 15], kPelAspectTermLimit);
}

void CMpeg1VideoDecoder::Seat(uint64_t byte) {
    bytes.position = byte & ~uint64_t{3};
    bitReader.Restart(&bytes, bytes.position);
    if ((byte & 3) != 0)
        bitReader.SkipBits(static_cast<int>(byte & 3) * 8);
}

bool CMpeg1VideoDecoder::FinishPictures(bool wait) {
    bool any = false;
    while (!inFlight.empty()) {
        CPictureJob* head = inFlight.front().get();
        if (threadCount > 1) {
            std::unique_lock<std::mutex> guard(lock);
            if (!head->done) {
                if (!wait)
                    return any;
                jobDone.wait(guard, [&] { return head->done; });
            }
        }
        FinishHead();
        any = true;
        wait = false;
    }
    return any;
}

void CMpeg1VideoDecoder::FinishHead() {
    CPictureJob& head = *inFlight.front();
    if (head.readsUnfinished && head.outcome != CPictureJob::kAbandoned) {
        // Only the pictures it reads: the others may be decoding anew.
        const CPictureState& p = head.picture;
        const uint32_t type = p.pictureCodingType;
        const auto rewritten = [](const CPictureBuffer* b) { return b != nullptr && b->rewritten; };
        if ((type == kBPicture && rewritten(p.pastPicture)) ||
            ((type == kBPicture || type == kPPicture) && rewritten(p.futurePicture)) ||
            rewritten(head.standIn))
            DecodeAgain(head);
    }
    if (head.privateUsed && head.outcome != CPictureJob::kAbandoned) {
        // Decoded into a copy from where its published rows were written
        // again: the copy goes into its buffer once nothing reads that.
        WaitForEveryPicture();
        CPictureBuffer* buffer = head.picture.currentPicture;
        const CPictureBuffer& copy = *head.privateCopy;
        CopyMacroblocks(*head.sequence.dsp, copy, *buffer, 0,
                        static_cast<int32_t>((copy.width / 16) * (copy.height / 16)));
        const uint64_t size = head.endByte > head.startByte ? head.endByte - head.startByte : 0;
        store.CopyToFrame(buffer, head.picture.pictureCodingType,
                          static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)));
        head.privateUsed = false;
    }
    std::unique_ptr<CPictureJob> job = std::move(inFlight.front());
    inFlight.pop_front();
    CPictureBuffer* buffer = job->picture.currentPicture;
    const uint32_t type = job->picture.pictureCodingType;
    const uint32_t rate = job->sequence.pictureRateMilli;
    const CPictureJob::Outcome outcome = job->outcome;
    const std::string message = job->message;
    // A picture cut off at the end of the data before its first slice has
    // nothing of its own to show.
    const bool empty = job->endsStream && job->slices.empty();
    if (outcome == CPictureJob::kAbandoned || (empty && outcome != CPictureJob::kFailed))
        store.DropPicture(buffer, type);
    else
        store.FinishPicture(buffer, type, rate);
    spareJobs.push_back(std::move(job));
    if (outcome == CPictureJob::kCut || outcome == CPictureJob::kFailed) {
        // What was decoded, and the reference held back, are still shown
        // before the error ends the stream.
        AbandonPictures();
        store.FinishStream(sequence.pictureRateMilli);
        throw CError(outcome == CPictureJob::kCut ? std::string(kStreamCutMessage) : message);
    }
}

void CMpeg1VideoDecoder::WaitForEveryPicture() {
    if (threadCount == 1)
        return;
    std::unique_lock<std::mutex> guard(lock);
    jobDone.wait(guard, [&] {
        return std::all_of(inFlight.begin(), inFlight.end(), [](const auto& j) { return j->done; });
    });
}

void CMpeg1VideoDecoder::DecodeAgain(CPictureJob& job) {
    // A reference it read changed after it read it: now that its references
    // are complete, it is decoded again, once every picture in flight is done,
    // so that nothing reads its buffer meanwhile. Those that read it are
    // decoded again in turn.
    WaitForEveryPicture();
    job.message.clear();
    inlineDecoder.Decode(job, store);
    const uint32_t type = job.picture.pictureCodingType;
    if (type == kIPicture || type == kPPicture)
        job.picture.currentPicture->rewritten = true;
}

void CMpeg1VideoDecoder::AbandonPictures() {
    if (inFlight.empty())
        return;
    abandon.store(true, std::memory_order_relaxed);
    if (threadCount > 1) {
        std::unique_lock<std::mutex> guard(lock);
        // Those not started never start.
        for (CPictureJob* job : queue) {
            job->outcome = CPictureJob::kAbandoned;
            job->picture.currentPicture->rows.Publish(INT32_MAX / 2);
            job->done = true;
        }
        queue.clear();
        jobDone.wait(guard, [&] {
            return std::all_of(inFlight.begin(), inFlight.end(), [](const auto& j) { return j->done; });
        });
    }
    while (!inFlight.empty()) {
        std::unique_ptr<CPictureJob> job = std::move(inFlight.front());
        inFlight.pop_front();
        store.DropPicture(job->picture.currentPicture, job->picture.pictureCodingType);
        spareJobs.push_back(std::move(job));
    }
    abandon.store(false, std::memory_order_relaxed);
}

void CMpeg1VideoDecoder::FinishAllPictures() {
    while (!inFlight.empty())
        FinishPictures(true);
}

void CMpeg1VideoDecoder::FinishStream() {
    FinishAllPictures();
    store.FinishStream(sequence.pictureRateMilli);
}

bool CMpeg1VideoDecoder::DecodeStep() {
    bool more = false;
    try {
        more = Step();
    } catch (const CError& error) {
        // Data cut off inside a header: what was decoded, and the reference
        // held back, are still shown. The stream then ends as it does where
        // the data ends between reads.
        if (!bitReader.endOfData || streamChecked == 0) {
            AbandonPictures();
            throw;
        }
        try {
            FinishStream();
        } catch (const CError&) {
            // A picture's own error came first; this one is the stream's end.
            AbandonPictures();
            throw;
        }
        // By the text: copies of one literal need not share an address.
        if (std::strcmp(error.what(), kEndOfDataMessage) != 0)
            throw;
    }
    // Wherever in a picture the data ends, the picture is known to be cut.
    if (!more && pictureIncomplete)
        throw CError(kStreamCutMessage);
    return more;
}

bool CMpeg1VideoDecoder::Step() {
    FinishPictures(false);
    if (streamChecked == 0) {
        Seat(0);
        bitReader.NextStartCode();
        if (bitReader.Peek32() != kSequenceHeaderCode)
            throw CError("This is not an MPEG stream.");
        // The data ending inside the first sequence header refuses the stream.
        ParseSequenceHeader();
        ++streamChecked;
        // An ISO/IEC 13818-2 stream follows its sequence header with a sequence
        // extension (extension identifier 1): not ours, though it begins alike.
        const CByteBuffer* extension = sequence.sequenceExtension.get();
        if (extension != nullptr && extension->size != 0 && (extension->bytes[0] >> 4) == 1)
            throw CError(kMpeg2StreamMessage);
        return true;
    }
    // The end of the data ends the stream whether or not a sequence end code
    // came first: encoders that write none would otherwise lose their last
    // pictures.
    if (bitReader.AtEnd()) {
        FinishStream();
        return false;
    }
    const uint32_t code = bitReader.Peek32();
    // A start code prefix that ends the data, its code read from the zeros
    // after it, is no start code: the data ends there.
    if (IsStartCode(code) && bitReader.BitsLeft() < 32) {
        FinishStream();
        return false;
    }
    if (code == kPictureStartCode) {
        const uint64_t startByte = bitReader.BytePosition();
        if (!ParsePictureHeader()) {
            SkipPicture();
        } else {
            // Its decoder knows whether the data cuts it.
            pictureIncomplete = false;
            StartPicture(startByte);
        }
    } else if (code == kSequenceHeaderCode) {
        ParseSequenceHeader();
    } else if (code == kGroupStartCode) {
        ParseGroupOfPictures();
    } else if (code == kSequenceEndCode || code == kSystemEndCode) {
        bitReader.Skip32();
        PassOverZeroBytes();
    } else if (IsStartCode(code)) {
        // Slices outside a picture among them.
        bitReader.Skip32();
        bitReader.NextStartCode();
    } else {
        // Not a start code: search on from the next byte, so that a start
        // code among these four bytes is not lost.
        bitReader.SkipBits(8);
        bitReader.NextStartCode();
    }
    return true;
}

void CMpeg1VideoDecoder::StartPicture(uint64_t startByte) {
    // The header ends on a start code (or at the end of the data); the
    // picture's bytes run from there to the first start code that is neither
    // a slice's nor a sequence error code.
    // The reader's position may lie in the padding after the last byte.
    bytes.Ensure(bitReader.BytePosition());
    const uint64_t from = std::min(bitReader.BytePosition(), bytes.End());
    std::unique_ptr<CPictureJob> job;
    if (!spareJobs.empty()) {
        job = std::move(spareJobs.back());
        spareJobs.pop_back();
    } else {
        job = std::make_unique<CPictureJob>();
    }
    job->slices.clear();
    uint64_t end = from;
    bool endsStream = false;
    bool dataEnds = false;
    for (uint64_t at = from;;) {
        bytes.Ensure(at + kReadBytes);
        const uint64_t limit = bytes.End();
        // Prefixes 00 00 01 found through their 01 byte.
        uint64_t found = UINT64_MAX;
        while (at + 2 < limit) {
            const uint8_t* p = bytes.At(at + 2);
            const void* one = std::memchr(p, 1, static_cast<size_t>(limit - (at + 2)));
            if (one == nullptr) {
                at = limit - 2;
                break;
            }
            const uint64_t oneAt = at + 2 + static_cast<uint64_t>(static_cast<const uint8_t*>(one) - p);
            if (*bytes.At(oneAt - 1) == 0 && *bytes.At(oneAt - 2) == 0) {
                found = oneAt - 2;
                break;
            }
            at = oneAt - 1;
        }
        if (found == UINT64_MAX) {
            if (bytes.Ended()) {
                end = bytes.End();
                endsStream = true;
                break;
            }
            continue;
        }
        bytes.Ensure(found + 4);
        if (found + 3 >= bytes.End()) {
            // A prefix that ends the data is no start code (see Step): the
            // data ends in the picture, whose bytes keep the prefix.
            end = found;
            dataEnds = true;
            break;
        }
        const uint32_t value = *bytes.At(found + 3);
        const uint32_t code = 0x100 | value;
        if (IsSliceCode(code)) {
            job->slices.push_back({found, value == 0 ? 0 : static_cast<int32_t>(value) - 1});
        } else if (code != kSequenceErrorCode) {
            end = found;
            break;
        }
        at = found + 4;
    }

    CopySequence(sequence, &job->sequence);
    CopyPictureHeader(picture, &job->picture);
    job->standIn = store.StandIn();
    CPictureBuffer* past = store.Past();
    CPictureBuffer* future = store.Future();
    job->picture.currentPicture = store.StartPicture(picture.pictureCodingType);
    job->target = job->picture.currentPicture;
    job->picture.pastPicture = past;
    job->picture.futurePicture = future;
    job->firstByte = from & ~uint64_t{3};
    job->skipBits = static_cast<int32_t>(from & 3) * 8;
    // After a picture that the stream goes on from, the bytes that follow
    // it: its last macroblocks then read what they would read from the
    // stream, and on the fast paths.
    uint64_t last = dataEnds ? bytes.End() : end;
    if (!endsStream && !dataEnds) {
        bytes.Ensure(end + kTailBytes);
        last = std::min(bytes.End(), end + kTailBytes);
    }
    // With one thread the picture is decoded before the stream's bytes move:
    // it reads them where they are. Workers read copies of their own.
    const size_t size = static_cast<size_t>(last - job->firstByte);
    if (threadCount == 1) {
        job->bytes.clear();
        job->data = bytes.At(job->firstByte);
    } else {
        job->bytes.assign(bytes.At(job->firstByte), bytes.At(job->firstByte) + size);
        job->data = job->bytes.data();
    }
    job->size = size;
    job->startByte = startByte;
    job->endByte = end;
    job->endsStream = endsStream;
    job->dataEnds = dataEnds;
    job->outcome = CPictureJob::kEnded;
    job->message.clear();
    job->highestAddress = -1;
    job->done = false;
    job->readsUnfinished = false;
    for (const auto& earlier : inFlight) {
        // Not its picture state's, which a worker may point at a copy.
        const CPictureBuffer* buffer = earlier->target;
        if (buffer == past || buffer == future || buffer == job->standIn)
            job->readsUnfinished = true;
    }
    job->picture.currentPicture->rewritten = false;
    // The header reader goes on after the picture.
    picture.pastPicture = job->picture.pastPicture;
    picture.futurePicture = job->picture.futurePicture;
    picture.currentPicture = job->picture.currentPicture;
    ++picturesStarted;
    if (pictureStarted)
        pictureStarted();
    CPictureJob* started = job.get();
    inFlight.push_back(std::move(job));
    Seat(end);
    // Workers read copies of their own: only the header reader and the next
    // picture's search need the bytes after this picture. Keeping those from
    // the oldest picture in flight on held 8 MB at 1920x1080 with 8 threads.
    bytes.Drop(threadCount == 1 ? started->firstByte : end);
    if (threadCount == 1) {
        inlineDecoder.Decode(*started, store);
        started->done = true;
        FinishPictures(false);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(started);
    }
    jobQueued.notify_one();
    // A picture more in flight than workers, so that none waits for work,
    // and more where frames allow: pictures finish in order, and a slow one
    // at the head would otherwise leave workers idle.
    while (inFlight.size() > threadCount + extraInFlight)
        FinishPictures(true);
}

void CMpeg1VideoDecoder::PassOverZeroBytes() {
    // Zero bytes after a sequence end code are padding; passing over them
    // here keeps them from being taken for the data of a picture.
    while (!bitReader.AtEnd()) {
        const uint32_t next = bitReader.Peek32();
        if (IsStartCode(next) || (next >> 24) != 0)
            return;
        bitReader.SkipBits(8);
    }
}

void CMpeg1VideoDecoder::SkipPicture() {
    for (;;) {
        if (!bitReader.NextStartCode())
            return;
        const uint32_t code = bitReader.Peek32();
        // A sequence header is never part of the picture: passing over it
        // would lose its size, rate and matrices.
        if (code == kPictureStartCode || code == kGroupStartCode || code == kSequenceEndCode ||
            code == kSequenceHeaderCode)
            return;
        bitReader.SkipBits(24);
    }
}
void CMpeg1VideoDecoder::ReadExtensionAndUserData(ByteBufferPtr* extension, ByteBufferPtr* userData) {
    if (!bitReader.NextStartCode())
        return;
    if (bitReader.Peek32() == kExtensionStartCode) {
        bitReader.Skip32();
        *extension = bitReader.ReadExtensionData();
    }
    if (bitReader.Peek32() == kUserDataStartCode) {
        bitReader.Skip32();
        *userData = bitReader.ReadExtensionData();
    }
}

void CMpeg1VideoDecoder::ParseSequenceHeader() {
    bitReader.Skip32();
    sequence.horizontalSize = bitReader.GetBits(12);
    sequence.verticalSize = bitReader.GetBits(12);
    sequence.mbHeight = (sequence.verticalSize + 15) >> 4;
    sequence.mbWidth = (sequence.horizontalSize + 15) >> 4;
    if (!store.HasBuffers()) {
        // Nothing could be shown of a stream that begins with an empty picture
        // size (an encoder's overflow of the 12 bits writes 0 for 4096).
        if (sequence.mbWidth == 0 || sequence.mbHeight == 0)
            throw CError("The sequence header gives an empty picture size, " +
                         std::to_string(sequence.horizontalSize) + "x" +
                         std::to_string(sequence.verticalSize) + ".");
        store.CreateBuffers(sequence.mbWidth, sequence.mbHeight);
        extraInFlight = ExtraInFlight(threadCount, sequence.mbWidth, sequence.mbHeight);
    }
    if (framePool != nullptr) {
        // Without effect once the pool has frames: a later size change keeps the first frames.
        framePool->Configure({PoolFrames(threadCount, sequence.mbWidth, sequence.mbHeight),
                              sequence.mbWidth * 16, sequence.mbHeight * 16},
                             nullptr);
        framePool->AllocateFrames();
    }
    sequence.pelAspectRatio = static_cast<uint8_t>(bitReader.GetBits(4));
    sequence.pictureRateCode = static_cast<uint8_t>(bitReader.GetBits(4));
    sequence.pictureRateMilli = pictureRateTable[sequence.pictureRateCode];
    sequence.bitRate = bitReader.GetBits(18);
    bitReader.SkipBits(1);  // marker bit
    sequence.vbvBufferSize = bitReader.GetBits(10);
    sequence.constrainedParameters = bitReader.GetBit() != 0;
    if (bitReader.GetBit() != 0)
        LoadMatrix(&bitReader, sequence.intraMatrix);
    else
        std::memcpy(sequence.intraMatrix, defaultIntraMatrix, sizeof sequence.intraMatrix);
    if (bitReader.GetBit() != 0)
        LoadMatrix(&bitReader, sequence.nonIntraMatrix);
    else
        std::memset(sequence.nonIntraMatrix, defaultNonIntraValue, sizeof sequence.nonIntraMatrix);
    ReadExtensionAndUserData(&sequence.sequenceExtension, &sequence.sequenceUserData);
}

void CMpeg1VideoDecoder::ParseGroupOfPictures() {
    bitReader.Skip32();
    gop.dropFrame = bitReader.GetBit() != 0;
    gop.timeCodeHours = bitReader.GetBits(5);
    gop.timeCodeMinutes = bitReader.GetBits(6);
    bitReader.SkipBits(1);  // marker bit
    gop.timeCodeSeconds = bitReader.GetBits(6);
    gop.timeCodePictures = bitReader.GetBits(6);
    const uint32_t flags = bitReader.GetBits(2);
    gop.closedGop = (flags & 2) != 0;
    gop.brokenLink = (flags & 1) != 0;
    ReadExtensionAndUserData(&gop.gopExtension, &gop.gopUserData);
}

bool CMpeg1VideoDecoder::ParsePictureHeader() {
    bitReader.Skip32();
    pictureIncomplete = true;
    picture.temporalReference = bitReader.GetBits(10);
    picture.pictureCodingType = bitReader.GetBits(3);
    // The macroblock layer addresses the buffers with sequence.mbWidth and sequence.mbHeight,
    // so pictures of another size than the buffers are not decoded.
    const bool passedOver =
        (picture.pictureCodingType == kBPicture && (store.Past() == nullptr || store.Future() == nullptr)) ||
        (picture.pictureCodingType == kPPicture && store.Future() == nullptr) ||
        !store.SizeMatches(sequence.mbWidth, sequence.mbHeight);
    if (passedOver) {
        pictureIncomplete = false;
        return false;
    }
    // Nothing predicts from a B picture: one before a seek's target is not
    // decoded at all. Whether it is before the target is known once the
    // pictures before it have been delivered.
    if (picture.pictureCodingType == kBPicture && !store.Shows() && store.PassesOverB())
        FinishAllPictures();
    if (picture.pictureCodingType == kBPicture && !store.Shows() && store.PassesOverB()) {
        pictureIncomplete = false;
        store.PassOver();
        return false;
    }
    picture.vbvDelay = bitReader.GetBits(16);
    if (picture.pictureCodingType == kPPicture || picture.pictureCodingType == kBPicture) {
        picture.fullPelForward = bitReader.GetBit() != 0;
        picture.forwardRSize = RSizeOf(bitReader.GetBits(3));
        picture.forwardF = 1u << picture.forwardRSize;
    }
    if (picture.pictureCodingType == kBPicture) {
        picture.fullPelBackward = bitReader.GetBit() != 0;
        picture.backwardRSize = RSizeOf(bitReader.GetBits(3));
        picture.backwardF = 1u << picture.backwardRSize;
    }
    picture.pictureExtraInformation = bitReader.ReadExtraInformation();
    ReadExtensionAndUserData(&picture.pictureExtension, &picture.pictureUserData);
    return true;
}

}  // namespace quon
