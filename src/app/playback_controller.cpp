/*
 * Owns what playing one file takes: the stream, the decode thread and the renderer, built by Open,
 * set going by Start and torn down by Close. The decode thread reads the stream and delivers to
 * the renderer, which presents by the timekeeper. The timekeeper outlives the files, so its pause
 * and time base are reset between them. The query methods forward to these objects and answer
 * false, zero or empty when no file is open, which lets a caller poll at any moment.
 */
#include "app/playback_controller.h"

#include "pipeline/decode_thread.h"
#include "pipeline/renderer.h"
#include "stream/stream.h"

namespace quon {

CPlaybackController::CPlaybackController(CDisplaySurface* display)
    : renderer(nullptr), decodeThread(nullptr), stream(nullptr), isOpen(false), display(display) {}

CPlaybackController::~CPlaybackController() {
    Close();
}

bool CPlaybackController::Open(const std::string& path, bool renderFrames, SourceKind only, DecodeMode mode) {
    Close();
    // The reason is cleared first, so a file that cannot be opened as a stream leaves it empty; a
    // text appears only when source selection fails.
    refusal.clear();
    stream = CreateFileStream(path.c_str(), abandon);
    if (stream == nullptr)
        return false;
    renderer =
        rendererFactory ? rendererFactory(display, &timekeeper) : new CVideoRenderer(display, &timekeeper);
    decodeThread = new CVideoDecodeThread(renderer, stream, &timekeeper, path);
    decodeThread->SetDecodeMode(mode);
    decodeThread->SetDecodeThreads(decodeThreads);
    // Set before SelectSource, so that it is already in place while the sources are tried.
    decodeThread->abandon = abandon;
    if (!decodeThread->SelectSource(only)) {
        // Copied before Close, which deletes the thread object holding the text.
        refusal = decodeThread->refusal;
        Close();
        return false;
    }
    fileName = path;
    isOpen = true;
    this->renderFrames = renderFrames;
    decodeMode = mode;
    decodeThread->SetRenderFrames(renderFrames);
    return true;
}

void CPlaybackController::Start() {
    if (!isOpen)
        return;
    // The time base is reset before either side runs, so the first frame is not timed against the
    // previous file's clock. Presenting starts ahead of decoding, so the renderer is ready when
    // frames arrive.
    timekeeper.ResetTimeBase();
    renderer->StartPresenting();
    decodeThread->StartDecoding();
}

// Also cleans up after an Open that failed halfway, hence the separate null checks. The pointers
// are cleared as they are deleted, so a second call finds nothing left to free.
void CPlaybackController::Close() {
    if (decodeThread != nullptr) {
        // A source waiting in Acquire for a frame that is due far ahead would
        // hold up the join; closing the pool lets it give up at once.
        decodeThread->RequestStop();
        if (renderer != nullptr)
            renderer->GetFramePool()->Close();
        decodeThread->ReleaseSources();
    }
    if (renderer != nullptr)
        renderer->StopPresenting();
    // Deletion waits until the sources are released and presenting has stopped. The stream goes
    // last, after the decode thread that was given it.
    delete renderer;
    renderer = nullptr;
    delete decodeThread;
    decodeThread = nullptr;
    delete stream;
    stream = nullptr;
    fileName.clear();
    isOpen = false;
    // A pause belongs to the file; the next one starts running.
    timekeeper.Resume();
}

bool CPlaybackController::GetPictureSize(uint32_t* width, uint32_t* height) {
    if (!isOpen)
        return false;
    return decodeThread->GetPictureSize(width, height);
}

bool CPlaybackController::GetFrameRate(CFrameRate* rate) {
    return isOpen && decodeThread->GetFrameRate(rate);
}

std::string CPlaybackController::CodecName() {
    return isOpen ? decodeThread->CodecName() : std::string();
}

bool CPlaybackController::GetPictureFormat(CPictureFormat* format) {
    return isOpen && decodeThread->GetPictureFormat(format);
}

SourceKind CPlaybackController::SelectedSource() const {
    return decodeThread != nullptr ? decodeThread->SelectedSource() : kNoSource;
}

bool CPlaybackController::HasDecodingEnded() {
    return decodeThread != nullptr && decodeThread->HasFinished();
}

bool CPlaybackController::HasPlaybackEnded() {
    int64_t next = 0;
    // The end of decoding is tested first: once it is true no further frame can arrive, so an
    // empty queue then means the end. Tested the other way round, a last frame could slip in
    // between the two checks. With no file open the answer is false.
    return HasDecodingEnded() && (renderer == nullptr || !renderer->PeekNextFrameTime(&next));
}

bool CPlaybackController::GetStreamError(std::string* message) {
    return decodeThread != nullptr && decodeThread->GetStreamError(message);
}

std::string CPlaybackController::GetTimingLine() {
    return decodeThread != nullptr ? decodeThread->GetTimingLine() : std::string();
}

bool CPlaybackController::ShowsFrames() const {
    // Some sources present nothing when rendering is off, but the MPEG-1 source counts as showing
    // frames either way.
    return isOpen && (renderFrames || SelectedSource() == kMpeg1Source);
}

void CPlaybackController::SetPaused(bool paused) {
    // A pause is ignored when no frames are shown, while a resume is accepted in every state.
    if (paused && ShowsFrames())
        timekeeper.Pause();
    else if (!paused)
        timekeeper.Resume();
}

bool CPlaybackController::IsPaused() {
    return timekeeper.IsPaused();
}

bool CPlaybackController::StepFrame() {
    int64_t next = 0;
    if (!isOpen || !timekeeper.IsPaused() || !renderer->PeekNextFrameTime(&next))
        return false;
    // The clock stays paused and only moves to the time of the next queued frame, which makes that
    // frame due. Paused at 1000 with the next frame at 1400, it moves to 1400. With an empty queue
    // the step is refused and the clock does not move.
    timekeeper.AdvancePausedTime(next);
    return true;
}

uint64_t CPlaybackController::PicturesDecoded() {
    if (renderer == nullptr)
        return 0;
    CFramePool* pool = renderer->GetFramePool();
    // The pool's lock is held for the read, since decoding can change the count meanwhile.
    CScopedLock guard(&pool->lock);
    return pool->fills;
}

uint64_t CPlaybackController::FramesShown() const {
    return renderer != nullptr ? renderer->FramesPresented() : 0;
}

int64_t CPlaybackController::LastShownTime() const {
    return renderer != nullptr ? renderer->LastPresentedTime() : 0;
}

bool CPlaybackController::Seek(const CSeekTarget& target) {
    // A true result means the request was accepted, not that the seek is complete; IsSeeking,
    // SeeksDone and GetSeekResult tell how it went.
    return isOpen && decodeThread != nullptr && decodeThread->RequestSeek(target);
}

bool CPlaybackController::CanSeek() {
    return isOpen && decodeThread != nullptr && decodeThread->CanSeek();
}

uint64_t CPlaybackController::SeeksDone() {
    return isOpen && decodeThread != nullptr ? decodeThread->SeeksDone() : 0;
}

bool CPlaybackController::GetSeekResult(CSeekResult* result) {
    return isOpen && decodeThread != nullptr && decodeThread->GetSeekResult(result);
}

bool CPlaybackController::IsSeeking() {
    return isOpen && decodeThread != nullptr && decodeThread->IsSeeking();
}

bool CPlaybackController::GetDuration(int64_t* duration) {
    return isOpen && decodeThread != nullptr && decodeThread->GetDuration(duration);
}

}  // namespace quon
