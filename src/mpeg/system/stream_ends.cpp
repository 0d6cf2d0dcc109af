#include "mpeg/system/stream_ends.h"

#include <algorithm>
#include <vector>

#include "mpeg/start_codes.h"

namespace quon {

namespace {

// Each end is looked at this far, and further while it holds too little to
// go by (a stream of large pictures, long stretches of audio): the first
// stamp, and at the end as many as make sure that the last reference
// picture, which B pictures follow, is among them.
constexpr int64_t kEndSpans[] = {64 << 10, 256 << 10, 1 << 20, 8 << 20};
constexpr size_t kLastStamps = 4;
// A bare stream's ends: its first GOP header, its last and the pictures after it.
constexpr int64_t kEndBytes = 1 << 20;
constexpr int64_t kWideEndBytes = 8 << 20;
// No picture is coded in fewer bytes (its header and one slice's): more
// pictures than this allows mean time stamps that jumped.
constexpr int64_t kLeastPictureBytes = 16;
// The code bytes it looks for.
constexpr uint8_t kPackCode = CodeByte(kPackStartCode);
constexpr uint8_t kEndCode = CodeByte(kSystemEndCode);
constexpr uint8_t kSystemHeaderCode = CodeByte(kSystemHeaderStartCode);
constexpr uint8_t kPictureCode = CodeByte(kPictureStartCode);
constexpr uint8_t kSequenceCode = CodeByte(kSequenceHeaderCode);
constexpr uint8_t kGopCode = CodeByte(kGroupStartCode);
constexpr int64_t kPtsWrap = int64_t{1} << 33;

// `count` bytes from `offset`, fewer at the end of the file.
std::vector<uint8_t> ReadRange(CStream* stream, int64_t offset, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    size_t done = 0;
    if (stream->Seek(offset, Begin)) {
        while (done < bytes.size()) {
            const int32_t got = stream->Read(bytes.data() + done, static_cast<int32_t>(bytes.size() - done));
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
    }
    bytes.resize(done);
    return bytes;
}

// The next start code prefix at or after `from` whose code is `code`
// (any code when negative); bytes.size() when there is none.
size_t FindCode(const std::vector<uint8_t>& bytes, size_t from, int32_t code) {
    for (size_t i = from; i + 3 < bytes.size(); ++i) {
        if (bytes[i + 2] > 1) {
            i += 2;
            continue;
        }
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (code < 0 || bytes[i + 3] == code))
            return i;
    }
    return bytes.size();
}

// ISO/IEC 11172-1, 2.4.3.3: the time stamp of a packet body; -1 without one
// or with its marker bits wrong.
int64_t PacketPts(const uint8_t* body, size_t length) {
    size_t at = 0;
    while (at < length && at < 16 && body[at] == 0xFF)
        ++at;
    if (at < length && (body[at] & 0xC0) == 0x40)
        at += 2;
    if (at + 5 > length)
        return -1;
    const uint8_t* p = body + at;
    if ((p[0] >> 4) != 0x2 && (p[0] >> 4) != 0x3)
        return -1;
    if ((p[0] & 1) == 0 || (p[2] & 1) == 0 || (p[4] & 1) == 0)
        return -1;
    return (int64_t{(p[0] >> 1) & 7} << 30) | (int64_t{p[1]} << 22) | (int64_t{p[2] >> 1} << 15) |
           (int64_t{p[3]} << 7) | (p[4] >> 1);
}

// The video packets' time stamps in `bytes`, walked pack by pack from the
// first pack start code, so that bytes of another stream that look like a
// packet are not taken for one; after anything that is not the system
// layer the walk looks for the next pack.
std::vector<int64_t> VideoStamps(const std::vector<uint8_t>& bytes, int32_t videoStreamNumber) {
    std::vector<int64_t> stamps;
    const uint8_t video = static_cast<uint8_t>(0xE0 | (videoStreamNumber & 15));
    size_t i = FindCode(bytes, 0, kPackCode);
    while (i + 4 <= bytes.size()) {
        const uint8_t* p = bytes.data() + i;
        const uint8_t code = p[3];
        const bool prefix = p[0] == 0 && p[1] == 0 && p[2] == 1;
        if (prefix && code == kPackCode && i + 12 <= bytes.size() && (p[4] >> 4) == 0x2) {
            i += 12;
            continue;
        }
        if (prefix && code == kEndCode) {
            i += 4;
            continue;
        }
        if (prefix && code >= kSystemHeaderCode && i + 6 <= bytes.size()) {
            const size_t length = (size_t{p[4]} << 8) | p[5];
            if (code == video) {
                const int64_t pts = PacketPts(p + 6, std::min(length, bytes.size() - i - 6));
                if (pts >= 0)
                    stamps.push_back(pts);
            }
            i += 6 + length;
            continue;
        }
        i = FindCode(bytes, i + 1, kPackCode);
    }
    return stamps;
}

int64_t SystemStreamCount(CStream* stream, int64_t size, int32_t videoStreamNumber, uint32_t rateNumerator,
                          uint32_t rateDenominator) {
    int64_t first = -1;
    for (const int64_t span : kEndSpans) {
        const std::vector<int64_t> head = VideoStamps(ReadRange(stream, 0, span), videoStreamNumber);
        if (!head.empty()) {
            first = head.front();
            break;
        }
        if (span >= size)
            break;
    }
    if (first < 0)
        return -1;
    std::vector<int64_t> tail;
    int64_t from = 0;
    for (const int64_t span : kEndSpans) {
        from = std::max<int64_t>(0, size - span);
        tail = VideoStamps(ReadRange(stream, from, size - from), videoStreamNumber);
        if (tail.size() >= kLastStamps || from == 0)
            break;
    }
    // A tail that is the whole file holds the first stamp, which ends nothing.
    const size_t skip = from == 0 ? 1 : 0;
    if (tail.size() <= skip)
        return tail.empty() ? -1 : 1;
    // The latest picture, its stamp taken modulo the 33-bit clock as less
    // than half its range before or after the first (the clock may wrap;
    // the B pictures of an open GOP at the start precede the first stamp).
    int64_t last = INT64_MIN;
    for (size_t i = skip; i < tail.size(); ++i) {
        int64_t after = ((tail[i] - first) % kPtsWrap + kPtsWrap) % kPtsWrap;
        if (after >= kPtsWrap / 2)
            after -= kPtsWrap;
        last = std::max(last, after);
    }
    // Stamps at the end that do not come after the first went back.
    if (last <= 0)
        return -1;
    // The last stamp is the last picture's start: one picture more.
    const __int128 scaled = static_cast<__int128>(last) * rateNumerator;
    const __int128 unit = static_cast<__int128>(rateDenominator) * 90000;
    return static_cast<int64_t>((scaled + unit / 2) / unit) + 1;
}

// ISO/IEC 11172-2, 2.4.2.4: a GOP header's time_code as a picture count at
// the nominal (whole) rate; -1 when a field is out of range.
int64_t TimeCodePictures(const uint8_t* p, int64_t nominal) {
    const int64_t hours = (p[0] >> 2) & 31;
    const int64_t minutes = ((p[0] & 3) << 4) | (p[1] >> 4);
    const int64_t seconds = ((p[1] & 7) << 3) | (p[2] >> 5);
    const int64_t pictures = ((p[2] & 31) << 1) | (p[3] >> 7);
    if (minutes > 59 || seconds > 59 || pictures >= nominal || (p[1] & 8) == 0)
        return -1;
    return ((hours * 60 + minutes) * 60 + seconds) * nominal + pictures;
}

// The picture start codes in `bytes` from `from` on.
int64_t CountPictures(const std::vector<uint8_t>& bytes, size_t from) {
    int64_t count = 0;
    for (size_t i = FindCode(bytes, from, kPictureCode); i < bytes.size();
         i = FindCode(bytes, i + 4, kPictureCode))
        ++count;
    return count;
}

int64_t ElementaryStreamCount(CStream* stream, int64_t size, uint32_t rateNumerator,
                              uint32_t rateDenominator) {
    const int64_t nominal = (int64_t{rateNumerator} + rateDenominator / 2) / rateDenominator;
    if (nominal <= 0)
        return -1;
    for (const int64_t span : {kEndBytes, kWideEndBytes}) {
        if (size <= span) {
            // All of it: the pictures after the first sequence header.
            const std::vector<uint8_t> all = ReadRange(stream, 0, size);
            const size_t sequence = FindCode(all, 0, kSequenceCode);
            return sequence < all.size() ? CountPictures(all, sequence) : -1;
        }
        const std::vector<uint8_t> head = ReadRange(stream, 0, span);
        const size_t firstGop = FindCode(head, 0, kGopCode);
        const std::vector<uint8_t> tail = ReadRange(stream, size - span, span);
        size_t lastGop = tail.size();
        for (size_t i = FindCode(tail, 0, kGopCode); i < tail.size(); i = FindCode(tail, i + 4, kGopCode))
            lastGop = i;
        if (firstGop + 8 > head.size() || lastGop + 8 > tail.size())
            continue;
        const int64_t from = TimeCodePictures(head.data() + firstGop + 4, nominal);
        const int64_t to = TimeCodePictures(tail.data() + lastGop + 4, nominal);
        // Time codes that stand still or go back (many encoders write none)
        // tell nothing.
        if (from < 0 || to <= from)
            return -1;
        return to - from + CountPictures(tail, lastGop + 8);
    }
    return -1;
}

}  // namespace

int64_t EstimatePictureCount(CStream* stream, bool systemStream, int32_t videoStreamNumber,
                             uint32_t rateNumerator, uint32_t rateDenominator) {
    if (stream == nullptr || rateNumerator == 0 || rateDenominator == 0)
        return -1;
    const int64_t position = stream->Tell();
    const int64_t size = stream->GetSize();
    int64_t count = -1;
    if (size > 0)
        count = systemStream
                    ? SystemStreamCount(stream, size, videoStreamNumber, rateNumerator, rateDenominator)
                    : ElementaryStreamCount(stream, size, rateNumerator, rateDenominator);
    stream->Seek(position, Begin);
    if (count <= 0 || count > size / kLeastPictureBytes + 1)
        return -1;
    return count;
}

}  // namespace quon
