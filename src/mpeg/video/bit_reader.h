// Big-endian bit access to the video elementary stream, over a word buffer
// that the decoder owns and the stream reader fills.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>

namespace quon {

class CMpeg1VideoDecoder;
class CMpegVideoStreamReader;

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
    // Words in the decoder's buffer; a refill fills at most kWordCapacity of
    // them. The rest is head-room for the two words that mark the end of the
    // data and for the look-ahead of unchecked reads past the data.
    static constexpr uint32_t kWordBufferWords = 80000;
    static constexpr uint32_t kWordCapacity = 19999;
    static constexpr uint32_t kSequenceEndCode = 0x000001B7;

    // Every field cleared; the first checked operation refills.
    void Reset(CMpegVideoStreamReader* reader, CMpeg1VideoDecoder* owner, uint32_t* start) {
        word = 0;
        bitOffset = 0;
        wordsRemaining = 0;
        wordPointer = start;
        endOfData = false;
        source = reader;
        decoder = owner;
        wordsDropped = 0;
    }

    // Makes at least n words valid from the current one, when the data holds
    // them. Raises "Improper or missing sequence end code." once none is left.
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
        const uint64_t both = (uint64_t{word} << 32) | (uint64_t{wordPointer[1]} << bitOffset);
        return static_cast<uint32_t>((both >> 1) >> (63 - n));
    }
    uint32_t Peek32Unchecked() const {
        return bitOffset == 0 ? word : word | (wordPointer[1] >> (32 - bitOffset));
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
    // of zero bytes before it accepted): 1. -2 when the data ended first.
    int32_t NextStartCode();

    // The bytes of an extra_bit / extra_information loop, or null.
    ByteBufferPtr ReadExtraInformation();
    // The bytes up to the next start code prefix; never null.
    ByteBufferPtr ReadExtensionData();

    // True once the data has ended and nothing but zero bits is left from the
    // current position on. Unlike the checked operations it never raises.
    bool AtEnd() {
        if (!endOfData && wordsRemaining < 2)
            Fill();
        return endOfData && (wordsRemaining <= 0 || (wordsRemaining == 1 && word == 0));
    }

    // Reloads `word` from the position, as at the start of every decode step.
    void Reload() { word = *wordPointer << bitOffset; }

    // The unread bits of the current word at the top; the low bitOffset bits are 0.
    uint32_t word;
    // Bits of the current word already consumed, 0-31.
    int32_t bitOffset;
    // Valid words from the current word on.
    int32_t wordsRemaining;
    uint32_t* wordPointer;
    bool endOfData;
    CMpegVideoStreamReader* source;
    CMpeg1VideoDecoder* decoder;
    // Words that refills have moved out of the buffer: with the position in
    // it, the byte offset in the elementary stream.
    uint64_t wordsDropped;

private:
    void Advance() {
        ++wordPointer;
        --wordsRemaining;
        word = *wordPointer << bitOffset;
    }
    // Fetches more words unless the data has ended; never raises.
    void Fill();
    void Refill();
};

}  // namespace quon
