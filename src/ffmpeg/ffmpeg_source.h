// The last source that source selection tries: whatever FFmpeg's shared
// libraries can open, bound at run time. Without the libraries Open fails
// quietly and every other source still works.
//
// This header names no FFmpeg type beyond opaque declarations, so callers
// need neither FFmpeg's headers nor its libraries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frames/picture_format.h"
#include "frames/picture_time.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace quon {

class CFFmpegModule;
class CFramePool;
class CStream;
class IVideoDownstream;

class CFFmpegSource {
public:
    // fileName points into the caller's copy of the path and must outlive the
    // source; stream is not read (FFmpeg opens the file by name).
    CFFmpegSource(IVideoDownstream* downstream, CStream* stream, const std::string* fileName);
    // Closes everything FFmpeg opened, then releases the libraries.
    ~CFFmpegSource();
    CFFmpegSource(const CFFmpegSource&) = delete;
    CFFmpegSource& operator=(const CFFmpegSource&) = delete;

    // On the window thread during source selection: binds the libraries, opens
    // the input and its first video stream's decoder, configures the pool for
    // five frames of the picture size. False refuses the file.
    bool Open();
    // Loads the libraries once per source; false when any library or entry
    // point is missing (`refusal` then says which).
    bool BindLibrary();
    // Opens the input and the decoder; a second call after success does nothing.
    bool OpenInput();
    // Feeds the decoder until it completes a picture; false at the end of the
    // input (after the held pictures have been drained) or on a decode error.
    bool DecodePicture();
    // One step on the decode thread: decodes one picture and delivers it (or,
    // with renderFrames false, gives it straight back to the pool). False at
    // the end of the stream.
    bool DecodeFrame();

    // The container's duration of the video stream (or of the file), 100 ns
    // units; false when it states none.
    bool GetDuration(int64_t* duration) const;
    // Back to the key frame at or before the target (by its time stamp), then
    // decodes on to the target and delivers it; the pictures that follow
    // keep the numbers and times a decode from the start gives them, worked
    // out from their time stamps. A target past the end gives the last
    // picture. False when the stream cannot be sought or has no picture.
    bool Seek(int64_t picture, bool byTime, int64_t time, int64_t* reached, bool* clamped);

    // Picture size of the video stream as the decoder reported it at Open;
    // false before a successful OpenInput.
    bool GetPictureSize(uint32_t* width, uint32_t* height) const;

    // The stream's rate, rateNum / rateDen pictures a second.
    CFrameRate GetFrameRate() const { return {uint32_t(rateNum), uint32_t(rateDen)}; }
    // The sample aspect, chroma siting, range and fields the stream states.
    CPictureFormat GetPictureFormat() const { return pictureFormat; }
    // The decoder's name ("h264"), once the input is open.
    std::string codecName;

    // True: frames go to the downstream; false: straight back to the pool.
    // Set before the decode thread starts.
    bool renderFrames = true;
    // Why the last Open refused the file, when it knows more than that
    // FFmpeg cannot read it: a library that cannot be loaded, a stream
    // without a picture size. Empty otherwise.
    std::string refusal;
    // Once set, FFmpeg's reads of the file are interrupted (whoever opens
    // the file no longer wants it). May be null; set before Open.
    const std::atomic<bool>* abandon = nullptr;

private:
    static int InterruptReads(void* self);
    void CloseInput();
    // The planes of picture in 8-bit 4:2:0 planar form, converting other
    // pixel formats; false when the picture cannot be converted.
    bool PreparePlanes(const uint8_t* planes[3], int pitches[3]);
    // Hands the decoded picture on as picture number pictureCount.
    bool DeliverDecoded();
    // The time stamp of the decoded picture, in the stream's time base;
    // AV_NOPTS_VALUE when it has none.
    int64_t PictureStamp() const;
    // Picture number of a time stamp, counted from the first picture's.
    int64_t NumberOfStamp(int64_t stamp) const { return PicturesBetween(firstStamp, stamp); }
    // Picture periods from one time stamp to another, rounded.
    int64_t PicturesBetween(int64_t from, int64_t to) const;
    // Where stamps may go back or jump (joined system streams), reads the
    // packets from the file's start, without decoding, until past picture
    // `picture`: each packet's decoding stamp must give its count, and the
    // key frames met are kept as places to seek to. False (stampsDisagree
    // then set) when a stamp does not; the read position is left anywhere.
    bool CheckStampsTo(int64_t picture);
    // A checked key frame at or before `stamp`, by its byte position; false
    // when none was checked or the input cannot go there.
    bool SeekToCheckedKey(int64_t stamp);
    // Checks `packet`, number `index` from the start: false (stampsDisagree
    // set) when its decoding stamp does not give that count.
    bool CheckPacket(int64_t index);
    // The decoder's reads check the packets they pass as well, so that a
    // decode from the start leaves seeks nothing to read again.
    void NoteRead();
    // Goes back to a key frame at or before `stamp` and forgets what the
    // decoder holds.
    bool SeekBackTo(int64_t stamp);
    // Finds the first picture's time stamp, once, by decoding it from the start.
    bool LearnFirstStamp();
    // Closes and opens the input again: decoding starts from the file's start.
    bool ReopenInput();

    bool opened = false;
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    // Converts pictures of any other pixel format to 4:2:0 planar.
    SwsContext* scaler = nullptr;
    // Destination of the conversion: three planes, 64-byte aligned rows.
    std::vector<uint8_t> converted;
    uint8_t* convertedPlanes[4] = {};
    int convertedPitches[4] = {};
    int convertedWidth = 0;
    int convertedHeight = 0;
    int32_t videoStreamIndex = -1;
    // The end of the input has been signalled to the decoder; only held
    // pictures come out from now on.
    bool draining = false;
    // Frame rate from the stream; picture n is shown at n / rate seconds.
    int32_t rateNum = 25;
    int32_t rateDen = 1;
    CPictureFormat pictureFormat;
    int64_t pictureCount = 0;
    // The first picture's time stamp in the stream's time base, once known.
    bool firstStampKnown = false;
    // The demuxer makes time stamps up as it reads (bare streams): after a
    // seek they need not be a decode from the start's, so seeks count from the start.
    bool stampsMadeUp = false;
    // A decode has met a time stamp that is not its picture's number.
    bool stampsDisagree = false;
    // The format allows stamps that break (system streams): a seek by stamp
    // may land where the same stamp comes again, so seeks go to key frames
    // whose stamps were checked (CheckStampsTo).
    bool stampsMayBreak = false;
    struct CCheckedKey {
        int64_t position;  // byte position of its packet
        int64_t stamp;     // its presentation stamp
        int64_t index;     // packets before it
    };
    std::vector<CCheckedKey> checkedKeys;
    int64_t checkedPackets = 0;  // packets from the start whose stamps agree
    // The number of the next video packet read, when known; -1 after a seek by
    // stamp. readFrom: the byte position it must have (a checked key's), or -1.
    int64_t readIndex = 0;
    int64_t readFrom = -1;
    bool checkedToEnd = false;
    bool haveStampOrigin = false;  // the first decoding stamp met, and its packet
    int64_t originStamp = 0;
    int64_t originIndex = 0;
    int64_t firstStamp = 0;
    // During a seek: the latest picture decoded before the target, delivered
    // when the stream ends before it.
    AVFrame* held = nullptr;
    std::unique_ptr<CFFmpegModule> module;
    CStream* stream;
    IVideoDownstream* downstream;
    CFramePool* pool = nullptr;
    const std::string* fileName;
};

// Test hook: the library file names that BindLibrary opens, in the order
// libavutil, libswscale, libavcodec, libavformat. An empty list restores the
// names of the FFmpeg version the program was built against. The product
// never calls this.
void SetFFmpegLibraryNamesForTesting(const std::vector<std::string>& names);

}  // namespace quon
