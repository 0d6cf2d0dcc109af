// Owns everything of the file being played and fixes the order in which the
// pipeline is built, started and torn down. Used on one thread (the window's).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/timekeeper.h"
#include "pipeline/frame_source.h"

namespace quon {

class CDisplaySurface;
class CStream;
class CVideoDecodeThread;
class CVideoRenderer;

class CPlaybackController {
public:
    using RendererFactory = std::function<CVideoRenderer*(CDisplaySurface*, CTimekeeper*)>;

    // `display` (may be null: nothing is drawn) outlives the controller.
    explicit CPlaybackController(CDisplaySurface* display);
    ~CPlaybackController();
    CPlaybackController(const CPlaybackController&) = delete;
    CPlaybackController& operator=(const CPlaybackController&) = delete;

    // Closes what plays, opens the file and selects a source (`only` forces
    // one; `mode` is the MPEG-1 decoder's). `renderFrames` is read now: false returns
    // Theora and FFmpeg frames to the pool unshown (time measurement). False when the file cannot be opened
    // or no source accepts it; nothing is open then.
    bool Open(const std::string& path, bool renderFrames = true, SourceKind only = kNoSource,
              DecodeMode mode = DecodeMode::kStandard);
    // Before Open: pictures the MPEG-1 decoder decodes at once; 0 (the
    // default) one per usable core.
    void SetDecodeThreads(uint32_t threads) { decodeThreads = threads; }
    // Resets the time base and starts the renderer, then the decode thread.
    void Start();
    // Stops and destroys the pipeline; safe when nothing is open.
    void Close();
    bool GetPictureSize(uint32_t* width, uint32_t* height);
    bool GetFrameRate(CFrameRate* rate);
    // The open file's sample aspect and the rest of its pictures' format.
    bool GetPictureFormat(CPictureFormat* format);
    // The open file's coded format, for a source that plays many ("h264"); else empty.
    std::string CodecName();

    bool IsOpen() const { return isOpen; }
    SourceKind SelectedSource() const;
    // True once decoding of the open file has ended (the renderer may still
    // show queued frames).
    bool HasDecodingEnded();
    // True once decoding has ended and the renderer holds no frame still to show.
    bool HasPlaybackEnded();
    // The message of a stream error that ended decoding early; false if none.
    bool GetStreamError(std::string* message);
    // The timing line of the open file; empty until decoding has ended.
    std::string GetTimingLine();

    // Whether the open file's pictures reach the display: always for MPEG-1,
    // otherwise only when it was opened with frames rendered.
    bool ShowsFrames() const;
    // Stops or restarts the stream clock; the decode thread then blocks on
    // the full pool by itself. Only while a file that shows frames is open.
    void SetPaused(bool paused);
    bool IsPaused();
    // While paused: lets the next queued frame be shown. False when there is
    // none (the end of the stream, or the decoder has not delivered it yet).
    bool StepFrame();
    // Goes to the target picture from the window's thread, playing or
    // paused: paused, the target is shown and the player stays paused;
    // playing, it goes on from the target at its time. A file whose
    // decoding had ended plays again from there. False when nothing that can
    // seek is open.
    bool Seek(const CSeekTarget& target);
    // A seek asked for has not yet delivered its target.
    bool IsSeeking();
    // The open file's source seeks.
    bool CanSeek();
    // Seeks done of the open file, and where the last one went (false before the first).
    uint64_t SeeksDone();
    bool GetSeekResult(CSeekResult* result);
    // The open file's duration (100 ns units); false while it is not known.
    bool GetDuration(int64_t* duration);
    // Pictures the source of the open file has decoded, shown or not.
    uint64_t PicturesDecoded();
    // Frames shown of the open file, and the time of the last one (100 ns units).
    uint64_t FramesShown() const;
    int64_t LastShownTime() const;

    std::string fileName;
    // Why the last file that no source accepted was refused, when the last
    // source tried said so; empty otherwise.
    std::string refusal;
    // May be set from another thread while Open runs: the file's reads end
    // and no further source is tried, so that Open returns soon (false,
    // unless a source had already accepted the file). May be null.
    const std::atomic<bool>* abandon = nullptr;
    CVideoRenderer* renderer;
    CVideoDecodeThread* decodeThread;
    uint32_t decodeThreads = 0;
    CStream* stream;
    CTimekeeper timekeeper;
    bool isOpen;
    bool renderFrames = true;                       // as the open file was opened
    DecodeMode decodeMode = DecodeMode::kStandard;  // likewise
    CDisplaySurface* display;
    // Makes the renderer of each file; empty: a plain CVideoRenderer. The
    // bench uses it to see every picture that is shown.
    RendererFactory rendererFactory;
};

}  // namespace quon
