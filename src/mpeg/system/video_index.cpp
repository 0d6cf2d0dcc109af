#include "mpeg/system/video_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) && !defined(KELVRA_NO_SIMD)
#include <emmintrin.h>
#endif

#include "mpeg/start_codes.h"

namespace quon {

namespace {

constexpr uint32_t kBlockSize = 1024 * 1024;
// Header bytes collected after a start code: enough for the picture's type,
// the sequence's size and rate.
constexpr int32_t kHeaderBytes = 4;
// Start codes of the video layer that the index looks at.
constexpr uint8_t kPictureCode = CodeByte(kPictureStartCode);
constexpr uint8_t kUserDataCode = CodeByte(kUserDataStartCode);
constexpr uint8_t kSequenceCode = CodeByte(kSequenceHeaderCode);
constexpr uint8_t kExtensionCode = CodeByte(kExtensionStartCode);
constexpr uint8_t kSequenceEndByte = CodeByte(kSequenceEndCode);
// Picture coding types.
constexpr uint8_t kI = 1, kP = 2, kB = 3, kD = 4;
// The most blocks kept for finding where a start code began.
constexpr size_t kRecentBlocks = 4;
// Video bytes the thread that reads on scans a turn, between two looks of
// the askers: few enough to hold the lock briefly, many enough that waking
// them costs little beside the scan.
constexpr uint64_t kBytesPerTurn = 2 << 20;

// The first k in [from, end) that ends a start code prefix (bytes k-2, k-1
// and k are 0, 0, 1); `end` when none does. Two zero bytes in a row are
// rare in coded data, so the search looks for them in eight bytes at a
// time (the seven ends k .. k+6 from the bytes k-2 .. k+5) and looks closer
// only where there are some; then byte by byte, where a byte above 1 can
// neither end a prefix nor be one of the zeros of the next two ends.
uint32_t FindPrefixEnd(const uint8_t* bytes, uint32_t from, uint32_t end) {
    constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Fu;
    uint32_t k = std::max<uint32_t>(from, 2);
#if defined(__SSE2__) && !defined(KELVRA_NO_SIMD)
    // The same 32 bytes at a time (the thirty ends k .. k+29 from the bytes
    // k-2 .. k+29): the scan of a long file before its first seek is mostly this.
    const __m128i zeros = _mm_setzero_si128();
    while (k + 30 <= end) {
        const auto* at = reinterpret_cast<const __m128i*>(bytes + k - 2);
        const uint32_t low =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at), zeros)));
        const uint32_t high =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at + 1), zeros)));
        const uint32_t zero = low | high << 16;
        // Bit i: bytes k-2+i and k-1+i are zero, the prefix ending at k+i.
        uint32_t pair = zero & (zero >> 1) & 0x3FFFFFFFu;
        while (pair != 0) {
            const uint32_t i = static_cast<uint32_t>(std::countr_zero(pair));
            if (bytes[k + i] == 1)
                return k + i;
            pair &= pair - 1;
        }
        k += 30;
    }
#endif
    while (k + 7 <= end) {
        uint64_t word;
        std::memcpy(&word, bytes + k - 2, sizeof word);
        // The top bit of each zero byte, then of each followed by another.
        const uint64_t zero = ~(((word & kLows) + kLows) | word | kLows);
        const uint64_t pair =
            std::endian::native == std::endian::little ? zero & (zero >> 8) : zero & (zero << 8);
        if (pair != 0) {
            for (const uint32_t last = k + 7; k < last; ++k) {
                if (bytes[k] == 1 && bytes[k - 1] == 0 && bytes[k - 2] == 0)
                    return k;
            }
        } else {
            k += 7;
        }
    }
    while (k < end) {
        const uint8_t b = bytes[k];
        if (b > 1) {
            k += 3;
        } else if (b == 1) {
            if (bytes[k - 1] == 0 && bytes[k - 2] == 0)
                return k;
            k += 3;
        } else {
            ++k;
        }
    }
    return end;
}

}  // namespace

CMpegVideoIndex::CMpegVideoIndex(CStream* stream, bool systemStream, int32_t videoStreamNumber)
    : stream(stream), systemStream(systemStream), videoStreamNumber(videoStreamNumber) {
    if (systemStream)
        demux = std::make_unique<CMpegSystemDemux>(stream);
    block.resize(systemStream ? CMpegSystemDemux::kPacketBufferSize : kBlockSize);
}

CMpegVideoIndex::~CMpegVideoIndex() {
    quit.store(true);
    if (reader.joinable())
        reader.join();
}

bool CMpegVideoIndex::ReadOnInBackground(const std::string& path) {
    if (background || scanned != 0)
        return background;
    ownStream.reset(CreateFileStream(path.c_str(), &quit));
    if (ownStream == nullptr)
        return false;
    stream = ownStream.get();
    if (systemStream)
        demux = std::make_unique<CMpegSystemDemux>(stream);
    background = true;
    reader = std::thread(&CMpegVideoIndex::ReadOn, this);
    return true;
}

void CMpegVideoIndex::ReadOn() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (quit.load() || complete)
                break;
            const uint64_t until = scanned + kBytesPerTurn;
            while (scanned < until && ScanOrFinish()) {
            }
        }
        grown.notify_all();
    }
    grown.notify_all();
}

bool CMpegVideoIndex::FindEntry(int64_t display, CSeekEntry* entry) {
    std::unique_lock<std::mutex> guard(lock);
    if (background)
        grown.wait(guard, [&] { return DisplayCount() > display || complete || quit.load(); });
    else
        ReachHere(display);
    *entry = CSeekEntry{};
    if (display < 0) {
        display = 0;
        entry->clamped = true;
    }
    if (damaged) {
        // The index's count may be off: the decoder from the start decides.
        entry->display = display;
        entry->type = 0;
        return true;
    }
    if (DisplayCount() <= display) {
        if (!complete)
            return false;  // stopped
        entry->clamped = true;
        display = DisplayCount() - 1;
        if (display < 0)
            return false;
    }
    const int32_t picture = PictureOf(display);
    entry->display = display;
    entry->type = pictures[size_t(picture)].type;
    // A stream with signs of damage: only a decode from the start gives the
    // pictures a decode from the start gives.
    const int32_t start = damaged ? -1 : EntryFor(picture);
    if (start >= 0) {
        entry->fromStart = false;
        entry->entry = pictures[size_t(start)];
        entry->sequence = sequences[size_t(entry->entry.sequence)];
    }
    return true;
}

int64_t CMpegVideoIndex::FinalCount() {
    // Without the lock, which the reader holds through a whole block: one
    // packet may follow a gap of gigabytes, and the window asks ten times a second.
    return finalCount.load(std::memory_order_acquire);
}

uint8_t CMpegVideoIndex::FirstRateCode() {
    std::unique_lock<std::mutex> guard(lock);
    if (background)
        grown.wait(guard, [&] { return !sequences.empty() || complete || quit.load(); });
    else if (sequences.empty())
        ReachHere(0);
    return sequences.empty() ? 0 : sequences.front().rateCode;
}

const CIndexedPicture* CMpegVideoIndex::Displayed(int64_t display) const {
    const int32_t picture = PictureOf(display);
    return picture >= 0 ? &pictures[size_t(picture)] : nullptr;
}

bool CMpegVideoIndex::Reach(int64_t display) {
    std::unique_lock<std::mutex> guard(lock);
    if (background) {
        grown.wait(guard, [&] { return DisplayCount() > display || complete || quit.load(); });
        return DisplayCount() > display;
    }
    return ReachHere(display);
}

bool CMpegVideoIndex::ReachHere(int64_t display) {
    while (DisplayCount() <= display && ScanOrFinish()) {
    }
    return DisplayCount() > display;
}

bool CMpegVideoIndex::ScanOrFinish() {
    if (complete)
        return false;
    if (ScanBlock())
        return true;
    // The end: the reference held back is shown last.
    if (held >= 0 && !stopped) {
        pictures[size_t(held)].display = DisplayCount();
        byDisplay.push_back(held);
        held = -1;
    }
    if (openSequence >= 0)
        sequences[size_t(openSequence)].length = static_cast<uint32_t>(
            std::min<uint64_t>(scanned - sequences[size_t(openSequence)].at.offset, UINT32_MAX));
    openSequence = -1;
    complete = true;
    finalCount.store(DisplayCount(), std::memory_order_release);
    return false;
}

void CMpegVideoIndex::Complete() {
    Reach(INT64_MAX - 1);
}

CVideoSpot CMpegVideoIndex::SpotAt(uint64_t offset) const {
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
        if (offset >= it->offset)
            return {offset, it->resume, it->skip + static_cast<uint32_t>(offset - it->offset)};
    }
    // Older than the blocks kept (only after blocks of one or two bytes).
    return {offset, recent.empty() ? 0 : recent.front().resume, 0};
}

bool CMpegVideoIndex::ScanBlock() {
    if (stopped)
        return false;
    uint32_t first = 0;
    uint32_t end = 0;
    CBlockSpot spot{scanned, nextResume, 0};
    if (systemStream) {
        uint64_t position = nextResume;
        uint32_t payload = 0;
        end = demux->ReadVideoPacket(videoStreamNumber, block.data(), &position, &payload);
        if (end == 0 || end <= payload)
            return false;
        first = payload;
        // Reading from the same place again finds this packet again.
        spot.resume = nextResume;
        nextResume = position;
    } else {
        if (!stream->Seek(static_cast<int64_t>(nextResume), Begin))
            return false;
        const int32_t got = stream->Read(block.data(), static_cast<int32_t>(block.size()));
        if (got <= 0)
            return false;
        end = static_cast<uint32_t>(got);
        spot.resume = nextResume;
        nextResume += end;
    }
    recent.push_back(spot);
    if (recent.size() > kRecentBlocks)
        recent.pop_front();
    const uint8_t* bytes = block.data() + first;
    const uint32_t count = end - first;
    // Byte by byte while a header's bytes are collected and where a start
    // code's prefix may lie in the blocks before; then by the search for
    // each 0x01, which the code's prefix ends with.
    uint32_t i = 0;
    for (; i < count && (i < 3 || pendingCode >= 0); ++i) {
        const uint8_t b = bytes[i];
        if (pendingCode >= 0) {
            pendingBytes[pendingCount++] = b;
            if (pendingCount == kHeaderBytes) {
                const int32_t code = pendingCode;
                pendingCode = -1;
                OnStartCode(static_cast<uint8_t>(code), pendingSpot, pendingBytes);
                if (stopped)
                    return true;
            }
        }
        window = (window << 8) | b;
        if ((window & 0xFFFFFF00u) == 0x00000100u && scanned + i >= 3) {
            FoundCode(scanned + i - 3, static_cast<uint8_t>(window & 0xFF));
            window = 0xFFFFFFFF;
        }
    }
    // Here no header is pending and bytes[i - 3 ...] lie in this block.
    if (i >= 3 && count >= 2) {
        for (uint32_t j = i - 1; j + 1 < count;) {
            j = FindPrefixEnd(bytes, j, count - 1);
            if (j + 1 >= count)
                break;
            {
                const uint32_t c = j + 1;
                FoundCode(scanned + c - 3, bytes[c]);
                if (pendingCode >= 0) {
                    // Its header bytes, as far as this block holds them.
                    while (pendingCount < kHeaderBytes && c + 1 + uint32_t(pendingCount) < count) {
                        pendingBytes[pendingCount] = bytes[c + 1 + pendingCount];
                        ++pendingCount;
                    }
                    if (pendingCount == kHeaderBytes) {
                        const int32_t code = pendingCode;
                        pendingCode = -1;
                        OnStartCode(static_cast<uint8_t>(code), pendingSpot, pendingBytes);
                        if (stopped)
                            return true;
                    }
                }
                j = c + 1;
            }
        }
        // The last four bytes, for a prefix that runs into the next block.
        window = 0xFFFFFFFF;
        for (uint32_t k = count >= 4 ? count - 4 : 0; k < count; ++k)
            window = (window << 8) | bytes[k];
        // A code found in the last bytes has been taken already.
        if (count >= 1 && (window & 0xFFFFFF00u) == 0x00000100u)
            window = 0xFFFFFFFF;
    }
    scanned += count;
    return true;
}

void CMpegVideoIndex::FoundCode(uint64_t at, uint8_t code) {
    if (code >= 0x01 && code <= 0xAF) {
        // Slices belong to a picture and never go back up.
        if (!inPicture || code < lastSlice)
            damaged = true;
        lastSlice = code;
        pictureHasSlice = true;
    } else if (code >= 0xB9) {
        // The system layer's codes never reach the video bytes.
        damaged = true;
    } else if (code != kExtensionCode && code != kUserDataCode) {
        if (code == 0xB0 || code == 0xB1 || code == 0xB4 || code == 0xB6 || !pictureHasSlice)
            damaged = true;
        inPicture = code == kPictureCode;
        if (inPicture) {
            lastSlice = 0;
            pictureHasSlice = false;
        }
    }
    if (openSequence >= 0 && code != kExtensionCode && code != kUserDataCode) {
        sequences[size_t(openSequence)].length = static_cast<uint32_t>(
            std::min<uint64_t>(at - sequences[size_t(openSequence)].at.offset, UINT32_MAX));
        openSequence = -1;
    }
    if (code == kPictureCode || code == kSequenceCode || code == kSequenceEndByte) {
        // A start code inside another's header bytes wins: those were damaged.
        pendingCode = code;
        pendingSpot = SpotAt(at);
        pendingCount = 0;
    }
}

void CMpegVideoIndex::OnStartCode(uint8_t code, const CVideoSpot& spot, const uint8_t* header) {
    if (code == kSequenceCode) {
        CIndexedSequence sequence;
        sequence.at = spot;
        sequence.width = (uint32_t{header[0]} << 4) | (header[1] >> 4);
        sequence.height = ((uint32_t{header[1]} & 15) << 8) | header[2];
        sequence.rateCode = header[3] & 15;
        if (!sequences.empty() &&
            (sequence.width != sequences.front().width || sequence.height != sequences.front().height))
            damaged = true;
        sequences.push_back(sequence);
        openSequence = static_cast<int32_t>(sequences.size() - 1);
        return;
    }
    if (code != kPictureCode)
        return;
    CIndexedPicture picture;
    picture.at = spot;
    picture.type = static_cast<uint8_t>((header[1] >> 3) & 7);
    if (picture.type == 0 || picture.type > kB)
        damaged = true;
    picture.sequence = static_cast<int32_t>(sequences.size()) - 1;
    pictures.push_back(picture);
    Count(static_cast<int32_t>(pictures.size() - 1));
}

void CMpegVideoIndex::Count(int32_t index) {
    CIndexedPicture& picture = pictures[size_t(index)];
    // Pictures before the first sequence header, or of another size than
    // the first, are passed over by the decoder.
    if (picture.sequence < 0 || sequences.empty())
        return;
    const CIndexedSequence& first = sequences.front();
    const CIndexedSequence& now = sequences[size_t(picture.sequence)];
    if ((now.width + 15) / 16 != (first.width + 15) / 16 ||
        (now.height + 15) / 16 != (first.height + 15) / 16)
        return;
    switch (picture.type) {
        case kI:
        case kP:
            if (picture.type == kP && references == 0)
                return;
            ++references;
            // The reference held back is shown when the next one arrives.
            if (held >= 0) {
                pictures[size_t(held)].display = DisplayCount();
                byDisplay.push_back(held);
            }
            held = index;
            return;
        case kB:
            if (references < 2)
                return;
            picture.display = DisplayCount();
            byDisplay.push_back(index);
            return;
        case kD:
            // The decoder stops at a D picture, the reference held back unshown.
            stopped = true;
            held = -1;
            return;
        default:
            // Types the decoder knows no macroblocks of: shown at once, as B pictures are.
            picture.display = DisplayCount();
            byDisplay.push_back(index);
            return;
    }
}

int32_t CMpegVideoIndex::EntryFor(int32_t target) const {
    if (target < 0 || target >= static_cast<int32_t>(pictures.size()))
        return -1;
    // Back to the I picture before the target; a B picture right after an I
    // (before the next reference) predicts from the reference before it, and
    // so needs the I picture before that one.
    bool needEarlier = pictures[size_t(target)].type == kB;
    for (int32_t i = target; i >= 0; --i) {
        const CIndexedPicture& picture = pictures[size_t(i)];
        if (i != target && (picture.type == kP || picture.type == kI) && picture.type != kI)
            needEarlier = false;
        if (picture.type != kI)
            continue;
        if (needEarlier && i != target) {
            needEarlier = false;
            continue;
        }
        // Its sequence header must be known whole and of the first size.
        if (picture.sequence < 0 || sequences[size_t(picture.sequence)].length == 0)
            continue;
        const CIndexedSequence& first = sequences.front();
        const CIndexedSequence& now = sequences[size_t(picture.sequence)];
        if (now.width != first.width || now.height != first.height)
            continue;
        return i;
    }
    return -1;
}

}  // namespace quon
