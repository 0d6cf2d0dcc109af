// The accepted source of a file as the decode thread drives it, and the
// attempts that source selection makes, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frames/picture_format.h"
#include "frames/picture_time.h"
#include "mpeg/video/decode_mode.h"

namespace quon {

class CStream;
class IVideoDownstream;

enum SourceKind : int32_t { kNoSource = 0, kMpeg1Source = 1, kTheoraSource = 2, kFFmpegSource = 3 };

// "mpeg1", "theora", "ffmpeg"; "none" for kNoSource.
const char* SourceName(SourceKind kind);

// "standard", "fast".
const char* DecodeModeName(DecodeMode mode);

// Where a seek goes: the picture shown at `time` (the last one whose time is
// not after it), or picture number `picture` in display order (0 is the
// first). A target before the first picture goes to the first, one after the
// last to the last.
struct CSeekTarget {
    bool byPicture = false;
    int64_t time = 0;     // 100 ns units from the time base
    int64_t picture = 0;  // when byPicture
    // Asked between the decode steps of a long seek; false ends it at once
    // (a stop). Empty: the seek runs to its target.
    std::function<bool()> keepGoing;
};

// Where a seek went: the picture delivered first, with its time.
struct CSeekResult {
    int64_t picture = -1;  // its number in display order; -1 when the source cannot tell
    int64_t time = 0;      // 100 ns units, the time a decode from the start gives it
    bool clamped = false;  // the target lay outside the stream: the nearest picture came
    // Where the seek's time went, in microseconds, for the bench: waiting
    // until the source knew where the target lies, and decoding from the
    // restart point to the target; -1 where the source does not tell.
    int64_t waitMicros = -1;
    int64_t decodeMicros = -1;
};

class IFrameSource {
public:
    virtual ~IFrameSource() = default;
    // One decode step; false at the end of the stream. May throw.
    virtual bool DecodeStep() = 0;
    virtual bool GetPictureSize(uint32_t* width, uint32_t* height) = 0;
    // The rate the source stamps its frames at; false when it has none.
    virtual bool GetFrameRate(CFrameRate* rate) = 0;
    // The sample aspect and the rest of the pictures' format as the stream
    // states it; false when the source knows none of it.
    virtual bool GetPictureFormat(CPictureFormat* format) {
        (void)format;
        return false;
    }
    // The coded format's name, for sources that play more than one ("h264");
    // empty for the others.
    virtual std::string CodecName() { return {}; }
    // Whether frames go downstream or straight back to the pool; sources
    // without the choice always deliver.
    virtual void SetRenderFrames(bool render) { (void)render; }
    // Time spent decoding, for sources that measure it.
    virtual bool GetDecodeMilliseconds(uint32_t* milliseconds) {
        (void)milliseconds;
        return false;
    }
    // The time after the last picture, 100 ns units; false when it is not
    // known. May be an estimate until the source has read the whole file.
    virtual bool GetDuration(int64_t* duration) {
        (void)duration;
        return false;
    }
    virtual bool CanSeek() { return false; }
    // Goes to the target: the pictures before it are decoded without being
    // delivered, the target is delivered (or, with frames not rendered,
    // released) before this returns, and the steps after deliver the pictures
    // that follow it, each with the time a decode from the start gives it.
    // False when the source cannot seek or reached no picture (then the
    // stream is at its end). May throw, as DecodeStep does.
    virtual bool Seek(const CSeekTarget& target, CSeekResult* result) {
        (void)target;
        (void)result;
        return false;
    }
};

struct CSourceContext {
    IVideoDownstream* downstream;
    CStream* stream;
    const std::string* fileName;  // outlives the source
    DecodeMode decodeMode = DecodeMode::kStandard;
    // Pictures the MPEG-1 decoder decodes at once (1: on the decode thread).
    uint32_t threads = 1;
    // Set when whoever selects no longer wants the file: a source that reads
    // it by other means than `stream` stops as soon as it can. May be null.
    const std::atomic<bool>* abandon = nullptr;
    // The MPEG-1 source's seek index reads the whole file on a thread of its
    // own from the start, so that a seek finds its pictures known. A run that
    // will not seek (a plain decode) leaves the index to a first seek, which
    // then reads on the asking thread: the scan of the whole file is work
    // beside the decode that such a run never uses.
    bool indexAhead = true;
};

// Opens one kind of source on a file: the accepted source, or null when it
// refuses. An exception counts as a refusal; whatever the attempt built is
// gone when it returns or throws.
struct CSourceAttempt {
    SourceKind kind;
    std::function<std::unique_ptr<IFrameSource>(const CSourceContext&)> open;
};

// The decode threads that 0 asks for: one per core the process may use, at
// most kDefaultDecodeThreads (more stopped paying in bench/compare's threads
// figures).
inline constexpr uint32_t kDefaultDecodeThreads = 8;
uint32_t DecodeThreads(uint32_t asked);

// MPEG-1 system stream, then Ogg Theora, then FFmpeg.
std::vector<CSourceAttempt> DefaultSourceAttempts();

}  // namespace quon
