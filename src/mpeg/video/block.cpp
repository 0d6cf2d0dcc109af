#include "mpeg/video/block.h"

#include <array>
#include <cstring>

#include "mpeg/video/idct.h"
#include "mpeg/video/idct_exact.h"
#include "mpeg/video/tables.h"
#include "mpeg/video/vlc_tables.h"

namespace quon {

namespace {

// A block of a conforming stream needs at most 16 DC bits, 64 code words of at
// most 28 bits and the 2-bit end of block: 1810 bits from any bit offset, so 58
// words plus the one a 32-bit peek looks at. Below that the block checks its
// look-ahead as it goes. One word more for the bit cache, which holds up to 64
// bits from the position on.
constexpr int32_t kWordsForAnyBlock = 60;
// The same for the six blocks of a macroblock through one cache.
// StartBlockBits asks for 40 more so that it refills less often.
constexpr int32_t kWordsForAnyMacroblock = 6 * 58 + 2;
static_assert(kWordsForAnyMacroblock + 40 <= CBitReader::kLookAheadWords,
              "the bit reader's buffer is sized for this look-ahead");

// Corrupt data may run on without an end of block; a conforming block never
// holds more code words than it has coefficients.
constexpr int kMostCodeWords = 64;

// The reader itself, for blocks near the end of the data: every code word
// checks that it still starts inside the data. The last word holds code words
// too, so a block goes on into it; the peek past it then reads the zero word
// that marks the end, which a refill with one word left always provides
// (and never raises).
struct CCheckedBits {
    explicit CCheckedBits(CBitReader& r) : reader(r) { MarkEnd(); }
    uint32_t Peek32() const { return reader.Peek32Unchecked(); }
    void Skip(int n) { reader.SkipBitsUnchecked(n); }
    bool Exhausted() {
        MarkEnd();
        return reader.wordsRemaining < 1;
    }
    // Skips n bits more and leaves the reader where the block ends.
    void Finish(int n) { Skip(n); }
    static void Forget() {}
    void MarkEnd() {
        if (reader.wordsRemaining == 1 && !reader.endOfData)
            reader.EnsureWords(2);
    }
    CBitReader& reader;
};

// `table` is coefficientFirstLookup or coefficientNextLookup.
template <typename Bits>
inline RunLevel NextCoefficient(Bits& bits, const uint16_t* table) {
    const uint32_t b = bits.Peek32();
    const uint32_t e = table[CoefficientLookupIndex(b)];
    const uint32_t run = e >> 10;
    if (run < coefficientRunEscape) [[likely]] {
        const int length = static_cast<int>(e & 15) + 2;
        const int32_t magnitude = static_cast<int32_t>((e >> 4) & 63);
        // The sign bit ends the code word: 1 is negative.
        const int32_t negative = -static_cast<int32_t>((b >> (32 - length)) & 1);
        bits.Skip(length);
        return {static_cast<int32_t>(run), (magnitude ^ negative) - negative};
    }
    if (run == coefficientRunEndOfBlock)
        return {decodedRunEndOfBlock, 0};
    if (run == coefficientRunInvalid) {
        // Twelve leading zeros: 17 bits with level 63 and its "sign".
        bits.Skip(17);
        return {decodedRunInvalid, (b >> 15) & 1 ? -63 : 63};
    }
    // Escape: a 6-bit run, then an 8-bit level or a marker byte and a second byte.
    const int length = static_cast<int>(e & 15) + 1;
    const uint32_t x = (b >> (18 - length)) & 0x3FFF;
    const int32_t escapedRun = static_cast<int32_t>(x >> 8);
    const uint32_t levelByte = x & 0xFF;
    const int32_t second = static_cast<int32_t>((b >> (10 - length)) & 0xFF);
    if (levelByte == 0) {
        bits.Skip(length + 22);
        return {escapedRun, second};
    }
    if (levelByte == 128) {
        bits.Skip(length + 22);
        return {escapedRun, second - 256};
    }
    bits.Skip(length + 14);
    return {escapedRun, static_cast<int8_t>(levelByte)};
}

// The dct_dc_size tables (vlc_tables.h) repacked: bits 0-7 the code word's
// length, bits 8-15 the size. An invalid code word reads as size 0 and
// consumes nothing.
template <size_t N>
constexpr std::array<uint16_t, N> BuildDcTable(const std::array<CVlcEntry, N>& source) {
    std::array<uint16_t, N> table{};
    for (size_t i = 0; i < N; ++i) {
        const CVlcEntry e = source[i];
        const uint32_t size = e.invalid ? 0 : static_cast<uint32_t>(e.value);
        table[i] = static_cast<uint16_t>((size << 8) | e.length);
    }
    return table;
}

constexpr std::array<uint16_t, 128> kDcLuminance = BuildDcTable(dcSizeLuminanceTable);
constexpr std::array<uint16_t, 256> kDcChrominance = BuildDcTable(dcSizeChrominanceTable);

// A code word and its size bits fit 16 bits, as the sizes of 0-8 need.
template <size_t N>
constexpr bool DcTableFits(const std::array<uint16_t, N>& table) {
    for (const uint16_t e : table)
        if ((e & 0xFF) + (e >> 8) > 16)
            return false;
    return true;
}
static_assert(DcTableFits(kDcLuminance) && DcTableFits(kDcChrominance));

// Dequantised value of a level (ISO/IEC 11172-2, 2.4.4.1 and 2.4.4.2), worked on
// the magnitude: truncation toward zero and the parity step toward zero are the
// same for both signs. `weight` is the matrix entry times the quantiser scale.
// The exact mode then saturates to [-2048, 2047] (ISO/IEC 11172-2, 2.4.4.1);
// the fast one keeps the low 16 bits.
// `odd` is the magnitude and `negative` -1 for a negative value, else 0.
template <bool Saturate>
inline int16_t Signed(int32_t odd, int32_t negative) {
    // Beyond 2047 only at the coarsest quantisers: a branch that is almost
    // never taken costs less than a clamp of every value.
    if constexpr (Saturate)
        if (odd > 2047) [[unlikely]]
            odd = 2047 - negative;  // 2048 for a negative value
    return static_cast<int16_t>((odd ^ negative) - negative);
}

// Signed<false>((x - 1) | 1, negative) for x of at least 1, one step
// shorter: -((x - 1) | 1) is ~(x - 1) | 1.
inline int16_t OddSigned(int32_t x, int32_t negative) {
    return static_cast<int16_t>(((x - 1) ^ negative) | 1);
}

template <bool Saturate>
inline int16_t DequantiseIntra(int32_t level, int32_t weight) {
    const int32_t negative = level >> 31;
    const int32_t magnitude = (level ^ negative) - negative;
    const int32_t x = (2 * magnitude * weight) >> 4;
    const int32_t odd = x != 0 ? ((x - 1) | 1) : 0;
    return Signed<Saturate>(odd, negative);
}

template <bool Saturate>
inline int16_t DequantiseNonIntra(int32_t level, int32_t weight) {
    const int32_t negative = level >> 31;
    const int32_t magnitude = (level ^ negative) - negative;
    // A level of 0 (possible only through an escape) stays 0.
    const int32_t x = ((2 * magnitude + (magnitude != 0 ? 1 : 0)) * weight) >> 4;
    const int32_t odd = x != 0 ? ((x - 1) | 1) : 0;
    return Signed<Saturate>(odd, negative);
}

// The short code words of ISO/IEC 11172-2 Table B.5c (after a block's first
// code word) repacked for the run/level loop, one table for intra and one for
// non-intra blocks. Entry: bits 0-7 the code word's length with its sign bit,
// a byte so that it needs no mask; bits 8-13 run + 1, the step in scan
// positions; bit 15 a negative level; bits 16-31 the level's magnitude
// doubled, plus 1 in non-intra blocks: the factor dequantisation multiplies
// the weight by. Bit 14 marks an index that starts no short code word, with
// bit 13 set for the end of block.
constexpr uint32_t kRestOther = 1u << 14;
constexpr uint32_t kRestEndOfBlock = 1u << 13;

constexpr std::array<uint32_t, 1024> BuildRestTable(const std::array<uint32_t, 1024>& source, bool intra) {
    std::array<uint32_t, 1024> table{};
    for (size_t i = 0; i < table.size(); ++i) {
        const uint32_t e = source[i];
        const uint32_t run = (e >> 8) & 0xFF;
        if (run == shortCoefficientEndOfBlock) {
            table[i] = kRestOther | kRestEndOfBlock;
        } else if (run > shortCoefficientEndOfBlock) {
            table[i] = kRestOther;
        } else {
            const int32_t level = static_cast<int32_t>(e) >> 16;
            const uint32_t magnitude = static_cast<uint32_t>(level < 0 ? -level : level);
            const uint32_t factor = 2 * magnitude + (intra ? 0 : 1);
            table[i] = (factor << 16) | (level < 0 ? 1u << 15 : 0) | ((run + 1) << 8) | (e & 0xFF);
        }
    }
    return table;
}

constexpr std::array<uint32_t, 1024> kRestIntra = BuildRestTable(shortCoefficientNextTable, true);
constexpr std::array<uint32_t, 1024> kRestNonIntra = BuildRestTable(shortCoefficientNextTable, false);
// A non-intra block's first code word differs from the later ones only where
// it starts with 1: "1s" is run 0, level 1, not the end of block. Below that
// the table of the later ones serves, so no third table takes cache lines.
constexpr uint32_t kFirstLevelOne = (3u << 16) | (1u << 8) | 2;

constexpr bool FirstWordsShareTheTable() {
    const std::array<uint32_t, 1024> first = BuildRestTable(shortCoefficientFirstTable, false);
    for (size_t i = 0; i < 1024; ++i) {
        const uint32_t expected = i < 512 ? kRestNonIntra[i] : kFirstLevelOne | (i & 256 ? 1u << 15 : 0);
        if (first[i] != expected)
            return false;
    }
    return true;
}
static_assert(FirstWordsShareTheTable());

// Every short code word fits the fields: length below 32, level not 0, run + 1 below 64.
constexpr bool RestTableFits(const std::array<uint32_t, 1024>& source) {
    for (size_t i = 0; i < 1024; ++i) {
        const uint32_t e = source[i];
        const uint32_t run = (e >> 8) & 0xFF;
        if (run < shortCoefficientEndOfBlock && ((e & 0xFF) >= 32 || (e >> 16) == 0 || run + 1 >= 64))
            return false;
    }
    return true;
}
static_assert(RestTableFits(shortCoefficientNextTable) && RestTableFits(shortCoefficientFirstTable));

// The largest dequantisation factor of a short code word in any of the tables.
constexpr uint32_t LargestShortFactor() {
    uint32_t most = 0;
    for (const auto* table : {&kRestIntra, &kRestNonIntra})
        for (const uint32_t e : *table)
            if ((e & kRestOther) == 0 && (e >> 16) > most)
                most = e >> 16;
    return most;
}
constexpr uint32_t kLargestShortFactor = LargestShortFactor();

// What a block's coefficients have told so far: the next scan position's
// predecessor, the code words, the non-zero values written and the raster
// position of the last of them.
struct CRestState {
    int32_t position;
    int words;
    int nonZero;
    int last;
};

// The run/level pairs after the first of a block, from scan position
// s->position on, until the end of block, an invalid code word or `limit`
// code words. Short code words are decoded in line from the repacked tables;
// the state lives in locals so that the loop keeps it in registers. `weight`
// is in scan order, as Weights makes it.
//
// Untracked, the loop counts no non-zero values: with every weight at least
// 8 a short code word never dequantises to 0, so each code word is one
// non-zero value and the last is the one at the final position. It returns
// true, having written it, at the first value of 0 (an escaped level of 0),
// and the caller goes on tracked.
//
// SaturateShort is false where the weights keep every short code word within
// 2047, so that only escapes need the exact mode's saturation.
//
// The loop's one carried chain is the bit cache's: peek, look-up, shift. The
// dequantisation and the store hang off it, so moving them to a second pass
// over the code words measured 5-19% slower (the pass adds a store and a
// load per code word). Two short code words per look-up of the next 10 or 11
// bits halve the chain where both fit, but the second word's work, done
// without a branch where only one fits, made the loop bound by its
// instructions instead: 1-5% slower in the standard decode.
template <bool Intra, bool Saturate, bool SaturateShort, bool Tracked, typename Bits>
[[gnu::always_inline]] inline bool DecodeRest(Bits& bits, int16_t* block, const uint64_t* weight,
                                              CRestState* s, int limit) {
    const uint32_t* const rest = Intra ? kRestIntra.data() : kRestNonIntra.data();
    // Only the position modulo 64 matters: a corrupt block's runs wrap inside it.
    size_t position = static_cast<uint32_t>(s->position) & 63;
    int left = limit - s->words;  // code words the block may still hold
    int count = s->nonZero;
    int last = s->last;
    const int leftBefore = left;
    bool leftAtZero = false;
    for (;;) {
        if (left == 0 || bits.Exhausted())
            break;
        const uint32_t e = rest[bits.Peek32() >> 22];
        int16_t value;
        if ((e & kRestOther) == 0) [[likely]] {
            bits.Skip(static_cast<int>(e & 0xFF));
            position = (position + ((e >> 8) & 63)) & 63;
            // Dequantisation as DequantiseIntra / DequantiseNonIntra, with the
            // factor from the table.
            // The factor times the entry: the weight times it, in the high
            // word, stays clear of the raster position's times it below.
            const uint64_t w = weight[position];
            const int32_t x = static_cast<int32_t>((uint64_t{e >> 16} * w) >> 36);
            const int32_t negative = static_cast<int16_t>(e) >> 15;
            if constexpr (SaturateShort)
                value = Signed<true>(!Tracked || x != 0 ? ((x - 1) | 1) : 0, negative);
            else
                value = !Tracked || x != 0 ? OddSigned(x, negative) : 0;
        } else {
            if (e & kRestEndOfBlock)
                break;
            bits.Forget();
            const RunLevel c = NextCoefficient(bits, coefficientNextLookup.data());
            if (c.run >= decodedRunEndOfBlock)
                break;
            const size_t previous = position;
            position = (position + static_cast<size_t>(c.run) + 1) & 63;
            const int32_t w = static_cast<int32_t>(weight[position] >> 32);
            value = Intra ? DequantiseIntra<Saturate>(c.level, w) : DequantiseNonIntra<Saturate>(c.level, w);
            if (!Tracked && value == 0) {
                // The counts up to the code word before; this one adds no non-zero value.
                count += leftBefore - left;
                if (left != leftBefore)
                    last = static_cast<uint8_t>(weight[previous]);
                block[static_cast<uint8_t>(weight[position])] = 0;
                --left;
                leftAtZero = true;
                break;
            }
        }
        const int n = static_cast<uint8_t>(weight[position]);
        --left;
        block[n] = value;
        if constexpr (Tracked) {
            count += value != 0 ? 1 : 0;
            last = value != 0 ? n : last;
        }
    }
    if (!Tracked && !leftAtZero) {
        count += leftBefore - left;
        if (left != leftBefore)
            last = static_cast<uint8_t>(weight[position]);
    }
    s->position = static_cast<int32_t>(position);
    s->words = limit - left;
    s->nonZero = count;
    s->last = last;
    return leftAtZero;
}

// DecodeRest, untracked while the weights allow it.
template <bool Intra, bool Saturate, bool SaturateShort, typename Bits>
[[gnu::always_inline]] inline void DecodeRestAs(Bits& bits, int16_t* block, const uint64_t* weight,
                                                bool large, CRestState* s, int limit) {
    if (!large || DecodeRest<Intra, Saturate, SaturateShort, false>(bits, block, weight, s, limit))
        DecodeRest<Intra, Saturate, SaturateShort, true>(bits, block, weight, s, limit);
}

// The exact mode's short code words saturate only where the weights can take them beyond 2047.
template <bool Intra, bool Saturate, typename Bits>
[[gnu::always_inline]] inline void DecodeRestOf(Bits& bits, int16_t* block, const uint64_t* weight,
                                                bool large, bool saturate, CRestState* s, int limit) {
    if (Saturate && saturate)
        DecodeRestAs<Intra, Saturate, true>(bits, block, weight, large, s, limit);
    else
        DecodeRestAs<Intra, Saturate, false>(bits, block, weight, large, s, limit);
}

// The weights for the current quantiser scale in scan order, made again only
// when the scale or the matrix has changed since. An entry holds the weight
// in its high word and the raster position in its low byte.
inline const uint64_t* Weights(const uint8_t* matrix, uint64_t* weights, uint32_t* madeFor, bool* large,
                               bool* saturate, uint32_t scale) {
    if (*madeFor != scale) {
        uint32_t least = ~0u;
        uint32_t most = 0;
        for (int p = 0; p < 64; ++p) {
            const uint32_t w = scale * matrix[zigzagScan[p]];
            weights[p] = (uint64_t{w & 0xFFFF} << 32) | zigzagScan[p];
            least = w < least ? w : least;
            most = w > most ? w : most;
        }
        *large = least >= 8;
        // (factor * weight) >> 4 stays below 2048.
        *saturate = kLargestShortFactor * (most & 0xFFFF) >= 16 * 2048;
        *madeFor = scale;
    }
    return weights;
}

// Always inlined: as a call of its own, its bit cache would live in memory.
// The caller then skips the end of block, or the two bits after an invalid
// code word.
template <bool Saturate, typename Bits>
[[gnu::always_inline]] inline int32_t DecodeCoefficients(const CSequenceState& sequence, CSliceState& slice,
                                                         CMacroblockState& m, Bits& bits, int32_t index,
                                                         int32_t* lastNonZero) {
    int16_t* const block = m.block;
    // A copy of fixed size becomes a few vector stores; a memset here became
    // a slow string store.
    static constexpr int16_t kCleared[64] = {};
    std::memcpy(block, kCleared, sizeof m.block);

    int nonZero = 0;
    int lastPosition = 0;  // raster position of the last non-zero coefficient

    if (m.macroblockIntra) {
        const uint32_t peek = bits.Peek32();
        const uint32_t d = index < 4 ? kDcLuminance[peek >> 25] : kDcChrominance[peek >> 24];
        const int32_t length = static_cast<int32_t>(d & 0xFF);
        const int32_t size = static_cast<int32_t>(d >> 8);
        // The size bits after the code word; a leading 0 makes it negative.
        // Worked without branches, for a size of 0 as well: sizes and signs
        // follow the picture, not a pattern.
        int32_t differential = static_cast<int32_t>(uint64_t{peek << length} >> (32 - size));
        const int32_t below = (differential - ((1 << size) >> 1)) >> 31;
        differential += below & (1 - (1 << size));
        bits.Skip(length + size);
        const int component = index < 4 ? 0 : index - 3;
        // The predictors restart at 1024 when the previous macroblock was not intra
        // (or at the first intra macroblock of a slice); blocks 1-3 follow block 0.
        int32_t dc;
        if (index != 1 && index != 2 && index != 3 && m.macroblockAddress - m.lastIntraAddress > 1)
            dc = 1024 + 8 * differential;
        else
            dc = m.dcPredictor[component] + 8 * differential;
        m.dcPredictor[component] = static_cast<int16_t>(dc);
        block[0] = static_cast<int16_t>(dc);
        nonZero = block[0] != 0 ? 1 : 0;

        const uint64_t* const weight =
            Weights(sequence.intraMatrix, slice.intraWeights, &slice.intraWeightsScale,
                    &slice.intraWeightsLarge, &slice.intraWeightsSaturate, slice.quantiserScale);
        CRestState s{0, 0, nonZero, 0};
        DecodeRestOf<true, Saturate>(bits, block, weight, slice.intraWeightsLarge, slice.intraWeightsSaturate,
                                     &s, kMostCodeWords - 1);
        nonZero = s.nonZero;
        lastPosition = s.last;
    } else {
        const uint64_t* const weight =
            Weights(sequence.nonIntraMatrix, slice.nonIntraWeights, &slice.nonIntraWeightsScale,
                    &slice.nonIntraWeightsLarge, &slice.nonIntraWeightsSaturate, slice.quantiserScale);
        const uint32_t b = bits.Peek32();
        // The sign of "1s" is bit 30. Chosen by a mask: whether a block starts
        // with "1s" follows no pattern.
        const uint32_t one = 0u - (b >> 31);
        const uint32_t e = ((kFirstLevelOne | ((b >> 15) & 0x8000)) & one) | (kRestNonIntra[b >> 22] & ~one);
        // A run of 0-63, or the invalid marker.
        RunLevel first;
        int32_t p;
        int16_t value;
        if ((e & kRestOther) == 0) [[likely]] {
            bits.Skip(static_cast<int>(e & 0xFF));
            first.run = static_cast<int32_t>((e >> 8) & 63) - 1;
            p = first.run;
            // As in DecodeRest, tracked.
            const int32_t x = static_cast<int32_t>((uint64_t{e >> 16} * weight[p]) >> 36);
            value = Signed<Saturate>(x != 0 ? ((x - 1) | 1) : 0, static_cast<int16_t>(e) >> 15);
        } else {
            bits.Forget();
            // The first table has no end of block.
            first = NextCoefficient(bits, coefficientFirstLookup.data());
            // An invalid first code word is applied at scan position 63 and ends the block.
            p = first.run == decodedRunInvalid ? 63 : first.run;
            value = DequantiseNonIntra<Saturate>(first.level, static_cast<int32_t>(weight[p & 63] >> 32));
        }
        const int n = static_cast<uint8_t>(weight[p & 63]);
        block[n] = value;
        // Many non-intra blocks hold this one coefficient only: their
        // transform then scales its impulse response (the exact mode's:
        // works it from its factors), a table row that seldom sits in the
        // first-level cache.
        if constexpr (Saturate) {
            __builtin_prefetch(&exact_idct::kImpulsePairs.at[n]);
        } else {
            __builtin_prefetch(impulseTable[n]);
            __builtin_prefetch(impulseTable[n] + 32);
        }
        if (value != 0) {
            ++nonZero;
            lastPosition = n;
        }
        if (first.run != decodedRunInvalid) {
            CRestState s{p, 1, nonZero, lastPosition};
            DecodeRestOf<false, Saturate>(bits, block, weight, slice.nonIntraWeightsLarge,
                                          slice.nonIntraWeightsSaturate, &s, kMostCodeWords);
            nonZero = s.nonZero;
            lastPosition = s.last;
        }
    }
    *lastNonZero = lastPosition;
    return nonZero;
}

// One block through a reader of its own, the cached one where enough words are buffered.
template <bool Saturate>
[[gnu::always_inline]] inline int32_t DecodeOwnCoefficients(CBitReader& r, const CSequenceState& sequence,
                                                            CSliceState& slice, CMacroblockState& macroblock,
                                                            int32_t index, int32_t* lastNonZero) {
    r.EnsureWords(100);
    // Near the end of the data fewer words may be buffered.
    if (r.wordsRemaining < kWordsForAnyBlock) {
        CCheckedBits bits{r};
        const int32_t nonZero =
            DecodeCoefficients<Saturate>(sequence, slice, macroblock, bits, index, lastNonZero);
        bits.Finish(2);
        return nonZero;
    }
    CFastBits bits(r);
    const int32_t nonZero =
        DecodeCoefficients<Saturate>(sequence, slice, macroblock, bits, index, lastNonZero);
    bits.Finish(2);
    return nonZero;
}

// One block of a macroblock through the macroblock's bit cache, held in
// registers for the block.
template <bool Saturate>
[[gnu::always_inline]] inline int32_t DecodeSharedCoefficients(CBlockBits& shared,
                                                               const CSequenceState& sequence,
                                                               CSliceState& slice,
                                                               CMacroblockState& macroblock, int32_t index,
                                                               int32_t* lastNonZero) {
    CFastBits bits(shared);
    const int32_t nonZero =
        DecodeCoefficients<Saturate>(sequence, slice, macroblock, bits, index, lastNonZero);
    bits.Skip(2);
    bits.Save(&shared);
    return nonZero;
}

// The transform that the coefficients need.
inline void Transform(const CVideoDsp& dsp, int16_t* block, int32_t nonZero, int32_t lastNonZero) {
    // An all-zero block transforms to zeros: it is left as cleared.
    if (nonZero == 0)
        return;
    if (nonZero == 1)
        dsp.inverseDctSingle(block, lastNonZero);
    else
        dsp.inverseDct(block);
}

// A function for each mode, so that each inlines its own coefficient loop
// without the other's taking its registers.
template <bool Saturate>
[[gnu::noinline]] void DecodeSharedBlock(CBlockBits& shared, const CSequenceState& sequence,
                                         CSliceState& slice, CMacroblockState& macroblock,
                                         const CVideoDsp& dsp, int32_t index) {
    int32_t lastNonZero = 0;
    const int32_t nonZero =
        DecodeSharedCoefficients<Saturate>(shared, sequence, slice, macroblock, index, &lastNonZero);
    Transform(dsp, macroblock.block, nonZero, lastNonZero);
}

}  // namespace

RunLevel DecodeCoefficient(CBitReader& reader, const uint16_t* table) {
    CCheckedBits bits{reader};
    return NextCoefficient(bits, table);
}

void DecodeBlock(CBitReader& bits, const CSequenceState& sequence, CSliceState& slice,
                 CMacroblockState& macroblock, const CVideoDsp& dsp, int32_t index) {
    int32_t lastNonZero = 0;
    const int32_t nonZero =
        sequence.mode == DecodeMode::kStandard
            ? DecodeSaturatedBlockCoefficients(bits, sequence, slice, macroblock, index, &lastNonZero)
            : DecodeBlockCoefficients(bits, sequence, slice, macroblock, index, &lastNonZero);
    Transform(dsp, macroblock.block, nonZero, lastNonZero);
}

bool StartBlockBits(CBitReader& r, CBlockBits* shared) {
    r.EnsureWords(kWordsForAnyMacroblock + 40);
    if (r.wordsRemaining < kWordsForAnyMacroblock)
        return false;
    const CFastBits bits(r);
    shared->reader = &r;
    shared->start = bits.start;
    bits.Save(shared);
    return true;
}

void FinishBlockBits(const CBlockBits& shared) {
    CFastBits(shared).Finish(0);
}

void DecodeBlock(CBlockBits& shared, const CSequenceState& sequence, CSliceState& slice,
                 CMacroblockState& macroblock, const CVideoDsp& dsp, int32_t index) {
    if (sequence.mode == DecodeMode::kStandard)
        DecodeSharedBlock<true>(shared, sequence, slice, macroblock, dsp, index);
    else
        DecodeSharedBlock<false>(shared, sequence, slice, macroblock, dsp, index);
}

int32_t DecodeBlockCoefficients(CBitReader& r, const CSequenceState& sequence, CSliceState& slice,
                                CMacroblockState& macroblock, int32_t index, int32_t* lastNonZero) {
    return DecodeOwnCoefficients<false>(r, sequence, slice, macroblock, index, lastNonZero);
}

int32_t DecodeSaturatedBlockCoefficients(CBitReader& r, const CSequenceState& sequence, CSliceState& slice,
                                         CMacroblockState& macroblock, int32_t index, int32_t* lastNonZero) {
    return DecodeOwnCoefficients<true>(r, sequence, slice, macroblock, index, lastNonZero);
}

}  // namespace quon
