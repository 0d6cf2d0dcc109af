// The second source that source selection tries: Ogg files with a Theora
// stream, through libogg and libtheora. Vorbis headers are checked with
// libvorbis so that a broken file is refused, but no audio is decoded.
// Decoded rows go straight into the pool frame from libtheora's stripe
// callback; presentation times come from the granule positions.
#pragma once

#include <cstdint>
#include <memory>

#include "frames/picture_format.h"
#include "frames/picture_time.h"

namespace quon {

class CFramePool;
class CStream;
class CVideoFrame;
class IVideoDownstream;

class COggTheoraSource {
public:
    // Neither pointer is owned; both must outlive the source.
    COggTheoraSource(CStream* stream, IVideoDownstream* downstream);
    // Runs Close.
    ~COggTheoraSource();
    COggTheoraSource(const COggTheoraSource&) = delete;
    COggTheoraSource& operator=(const COggTheoraSource&) = delete;

    // On the window thread during source selection: finds the first Theora
    // and Vorbis streams, reads all their headers, sets up the decoder and
    // configures the pool for one frame of the picture size. True accepts the
    // file. Throws CError with a fixed text for broken or cut-off headers.
    // Refuses a file whose first 64 KiB hold no Ogg page without reading
    // further.
    bool Open();
    // One step on the decode thread: hands one decoded picture downstream
    // (or, with renderFrames false, back to the pool). False at the end of
    // the stream, and on every call after it.
    bool DecodeFrame();
    // The time after the last picture, from the last granule position of the
    // file's end (read at Open); false when none was found.
    bool GetDuration(int64_t* duration) const;
    // Goes to frame `frame` (by its number; or, with byTime, the last frame
    // whose time is not after `time`): finds the last page before its key
    // frame by bisection over the file, decodes from the key frame without
    // delivering and delivers the target. False when no picture comes.
    bool Seek(int64_t frame, bool byTime, int64_t time, int64_t* reached, bool* clamped);
    // Frees codec and Ogg state and gives back a frame still being filled.
    // Safe after an Open that stopped part-way and safe to repeat.
    void Close();

    // Picture size of the Theora stream (pic_width, pic_height of its
    // stream info); false unless Open accepted the file.
    bool GetPictureSize(uint32_t* width, uint32_t* height) const;
    // The stream's frame rate; false before the headers are read or when it is unusable.
    bool GetFrameRate(CFrameRate* rate) const;
    // The pixel aspect of the stream info (unknown when it states 0), with
    // the chroma sited as Theora sites it; false unless Open accepted the file.
    bool GetPictureFormat(CPictureFormat* format) const;

    // Test-only: post-processing level that Open asks the decoder for
    // (level 0 gives pictures identical to a reference decoder). The player
    // always uses 1. Set before Open.
    void SetPostProcessingLevelForTesting(int32_t level) { requestedPostProcessingLevel = level; }

    // True: frames go to the downstream; false: straight back to the pool
    // (time measurement). Set before the decode thread starts.
    bool renderFrames = true;
    // Milliseconds spent in packet decoding (with the row copies, without the
    // waits for a free frame) since Open; wraps like the millisecond counter.
    uint32_t decodeMilliseconds = 0;

private:
    // Reads up to 4096 bytes of the stream into the sync layer; 0 at its end.
    int32_t FillSyncBuffer();
    // Hands `page` to the followed streams; pages of other streams are refused
    // by their serial number and so dropped.
    void RoutePage();
    void FindStreams();
    void ReadHeaders();
    bool SetUpDecoder();
    void ReleaseCurrentFrame();
    // Theora's frame number of a granule position, -1 for none.
    int64_t FrameOfGranule(int64_t granule) const;
    // The first Theora page with a granule position at or after `offset`:
    // its start and granule position; false when none follows.
    bool FindPage(int64_t offset, int64_t* pageStart, int64_t* granule);
    // Restarts decoding at the page that starts at `pageStart`.
    void ResyncAt(int64_t pageStart);
    // Reads the last granule position from the file's end.
    void ReadDuration();

    // libogg's, libtheora's and libvorbis's state, and the stripe callback
    // that needs their types: kept out of this header (ogg/theora_libraries.h).
    struct CLibraries;
    std::unique_ptr<CLibraries> lib;
    // Positive while more Theora headers are expected, 0 once the first video
    // packet was seen, negative after a packet that was not a Theora header.
    int32_t headerResult = 0;
    CVideoFrame* currentFrame = nullptr;
    // Destination planes of currentFrame in frame order Y, Cr, Cb.
    uint8_t* planes[3] = {};
    int32_t strides[3] = {};
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    bool frameLocked = false;
    int32_t postProcessingLevelMax = 0;
    int32_t postProcessingLevel = 0;
    bool hasTheora = false;
    // A Vorbis stream is being followed; cleared at the end of Open.
    bool hasVorbis = false;
    int32_t theoraHeaders = 0;
    int32_t vorbisHeaders = 0;
    int64_t frameTime = 0;
    int64_t frameNumber = 0;
    bool frameReady = false;
    // After a seek: frames before this one are decoded but not delivered.
    int64_t presentFrom = 0;
    // A frame at or after presentFrom has been handed on since the seek began.
    bool deliveredAfterSeek = false;
    // The seek has taken the key frame's packet out already: decoded first.
    bool pendingPacket = false;
    // Gaps in the Theora packets met (lost pages).
    uint64_t holes = 0;
    // Where the first page after the headers starts, and the file's last frame.
    int64_t dataStart = 0;
    int64_t lastFrame = -1;
    uint32_t theoraSerial = 0;
    CStream* stream;
    IVideoDownstream* downstream;
    CFramePool* pool = nullptr;

    // What Open has initialised, so that Close frees exactly that.
    bool syncReady = false;
    bool theoraInfoReady = false;
    bool vorbisInfoReady = false;
    bool vorbisSynthesisReady = false;
    bool accepted = false;
    int32_t requestedPostProcessingLevel = 1;
    // decodeMilliseconds, summed without rounding each packet.
    int64_t decodeNanoseconds = 0;
};

}  // namespace quon
