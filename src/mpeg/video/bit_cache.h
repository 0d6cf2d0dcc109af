// A register cache of the bit reader's next bits, for reads that need no
// bounds test: the blocks of a macroblock and its header.
#pragma once

#include <cstdint>

#include "mpeg/video/bit_reader.h"

namespace quon {

// The bit cache of a macroblock's blocks, so that the reader's position is
// written back once a macroblock: from StartBlockBits to FinishBlockBits the
// reader is read through the cache only.
struct CBlockBits {
    CBitReader* reader;
    const uint32_t* start;
    const uint32_t* next;
    uint64_t cache;
    int spare;
};

// A 64-bit cache of the next bits where enough words are buffered for what
// it reads (a block, a macroblock header), so that no read needs a test: a
// peek is a shift of a register, and the position is written back to the
// reader once. The cache holds at least 32 bits between skips, so it may load
// the word after the one the plain reader would peek at.
struct CFastBits {
    explicit CFastBits(CBitReader& r)
        : reader(r),
          start(r.wordPointer),
          next(r.wordPointer + 2),
          cache(((uint64_t{r.wordPointer[0]} << 32) | r.wordPointer[1]) << r.bitOffset),
          spare(32 - r.bitOffset) {}
    // Goes on from where a macroblock's cache has got to.
    explicit CFastBits(const CBlockBits& s)
        : reader(*s.reader), start(s.start), next(s.next), cache(s.cache), spare(s.spare) {}
    // What a block moves on; the reader and the start stay as StartBlockBits set them.
    void Save(CBlockBits* s) const {
        s->next = next;
        s->cache = cache;
        s->spare = spare;
    }
    uint32_t Peek32() const { return static_cast<uint32_t>(cache >> 32); }
    void Skip(int n) {
        cache <<= n;
        spare -= n;
        // Opaque, so that the refill shifts by the new count: made from the
        // old one, it kept both alive and cost every code word two moves.
        asm("" : "+r"(spare));
        // A branch: a masked refill without one measured no faster, trading
        // the mispredictions for more instructions.
        if (spare < 0) {
            cache |= uint64_t{*next++} << -spare;
            spare += 32;
        }
    }
    static bool Exhausted() { return false; }
    // Makes the cache opaque to the compiler, so that a rare path peeks
    // again rather than keeping the common path's peek alive in a register.
    void Forget() { asm("" : "+r"(cache)); }
    // Skips n bits more and writes the position back to the reader.
    void Finish(int n) {
        // Bits from the start word's first bit, never negative: the cache
        // only moves forward.
        const auto position = static_cast<uint32_t>((next - start) * 32 - 32 - spare + n);
        reader.wordPointer = const_cast<uint32_t*>(start) + position / 32;
        reader.bitOffset = static_cast<int32_t>(position % 32);
        reader.wordsRemaining -= static_cast<int32_t>(position / 32);
        reader.Reload();
    }
    CBitReader& reader;
    const uint32_t* start;
    const uint32_t* next;
    uint64_t cache;
    int spare;  // valid bits in cache beyond 32: 0-32 between skips
};

}  // namespace quon
