#include "mpeg/video/bit_reader.h"

#include <cstring>
#include <new>

#include "base/error.h"
#include "stream/byte_source.h"

namespace quon {

namespace {

constexpr uint32_t kBufferGrain = 2048;

uint32_t FromBigEndian(uint32_t value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(value);
#else
    return value;
#endif
}

}  // namespace

void CByteBuffer::Append(uint8_t value) {
    if (size == capacity) {
        // Doubling keeps a hostile run of megabytes linear in time.
        const uint32_t grown = capacity == 0 ? kBufferGrain : capacity * 2;
        std::unique_ptr<uint8_t[]> larger(new uint8_t[grown]);
        if (size != 0)
            std::memcpy(larger.get(), bytes.get(), size);
        bytes = std::move(larger);
        capacity = grown;
    }
    bytes[size++] = value;
}

CBitReader::CBitReader(IByteSource* source)
    // Zeroed once so that look-ahead past the data never sees stale bytes of
    // another run; calloc's fresh pages are zero without being touched, and
    // most of the head-room never is.
    : buffer(static_cast<uint32_t*>(std::calloc(kWordBufferWords, sizeof(uint32_t)))), source(source) {
    if (buffer == nullptr)
        throw std::bad_alloc();
    wordPointer = buffer.get();
}

void CBitReader::LoadWordsForTesting(const uint32_t* words, size_t count) {
    if (count > kWordCapacity) {
        // Nothing is read after these words, so the buffer may as well grow.
        buffer.reset(
            static_cast<uint32_t*>(std::calloc(count + kWordBufferWords - kWordCapacity, sizeof(uint32_t))));
        if (buffer == nullptr)
            throw std::bad_alloc();
    }
    uint32_t* const start = buffer.get();
    std::memcpy(start, words, count * sizeof(uint32_t));
    start[count] = 0;
    start[count + 1] = kSequenceEndCode;
    wordPointer = start;
    bitOffset = 0;
    wordsRemaining = static_cast<int32_t>(count);
    wordsDropped = 0;
    endOfData = true;
    endPadding = 0;
    Reload();
}

void CBitReader::Restart(IByteSource* newSource, uint64_t firstByte) {
    assert(firstByte % 4 == 0);
    source = newSource;
    wordPointer = buffer.get();
    bitOffset = 0;
    wordsRemaining = 0;
    wordsDropped = firstByte / 4;
    endOfData = false;
    endPadding = -1;
    word = 0;
}

void CBitReader::Fill() {
    if (!endOfData) {
        uint32_t* const start = buffer.get();
        const uint32_t capacity = kWordCapacity;
        const uint32_t kept = wordsRemaining > 0 ? static_cast<uint32_t>(wordsRemaining) : 0;
        wordsDropped += static_cast<uint64_t>(wordPointer - start);
        if (kept > 0)
            std::memmove(start, wordPointer, kept * sizeof(uint32_t));
        uint32_t bytes = 0;
        if (kept < capacity && source != nullptr)
            bytes = source->Read(start + kept, (capacity - kept) * 4);
        wordPointer = start;
        if (bytes == 0) {
            // The end shows itself as a zero word and a sequence end code
            // beyond the valid words.
            start[kept] = 0;
            start[kept + 1] = kSequenceEndCode;
            // The look-ahead past the end reads zeros, never a former fill's
            // words: what it sees depends on the data alone.
            std::memset(start + kept + 2, 0, kLookAheadWords * sizeof(uint32_t));
            endOfData = true;
            if (endPadding < 0)
                endPadding = 0;
            wordsRemaining = static_cast<int32_t>(kept);
        } else {
            uint8_t* tail = reinterpret_cast<uint8_t*>(start + kept);
            // Only the last read of the data is short.
            if (bytes % 4 != 0)
                endPadding = static_cast<int32_t>(4 - bytes % 4);
            while (bytes % 4 != 0)
                tail[bytes++] = 0;
            const uint32_t words = bytes / 4;
            for (uint32_t i = 0; i < words; ++i)
                start[kept + i] = FromBigEndian(start[kept + i]);
            wordsRemaining = static_cast<int32_t>(kept + words);
        }
    }
    // Past the end wordPointer still lies on the two words that mark it.
    Reload();
}

void CBitReader::Refill() {
    Fill();
    if (wordsRemaining < 1)
        throw CError(kEndOfDataMessage);
}

bool CBitReader::NextStartCode() {
    EnsureWords(2);
    if ((bitOffset & 7) != 0)
        SkipBitsUnchecked(8 - (bitOffset & 7));
    // Looking ahead for the prefix, rather than stepping back over it, never
    // needs a word that a refill has already moved out.
    while (wordsRemaining > 0) {
        EnsureWords(2);
        if (PeekBitsUnchecked(24) == 0x000001)
            return true;
        SkipBitsUnchecked(8);
    }
    return false;
}

ByteBufferPtr CBitReader::ReadExtraInformation() {
    if (GetBit() == 0)
        return nullptr;
    ByteBufferPtr bytes = std::make_unique<CByteBuffer>();
    do {
        bytes->Append(static_cast<uint8_t>(GetBits(8)));
    } while (GetBit() != 0);
    return bytes;
}

ByteBufferPtr CBitReader::ReadExtensionData() {
    ByteBufferPtr bytes = std::make_unique<CByteBuffer>();
    while (!NextBitsEqual(24, 0x000001))
        bytes->Append(static_cast<uint8_t>(GetBits(8)));
    return bytes;
}

}  // namespace quon
