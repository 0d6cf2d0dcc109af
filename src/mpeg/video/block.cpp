// Block layer: DC prediction, run/level decoding, zigzag placement and
// dequantisation (ISO/IEC 11172-2, 2.4.3.7 and 2.4.4), then the inverse DCT in
// place.
#include <cstring>

#include "mpeg/video/decoder.h"
#include "mpeg/video/idct.h"
#include "mpeg/video/tables.h"
#include "mpeg/video/vlc_tables.h"

namespace quon {

namespace {

// A block of a conforming stream needs at most 16 DC bits, 64 code words of at
// most 28 bits and the 2-bit end of block: 1810 bits from any bit offset, so 58
// words plus the one a 32-bit peek looks at. Below that the block checks its
// look-ahead as it goes.
constexpr int32_t kWordsForAnyBlock = 59;

// Corrupt data may run on without an end of block; a conforming block never
// holds more code words than it has coefficients.
constexpr int kMostCodeWords = 64;

// Parity step, then the low 16 bits: every non-zero dequantised coefficient is
// odd (ISO/IEC 11172-2, 2.4.4.1 and 2.4.4.2). Values are not saturated.
inline int16_t Oddify(int32_t value) {
    if ((value & 1) == 0 && value != 0)
        value += value > 0 ? -1 : 1;
    return static_cast<int16_t>(value);
}

}  // namespace

RunLevel CMpeg1VideoDecoder::DecodeCoefficient(const uint16_t* table) {
    const uint32_t b = bitReader.Peek32Unchecked();
    const uint32_t t = b >> 24;
    uint32_t e;
    if (t >= 4) {
        e = table[t];
        const uint32_t run = e >> 10;
        if (run == coefficientRunEndOfBlock)
            return {decodedRunEndOfBlock, 0};
        if (run == coefficientRunEscape) {
            const int length = static_cast<int>(e & 15) + 1;
            const uint32_t x = (b >> (18 - length)) & 0x3FFF;
            const int32_t escapedRun = static_cast<int32_t>(x >> 8);
            const uint32_t levelByte = x & 0xFF;
            const int32_t second = static_cast<int32_t>((b >> (10 - length)) & 0xFF);
            if (levelByte == 0) {
                bitReader.SkipBitsUnchecked(length + 22);
                return {escapedRun, second};
            }
            if (levelByte == 128) {
                bitReader.SkipBitsUnchecked(length + 22);
                return {escapedRun, second - 256};
            }
            bitReader.SkipBitsUnchecked(length + 14);
            return {escapedRun, static_cast<int8_t>(levelByte)};
        }
    } else if (t == 0) {
        e = longCoefficientTable0[(b >> 16) & 0xFF];
    } else if (t == 1) {
        e = longCoefficientTable1[(b >> 20) & 0xF];
    } else if (t == 2) {
        e = longCoefficientTable2[(b >> 22) & 0x3];
    } else {
        e = longCoefficientTable3[(b >> 22) & 0x3];
    }
    // An invalid entry (0xFFFF) takes 17 bits with level 63 and its "sign".
    const int length = static_cast<int>(e & 15) + 2;
    int32_t level = static_cast<int32_t>((e >> 4) & 63);
    if ((b >> (32 - length)) & 1)
        level = -level;
    bitReader.SkipBitsUnchecked(length);
    const uint32_t run = e >> 10;
    return {run == coefficientRunInvalid ? decodedRunInvalid : static_cast<int32_t>(run), level};
}

void CMpeg1VideoDecoder::DecodeBlock(int32_t index) {
    int32_t lastNonZero = 0;
    if (DecodeBlockCoefficients(index, &lastNonZero) == 1)
        InverseDctSingle(block, lastNonZero);
    else
        InverseDct(block);
}

int32_t CMpeg1VideoDecoder::DecodeBlockCoefficients(int32_t index, int32_t* lastNonZero) {
    CBitReader& r = bitReader;
    r.EnsureWords(100);
    // Near the end of the data fewer words may be buffered: then every code word
    // checks that the current and the next word are still valid.
    const bool limited = r.wordsRemaining < kWordsForAnyBlock;
    std::memset(block, 0, sizeof block);

    int nonZero = 0;
    int lastPosition = 0;  // raster position of the last non-zero coefficient
    int codeWords = 0;
    int32_t p;

    if (macroblockIntra) {
        const uint32_t v = r.PeekBitsUnchecked(16);
        const CVlcEntry& sizeEntry =
            index < 4 ? dcSizeLuminanceTable[v >> 9] : dcSizeChrominanceTable[v >> 8];
        // An invalid size code word ({-1, 0}) reads as size 0 and consumes nothing.
        const int32_t size = sizeEntry.value > 0 ? sizeEntry.value : 0;
        const int32_t length = sizeEntry.length;
        int32_t differential = 0;
        if (size == 0) {
            r.SkipBitsUnchecked(length);
        } else {
            differential = static_cast<int32_t>((v & (0xFFFFu >> length)) >> (16 - length - size));
            if ((differential & (1 << (size - 1))) == 0)
                differential = (differential + 1) | static_cast<int32_t>(~0u << size);
            r.SkipBitsUnchecked(length + size);
        }
        const int component = index < 4 ? 0 : index - 3;
        // The predictors restart at 1024 when the previous macroblock was not intra
        // (or at the first intra macroblock of a slice); blocks 1-3 follow block 0.
        int32_t dc;
        if (index != 1 && index != 2 && index != 3 && macroblockAddress - lastIntraAddress > 1)
            dc = 1024 + 8 * differential;
        else
            dc = dcPredictor[component] + 8 * differential;
        dcPredictor[component] = static_cast<int16_t>(dc);
        block[0] = static_cast<int16_t>(dc);
        nonZero = block[0] != 0 ? 1 : 0;

        const uint32_t scale = quantiserScale;
        p = 0;
        for (;;) {
            if (codeWords == kMostCodeWords - 1 || (limited && r.wordsRemaining < 2))
                break;
            const RunLevel c = DecodeCoefficient(coefficientNextTable.data());
            if (c.run >= decodedRunEndOfBlock)
                break;
            ++codeWords;
            p += c.run + 1;
            const int n = zigzagScan[p & 63];
            const int32_t value = 2 * c.level * static_cast<int32_t>(scale) * intraMatrix[n] / 16;
            block[n] = Oddify(value);
            if (block[n] != 0) {
                ++nonZero;
                lastPosition = n;
            }
        }
    } else {
        const uint32_t scale = quantiserScale;
        const RunLevel first = DecodeCoefficient(coefficientFirstTable.data());
        codeWords = 1;
        // An invalid first code word is applied at scan position 63 and ends the block.
        p = first.run == decodedRunInvalid ? 63 : first.run;
        auto place = [&](const RunLevel& c) {
            const int n = zigzagScan[p & 63];
            const int32_t sign = c.level > 0 ? 1 : c.level < 0 ? -1 : 0;
            const int32_t value = (2 * c.level + sign) * nonIntraMatrix[n] * static_cast<int32_t>(scale) / 16;
            block[n] = Oddify(value);
            if (block[n] != 0) {
                ++nonZero;
                lastPosition = n;
            }
        };
        place(first);
        if (first.run != decodedRunInvalid) {
            for (;;) {
                if (codeWords == kMostCodeWords || (limited && r.wordsRemaining < 2))
                    break;
                const RunLevel c = DecodeCoefficient(coefficientNextTable.data());
                if (c.run >= decodedRunEndOfBlock)
                    break;
                ++codeWords;
                p += c.run + 1;
                place(c);
            }
        }
    }
    // The end of block, or the two bits after an invalid code word.
    r.SkipBitsUnchecked(2);
    *lastNonZero = lastPosition;
    return nonZero;
}

}  // namespace quon
