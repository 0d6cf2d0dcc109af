// The MPEG-1 video decoder (ISO/IEC 11172-2): the sequence, GOP and picture
// headers and the decode step here, which finds each picture's bytes by
// their start codes ahead of decoding and hands the picture to a picture
// decoder (picture_decoder.h): on this thread with one thread, else to one of
// several workers, each decoding a whole picture while the pictures after it
// start as soon as the rows they predict from are done. Pictures finish in
// the order they started, which keeps delivery in display order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frames/picture_format.h"
#include "frames/picture_time.h"
#include "mpeg/video/bit_reader.h"
#include "mpeg/video/decode_mode.h"
#include "mpeg/video/decoder_state.h"
#include "mpeg/video/dsp.h"
#include "mpeg/video/picture_decoder.h"
#include "mpeg/video/picture_store.h"

namespace quon {

class IByteSource;
class IVideoDownstream;

// Why the decoder, or the system layer before it, refuses an MPEG-2 stream.
inline constexpr const char* kMpeg2StreamMessage = "This is an MPEG-2 stream, not MPEG-1.";
// Why a stream ends with an error when its data ends before the last
// macroblock of a picture.
inline constexpr const char* kStreamCutMessage = "The stream ends inside a picture.";

class CMpeg1VideoDecoder {
public:
    // Two references held in their frames, the picture being decoded, and two
    // for the renderer.
    static constexpr uint32_t kPoolFrames = 5;
    // The most threads a decoder uses: more stop paying (bench/compare).
    static constexpr uint32_t kMaxThreads = 16;

    // The frame memory up to which pictures beyond a picture a worker go
    // into flight: a worker that finished a picture then finds the next one
    // ready while the oldest, which finishes first, is still decoding.
    static constexpr uint64_t kInFlightFrameBytes = 44u << 20;

    // Pictures in flight beyond one a worker and one more, for `threads`
    // threads and pictures of mbWidth x mbHeight macroblocks: as many as
    // the frame memory holds, at most one a thread.
    static uint32_t ExtraInFlight(uint32_t threads, uint32_t mbWidth, uint32_t mbHeight) {
        if (threads <= 1)
            return 0;
        const uint64_t frameBytes = uint64_t{mbWidth} * mbHeight * 384;
        const uint64_t frames = frameBytes == 0 ? 0 : kInFlightFrameBytes / frameBytes;
        return static_cast<uint32_t>(std::clamp<uint64_t>(frames, threads + 6, 2 * threads + 6) -
                                     (threads + 6));
    }
    // Frames the pool needs for `threads` threads: with more than one, the
    // pictures in flight, and the references that pictures still in flight
    // read after newer ones replaced them.
    static uint32_t PoolFrames(uint32_t threads, uint32_t mbWidth = 0, uint32_t mbHeight = 0) {
        return threads <= 1 ? kPoolFrames : threads + 6 + ExtraInFlight(threads, mbWidth, mbHeight);
    }

    // Reads the video elementary stream from `source` (not owned): the
    // demultiplexer's video reader, or a bare elementary stream. `mode`
    // picks how pictures are reconstructed, and with it the kernel table.
    // `threads` pictures are decoded at once (1: on the calling thread).
    CMpeg1VideoDecoder(IByteSource* source, IVideoDownstream* downstream, DecodeMode mode,
                       uint32_t threads = 1);
    // Stops the workers at their next row and gives every frame back.
    ~CMpeg1VideoDecoder();
    CMpeg1VideoDecoder(const CMpeg1VideoDecoder&) = delete;
    CMpeg1VideoDecoder& operator=(const CMpeg1VideoDecoder&) = delete;

    uint32_t Threads() const { return threadCount; }

    // One header, or one picture started (with one thread: decoded), and the
    // pictures that have finished delivered. False once the stream has ended
    // (the held picture has then been delivered). Raises CError with
    // "This is not an MPEG stream.", kMpeg2StreamMessage, kStreamCutMessage
    // (once the held picture has been delivered), kEndOfDataMessage (in the
    // first step only), "Not supported - D Frame", or one naming the empty
    // picture size of a first sequence header ("... 0x240.").
    bool DecodeStep();

    // What the latest sequence header says, once the first step has read one.
    void PictureSize(uint32_t* width, uint32_t* height) const {
        *width = sequence.horizontalSize;
        *height = sequence.verticalSize;
    }
    // Pictures a second, exactly (30 for a forbidden or reserved code).
    CFrameRate FrameRate() const;
    // The shape of a sample from the pel aspect ratio; {0, 0} where it is not known.
    CSampleAspect SampleAspect() const;

    // Before the first step of a decoder that starts at an I picture in the
    // middle of a stream (a seek; its sequence header first): the first
    // picture it delivers is number `first` in display order, and those
    // before `presentFrom` are decoded only as far as later ones need them
    // (references) and not delivered; with `passOverB`, B pictures among
    // them are not decoded at all (nothing predicts from them; only a
    // damaged stream may read otherwise then).
    void StartAt(uint32_t first, uint32_t presentFrom, bool passOverB = true) {
        store.StartAt(first, presentFrom, passOverB);
    }
    // Pictures delivered or passed over, counted from the first one's number.
    uint32_t DeliveredCount() const { return store.DeliveredCount(); }

    // The state as the headers left it, read-only: for tests and tools.
    const CSequenceState& Sequence() const { return sequence; }
    const CGopState& Gop() const { return gop; }
    const CPictureState& Picture() const { return picture; }
    // The one-thread picture decoder's state after the latest picture.
    const CSliceState& Slice() const { return inlineDecoder.Slice(); }
    const CMacroblockState& Macroblock() const { return inlineDecoder.Macroblock(); }
    const CPictureStore& Store() const { return store; }
    // Pictures started so far; Picture() is the last one's.
    uint64_t PicturesStarted() const { return picturesStarted; }
    // Tests: called as each picture starts, before it is decoded.
    std::function<void()> pictureStarted;
    CPictureStore& StoreForTesting() { return store; }

private:
    // The stream's bytes from the oldest a picture in flight or the header
    // reader may still need; bytes come from the source as they are asked for.
    class CStreamBytes : public IByteSource {
    public:
        explicit CStreamBytes(IByteSource* source) : source(source) {}
        // Makes the bytes up to `end` available, as far as the data holds them.
        void Ensure(uint64_t end);
        uint64_t End() const { return base + data.size(); }
        bool Ended() const { return ended; }
        const uint8_t* At(uint64_t byte) const { return data.data() + (byte - base); }
        // The bytes before `byte` are needed no more.
        void Drop(uint64_t byte);
        // The header reader's bytes: from `position` on, a little at a time.
        uint32_t Read(void* destination, uint32_t count) override;
        uint64_t position = 0;

    private:
        IByteSource* source;
        std::vector<uint8_t> data;
        uint64_t base = 0;
        bool ended = false;
    };

    bool Step();
    // Waits for every picture in flight and finishes it.
    void FinishAllPictures();
    void FinishStream();
    // Moves the header reader to `byte`, a start code or the end of the data.
    void Seat(uint64_t byte);
    void SkipPicture();
    void PassOverZeroBytes();
    void ParseSequenceHeader();
    void ParseGroupOfPictures();
    // False for a picture that is passed over.
    bool ParsePictureHeader();
    // Finds the picture's bytes after its header and starts it.
    void StartPicture(uint64_t startByte);
    // Consumes an extension and a user data block that follow a header,
    // each at most once, extension first.
    void ReadExtensionAndUserData(ByteBufferPtr* extension, ByteBufferPtr* userData);
    // Finishes the pictures done at the head of the queue, in order; with
    // `wait`, waits for the head first. False when none finished.
    bool FinishPictures(bool wait);
    // The head picture is done: it is shown, or the stream ends with its error.
    void FinishHead();
    void DecodeAgain(CPictureJob& job);
    // Until every picture in flight is done.
    void WaitForEveryPicture();
    // Every picture in flight stops and goes; their frames come back.
    void AbandonPictures();
    void WorkerLoop(CPictureDecoder* decoder);

    CSequenceState sequence;
    CGopState gop;
    CPictureState picture;
    CStreamBytes bytes;
    CBitReader bitReader;
    CPictureStore store;
    CFramePool* framePool;
    // Set once the first sequence header has been read.
    uint32_t streamChecked = 0;
    // From a picture's start code until its header has been read and the
    // picture started (its decoder then knows whether the data cut it): the
    // end of the data here cuts the picture. A picture that is passed over
    // is not decoded, so it is never known to be cut.
    bool pictureIncomplete = false;
    uint32_t threadCount;
    // Pictures in flight beyond threadCount + 1 (ExtraInFlight), set by the
    // first sequence header.
    uint32_t extraInFlight = 0;
    std::atomic<bool> abandon{false};
    CPictureDecoder inlineDecoder;
    // Pictures started and not yet finished, in the order they started.
    std::deque<std::unique_ptr<CPictureJob>> inFlight;
    std::vector<std::unique_ptr<CPictureJob>> spareJobs;
    uint64_t picturesStarted = 0;
    // Workers, with one thread none.
    std::vector<std::thread> workers;
    std::vector<std::unique_ptr<CPictureDecoder>> workerDecoders;
    std::mutex lock;  // guards the queue, the jobs' done flags and stopping
    std::condition_variable jobQueued;
    std::condition_variable jobDone;
    std::deque<CPictureJob*> queue;
    bool stopping = false;
};

}  // namespace quon
