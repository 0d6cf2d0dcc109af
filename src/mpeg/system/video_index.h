// Where the pictures of an MPEG-1 video stream start, found by their start
// codes as far as the file has been read, and the number in display order
// that a decode from the start gives each: what a seek needs to restart the
// decoder at an I picture. Built on demand, so that opening a long file waits
// for no scan of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mpeg/system/demux.h"
#include "stream/stream.h"

namespace quon {

// A place in the video elementary stream: its byte count from the start,
// and where reading resumes to reach it: the file offset of the packet
// search (system stream) or of a block (bare stream) and the video bytes
// to pass over from there.
struct CVideoSpot {
    uint64_t offset = 0;
    uint64_t resume = 0;
    uint32_t skip = 0;
};

struct CIndexedSequence {
    CVideoSpot at;
    uint32_t length = 0;  // bytes up to the next start code other than extension or user data; 0 until known
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t rateCode = 0;
};

struct CIndexedPicture {
    CVideoSpot at;
    uint8_t type = 0;       // picture_coding_type
    int32_t sequence = -1;  // the sequence header in force
    int64_t display = -1;   // number in display order; -1: not (yet) known, or never shown
};

// What a seek to one picture needs of the index, copied out of it.
struct CSeekEntry {
    int64_t display = -1;       // the target's number (the last picture's when it lay beyond)
    bool clamped = false;       // the target lay past the end
    uint8_t type = 0;           // the target's picture_coding_type
    bool fromStart = true;      // no entry: decode from the start of the stream
    CIndexedPicture entry;      // the I picture to restart at
    CIndexedSequence sequence;  // its sequence header
};

class CMpegVideoIndex {
public:
    // `stream` is not owned; `demux` (not owned) is null for a bare
    // elementary stream. The index reads the stream with its own state, so
    // whoever else reads it must seek before reading on.
    CMpegVideoIndex(CStream* stream, bool systemStream, int32_t videoStreamNumber);
    // Stops and joins the thread that reads on, if one runs.
    ~CMpegVideoIndex();

    // Reads the whole file on a thread of its own, through a stream of its
    // own on `path` (so that nothing else's reads move under it); Reach and
    // FindEntry then wait for it. False when the file cannot be
    // opened again (the index then reads when asked, on the asking thread).
    bool ReadOnInBackground(const std::string& path);
    // Where a seek to picture `display` restarts: waits (or reads) until the
    // index knows the picture, or the end; false when the stream has no picture.
    bool FindEntry(int64_t display, CSeekEntry* entry);
    // The pictures in display order once the whole stream has been read; -1 before.
    int64_t FinalCount();
    // The first sequence header's picture_rate code; 0 until one is read.
    uint8_t FirstRateCode();

    // Reads on until picture `display` has its number in display order, or
    // the end of the data. False when it has none (past the end).
    bool Reach(int64_t display);
    // Reads the whole stream.
    void Complete();
    bool IsComplete() const { return complete; }
    // The bytes read so far hold signs of damage (reserved start codes or
    // picture types, slices out of place, a sequence of another size): the
    // decoder may read such a stream otherwise than the start-code search,
    // so that only a decode from the start is sure to agree with it.
    bool SawDamage() const { return damaged; }
    // Pictures in display order known so far (all of them once complete).
    int64_t DisplayCount() const { return static_cast<int64_t>(byDisplay.size()); }
    // The picture shown as number `display`; null when not known.
    const CIndexedPicture* Displayed(int64_t display) const;
    int32_t PictureOf(int64_t display) const {
        return display >= 0 && display < DisplayCount() ? byDisplay[size_t(display)] : -1;
    }
    // The I picture from which a fresh decoder decodes picture `picture`
    // exactly as a decode from the start does; -1 when there is none.
    int32_t EntryFor(int32_t picture) const;

    const std::vector<CIndexedPicture>& Pictures() const { return pictures; }
    const std::vector<CIndexedSequence>& Sequences() const { return sequences; }

private:
    // Reach without the lock or the thread.
    bool ReachHere(int64_t display);
    // One block, or the end's last counts; false once complete.
    bool ScanOrFinish();
    void ReadOn();
    // One more block of video bytes through the start-code search; false at the end.
    bool ScanBlock();
    // A start code whose prefix begins `at` bytes into the video.
    void FoundCode(uint64_t at, uint8_t code);
    void OnStartCode(uint8_t code, const CVideoSpot& spot, const uint8_t* header);
    // Gives the pictures their numbers as a decoder delivers them.
    void Count(int32_t picture);
    CVideoSpot SpotAt(uint64_t offset) const;

    CStream* stream;
    bool systemStream;
    int32_t videoStreamNumber;
    std::unique_ptr<CMpegSystemDemux> demux;  // its own, for its own read window
    std::vector<uint8_t> block;
    uint64_t nextResume = 0;  // where the next block is read from
    uint64_t scanned = 0;     // video bytes scanned
    bool complete = false;
    // The last blocks: where each begins in the video bytes and how to reach it.
    struct CBlockSpot {
        uint64_t offset;
        uint64_t resume;
        uint32_t skip;
    };
    std::deque<CBlockSpot> recent;
    uint32_t window = 0xFFFFFFFF;  // the last four bytes
    // A start code whose header bytes are still being collected.
    int32_t pendingCode = -1;
    CVideoSpot pendingSpot;
    uint8_t pendingBytes[8] = {};
    int32_t pendingCount = 0;
    int32_t openSequence = -1;  // whose length ends at the next start code

    std::vector<CIndexedPicture> pictures;
    std::vector<CIndexedSequence> sequences;
    std::vector<int32_t> byDisplay;
    // The decoder's view while counting: references seen and the one held back.
    int32_t references = 0;
    int32_t held = -1;
    bool stopped = false;  // a D picture: the decoder ends there
    bool damaged = false;
    bool inPicture = false;       // slices may follow
    uint8_t lastSlice = 0;        // the last slice code of the current picture
    bool pictureHasSlice = true;  // the last picture had a slice

    // The thread that reads on, and what it shares with the askers.
    std::mutex lock;
    std::condition_variable grown;
    std::thread reader;
    std::unique_ptr<CStream> ownStream;
    std::atomic<bool> quit{false};
    // DisplayCount() once complete, else -1; read without the lock.
    std::atomic<int64_t> finalCount{-1};
    bool background = false;
};

}  // namespace quon
