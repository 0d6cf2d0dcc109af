// Big-endian bit access to the video elementary stream, over a word buffer of
// its own that it fills from a byte source.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "mpeg/start_codes.h"

namespace quon {

class IByteSource;

// The error of a read past the end of the data.
inline constexpr const char* kEndOfDataMessage = "Improper or missing sequence end code.";

// Variable-length header bytes (extension data, user data, extra information).
struct CByteBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;
    uint32_t capacity = 0;

    void Append(uint8_t value);
};
using ByteBufferPtr = std::unique_ptr<CByteBuffer>;

class CBitReader {
public:
    // The most words a stage asks to have buffered ahead of the position (the
    // block layer, for the six blocks of a macroblock through one cache).
    static constexpr uint32_t kLookAheadWords = 390;
    // A refill fills at most kWordCapacity words, moving the unread ones
    // (fewer than the look-ahead) to the front: many look-aheads, so that the
    // move is a small part of a refill, yet few enough to stay in the cache.
    static constexpr uint32_t kWordCapacity = 16 * kLookAheadWords;
    // Beyond the capacity: the two words that mark the end of the data and
    // head-room for the look-ahead of unchecked reads past it.
    static constexpr uint32_t kWordBufferWords = kWordCapacity + 2 + kLookAheadWords;
    static_assert(kWordCapacity >= 4 * kLookAheadWords, "a refill must bring far more than it keeps");
    static constexpr uint32_t kSequenceEndCode = ::quon::kSequenceEndCode;

    // No data yet: the first checked operation refills from `source` (not
    // owned; null reads as empty).
    explicit CBitReader(IByteSource* source);
    CBitReader(const CBitReader&) = delete;
    CBitReader& operator=(const CBitReader&) = delete;

    // Replaces everything buffered by `count` words (native order, stream
    // order first) as if the source had ended after them, so that the source
    // is never asked again: the seam for tests and benchmarks that feed bits
    // to one stage. More than kWordCapacity words grow the buffer.
    void LoadWordsForTesting(const uint32_t* words, size_t count);
    // Starts afresh on `source` (not owned), whose first byte is the
    // stream's byte `firstByte`, a multiple of 4, so that words lie as they
    // do in a reader over the whole stream.
    void Restart(IByteSource* source, uint64_t firstByte);
    // Bits consumed since the start of the buffer (since LoadWordsForTesting).
    size_t BitPosition() const {
        return static_cast<size_t>(wordPointer - buffer.get()) * 32 + static_cast<size_t>(bitOffset);
    }
    // The byte offset in the whole stream, across refills.
    uint64_t BytePosition() const {
        return (wordsDropped + static_cast<uint64_t>(wordPointer - buffer.get())) * 4 +
               static_cast<uint64_t>(bitOffset) / 8;
    }

    // The bits of data from the position on; negative once reads have gone
    // past the end, into the zeros that follow it. INT64_MAX until the source
    // has come to its end.
    int64_t BitsLeft() const {
        return endPadding < 0 ? INT64_MAX : int64_t{wordsRemaining} * 32 - endPadding * 8 - bitOffset;
    }

    // Makes at least n words valid from the current one, when the data holds
    // them. Raises kEndOfDataMessage once none is left.
    void EnsureWords(int32_t n) {
        if (wordsRemaining < n)
            Refill();
    }

    // Checked operations guarantee the current and the next word, so any
    // access of up to 32 bits below them needs no bounds test.
    uint32_t PeekBits(int n) {
        EnsureWords(2);
        return PeekBitsUnchecked(n);
    }
    uint32_t GetBits(int n) {
        EnsureWords(2);
        return GetBitsUnchecked(n);
    }
    uint32_t GetBit() {
        EnsureWords(2);
        return GetBitsUnchecked(1);
    }
    void SkipBits(int n) {
        EnsureWords(2);
        SkipBitsUnchecked(n);
    }
    uint32_t Peek32() {
        EnsureWords(2);
        return Peek32Unchecked();
    }
    void Skip32() {
        EnsureWords(2);
        Advance();
    }
    bool NextBitsEqual(int n, uint32_t value) { return PeekBits(n) == value; }

    // The unchecked forms trust the caller to have ensured enough words.
    // n = 0 yields 0, n = 32 the whole next word.
    uint32_t PeekBitsUnchecked(int n) const {
        assert(n >= 0 && n <= 32);
        // The top n of the next 32 bits: with n a constant, one shift.
        return n == 0 ? 0 : Peek32Unchecked() >> (32 - n);
    }
    uint32_t Peek32Unchecked() const {
        return word | static_cast<uint32_t>((uint64_t{wordPointer[1]} << bitOffset) >> 32);
    }
    void SkipBitsUnchecked(int n) {
        assert(n >= 0 && n <= 32);
        bitOffset += n;
        if (bitOffset >= 32) {
            bitOffset -= 32;
            Advance();
        } else {
            word <<= n;
        }
    }
    uint32_t GetBitsUnchecked(int n) {
        const uint32_t value = PeekBitsUnchecked(n);
        SkipBitsUnchecked(n);
        return value;
    }

    // Aligns to a byte and stops on the next 0x000001 prefix (with any number
    // of zero bytes before it accepted); false when the data ended first.
    // A prefix that ends the data is followed by the zeros that fill up the
    // last word (see BitsLeft).
    bool NextStartCode();

    // The bytes of an extra_bit / extra_information loop, or null.
    ByteBufferPtr ReadExtraInformation();
    // The bytes up to the next start code prefix; never null.
    ByteBufferPtr ReadExtensionData();

    // True once the data has ended and nothing but zero bits is left from the
    // current position on. Unlike the checked operations it never raises.
    // True once every word of the data has been consumed, as after the
    // raise of a read past the end.
    bool Exhausted() const { return endOfData && wordsRemaining < 1; }

    bool AtEnd() {
        if (!endOfData && wordsRemaining < 2)
            Fill();
        return endOfData && (wordsRemaining <= 0 || (wordsRemaining == 1 && word == 0));
    }

    // Reloads `word` from the position, after the position was moved by hand
    // (the block layer's bit cache writes it back so).
    void Reload() { word = *wordPointer << bitOffset; }

    // The position, public for the block layer's bit cache. `word` holds the
    // unread bits of the current word at the top (the low bitOffset bits are
    // 0), so it always equals *wordPointer << bitOffset.
    uint32_t word = 0;
    // Bits of the current word already consumed, 0-31.
    int32_t bitOffset = 0;
    // Valid words from the current word on.
    int32_t wordsRemaining = 0;
    uint32_t* wordPointer;
    bool endOfData = false;

private:
    struct CFreeWords {
        void operator()(uint32_t* words) const { std::free(words); }
    };

    void Advance() {
        ++wordPointer;
        --wordsRemaining;
        word = *wordPointer << bitOffset;
    }
    // Fetches more words unless the data has ended; never raises.
    void Fill();
    void Refill();

    // kWordBufferWords words from calloc.
    std::unique_ptr<uint32_t[], CFreeWords> buffer;
    IByteSource* source;
    // Words that refills have moved out of the buffer.
    uint64_t wordsDropped = 0;
    // Zero bytes that fill up the last word of the data; -1 until the source
    // has come to its end.
    int32_t endPadding = -1;
};

}  // namespace quon
