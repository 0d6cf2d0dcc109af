// Variable-length code tables of the macroblock and block layers. Each code table is
// written as the standard prints it (code word, value); the lookup tables the decoder
// indexes are derived from those lists at compile time, and a code word that would
// overlap another in a lookup table stops the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quon {

// A decoded table entry in two bytes, so that the macroblock layer's tables
// take few cache lines: the value, the code word length in bits, and whether
// the index starts no valid code word at all (then value -1 and length 0:
// nothing is consumed).
struct CVlcEntry {
    int8_t value;
    uint8_t length : 7;
    uint8_t invalid : 1;
};
static_assert(sizeof(CVlcEntry) == 2);

// A code word in the standard's notation ("0000 0011 001"; blanks are ignored) and
// what it stands for.
struct CCodeWord {
    const char* bits;
    int32_t value;
};

// Macroblock type flags, in the order quant, motion forward, motion backward,
// pattern, intra, then the code word length: eight bytes with the padding,
// copied as one.
struct alignas(8) CMacroblockType {
    uint8_t quant;
    uint8_t motionForward;
    uint8_t motionBackward;
    uint8_t pattern;
    uint8_t intra;
    uint8_t length;
};
static_assert(sizeof(CMacroblockType) == 8);

struct CMacroblockTypeCode {
    const char* bits;
    CMacroblockType type;  // length is taken from bits
};

// A run/level code word without its trailing sign bit.
struct CCoefficientCode {
    const char* bits;
    uint8_t run;
    uint8_t level;
};

namespace vlc {

struct CParsedBits {
    uint32_t bits;
    int length;
};

constexpr CParsedBits Parse(const char* text) {
    CParsedBits p{0, 0};
    for (; *text != '\0'; ++text) {
        if (*text == '0' || *text == '1') {
            p.bits = (p.bits << 1) | static_cast<uint32_t>(*text - '0');
            ++p.length;
        } else if (*text != ' ') {
            throw "code word with a character other than 0, 1 or blank";
        }
    }
    return p;
}

// Fills the 2^(indexBits - length) entries of a code word; overlaps are build errors.
template <typename Entry, size_t Size>
constexpr void Place(std::array<Entry, Size>& table, bool (&used)[Size], CParsedBits code, int indexBits,
                     Entry entry) {
    if (code.length > indexBits || code.length == 0)
        throw "code word longer than the table index";
    const uint32_t first = code.bits << (indexBits - code.length);
    const uint32_t count = 1u << (indexBits - code.length);
    for (uint32_t i = first; i < first + count; ++i) {
        if (used[i])
            throw "code words overlap";
        used[i] = true;
        table[i] = entry;
    }
}

template <int IndexBits, size_t N>
constexpr std::array<CVlcEntry, (1u << IndexBits)> BuildVlcTable(const CCodeWord (&codes)[N]) {
    constexpr size_t size = 1u << IndexBits;
    std::array<CVlcEntry, size> table{};
    bool mark[size] = {};
    for (CVlcEntry& e : table)
        e = {-1, 0, 1};
    for (const CCodeWord& c : codes) {
        const CParsedBits p = Parse(c.bits);
        if (c.value < -128 || c.value > 127)
            throw "value does not fit an entry";
        Place(table, mark, p, IndexBits,
              CVlcEntry{static_cast<int8_t>(c.value), static_cast<uint8_t>(p.length), 0});
    }
    return table;
}

// `unused` fills the indexes that start no code word.
template <size_t N>
constexpr std::array<CMacroblockType, 64> BuildTypeTable(const CMacroblockTypeCode (&codes)[N],
                                                         CMacroblockType unused = {}) {
    std::array<CMacroblockType, 64> table{};
    for (CMacroblockType& t : table)
        t = unused;
    bool mark[64] = {};
    for (const CMacroblockTypeCode& c : codes) {
        const CParsedBits p = Parse(c.bits);
        CMacroblockType t = c.type;
        t.length = static_cast<uint8_t>(p.length);
        Place(table, mark, p, 6, t);
    }
    return table;
}

// A table of 2^Bits entries folded to 2^Low + 2^Short: an index with a 1 in
// its top Bits - Low bits starts a code word of at most Short bits, whose
// entries repeat every 2^(Bits - Short) indexes, so one of them stands for
// all; the indexes below 2^Low are kept as they are. The header's tables
// become 5 cache lines instead of up to 64, few enough to stay in the
// first-level cache between macroblocks, and the choice is a select, not a
// branch.
template <int Bits, int Low, int Short>
struct CFoldedVlcTable {
    std::array<CVlcEntry, (1u << Low) + (1u << Short)> entries;
    constexpr CVlcEntry operator[](uint32_t index) const {
        const uint32_t folded = (1u << Low) + (index >> (Bits - Short));
        return entries[index < (1u << Low) ? index : folded];
    }
};

template <int Bits, int Low, int Short>
constexpr CFoldedVlcTable<Bits, Low, Short> FoldVlcTable(const std::array<CVlcEntry, (1u << Bits)>& full) {
    CFoldedVlcTable<Bits, Low, Short> table{};
    for (uint32_t i = 0; i < (1u << Low); ++i)
        table.entries[i] = full[i];
    for (uint32_t i = 1u << Low; i < full.size(); ++i) {
        const CVlcEntry e = full[i];
        if (e.length > Short)
            throw "a code word above the kept indexes is longer than the folded index";
        table.entries[(1u << Low) + (i >> (Bits - Short))] = e;
    }
    // Every index reads what the full table holds.
    for (uint32_t i = 0; i < full.size(); ++i) {
        const CVlcEntry a = table[i], b = full[i];
        if (a.value != b.value || a.length != b.length || a.invalid != b.invalid)
            throw "the folded table reads differently";
    }
    return table;
}

}  // namespace vlc

// ISO/IEC 11172-2 Table B.1: macroblock_address_increment. Value: the increment;
// 34 stands for macroblock_stuffing and 35 for macroblock_escape (add 33, read again).
inline constexpr int32_t addressStuffing = 34;
inline constexpr int32_t addressEscape = 35;
inline constexpr CCodeWord addressIncrementCodes[] = {
    {"1", 1},
    {"011", 2},
    {"010", 3},
    {"0011", 4},
    {"0010", 5},
    {"0001 1", 6},
    {"0001 0", 7},
    {"0000 111", 8},
    {"0000 110", 9},
    {"0000 1011", 10},
    {"0000 1010", 11},
    {"0000 1001", 12},
    {"0000 1000", 13},
    {"0000 0111", 14},
    {"0000 0110", 15},
    {"0000 0101 11", 16},
    {"0000 0101 10", 17},
    {"0000 0101 01", 18},
    {"0000 0101 00", 19},
    {"0000 0100 11", 20},
    {"0000 0100 10", 21},
    {"0000 0100 011", 22},
    {"0000 0100 010", 23},
    {"0000 0100 001", 24},
    {"0000 0100 000", 25},
    {"0000 0011 111", 26},
    {"0000 0011 110", 27},
    {"0000 0011 101", 28},
    {"0000 0011 100", 29},
    {"0000 0011 011", 30},
    {"0000 0011 010", 31},
    {"0000 0011 001", 32},
    {"0000 0011 000", 33},
    {"0000 0001 111", addressStuffing},
    {"0000 0001 000", addressEscape},
};

// Indexed by the next 11 bits.
namespace vlc {
inline constexpr std::array<CVlcEntry, 2048> addressIncrementTable = BuildVlcTable<11>(addressIncrementCodes);
inline constexpr auto addressIncrementFolded = FoldVlcTable<11, 7, 5>(addressIncrementTable);
}  // namespace vlc

// ISO/IEC 11172-2 Table B.2a: macroblock_type in I pictures.
inline constexpr CMacroblockTypeCode iTypeCodes[] = {
    {"1", {0, 0, 0, 0, 1, 0}},
    {"01", {1, 0, 0, 0, 1, 0}},
};

// ISO/IEC 11172-2 Table B.2b: macroblock_type in P pictures.
inline constexpr CMacroblockTypeCode pTypeCodes[] = {
    {"1", {0, 1, 0, 1, 0, 0}},       //
    {"01", {0, 0, 0, 1, 0, 0}},      //
    {"001", {0, 1, 0, 0, 0, 0}},     //
    {"0001 1", {0, 0, 0, 0, 1, 0}},  //
    {"0001 0", {1, 1, 0, 1, 0, 0}},  //
    {"0000 1", {1, 0, 0, 1, 0, 0}},  //
    {"0000 01", {1, 0, 0, 0, 1, 0}},
};

// ISO/IEC 11172-2 Table B.2c: macroblock_type in B pictures.
inline constexpr CMacroblockTypeCode bTypeCodes[] = {
    {"10", {0, 1, 1, 0, 0, 0}},       //
    {"11", {0, 1, 1, 1, 0, 0}},       //
    {"010", {0, 0, 1, 0, 0, 0}},      //
    {"011", {0, 0, 1, 1, 0, 0}},      //
    {"0010", {0, 1, 0, 0, 0, 0}},     //
    {"0011", {0, 1, 0, 1, 0, 0}},     //
    {"0001 1", {0, 0, 0, 0, 1, 0}},   //
    {"0001 0", {1, 1, 1, 1, 0, 0}},   //
    {"0000 11", {1, 1, 0, 1, 0, 0}},  //
    {"0000 10", {1, 0, 1, 1, 0, 0}},  //
    {"0000 01", {1, 0, 0, 0, 1, 0}},
};

// ISO/IEC 11172-2 Table B.2d: macroblock_type in D pictures (not decoded; listed for
// completeness).
inline constexpr CMacroblockTypeCode dTypeCodes[] = {
    {"1", {0, 0, 0, 0, 1, 0}},
};

// Indexed by the next 6 bits. In P and B pictures index 0 (000000) starts no
// code word and is all zero with length 0; in I pictures 00xxxx reads as intra
// without consuming anything, so that a bad code word still decodes a block
// set. Other picture types read no type at all: every flag 0.
namespace vlc {
inline constexpr std::array<CMacroblockType, 64> iTypeTable = BuildTypeTable(iTypeCodes, {0, 0, 0, 0, 1, 0});
inline constexpr std::array<CMacroblockType, 64> pTypeTable = BuildTypeTable(pTypeCodes);
inline constexpr std::array<CMacroblockType, 64> bTypeTable = BuildTypeTable(bTypeCodes);
// [picture_coding_type - 1] for I, P and B.
inline constexpr const std::array<CMacroblockType, 64>* typeTables[3] = {&iTypeTable, &pTypeTable,
                                                                         &bTypeTable};
}  // namespace vlc

// ISO/IEC 11172-2 Table B.3: coded_block_pattern. Value: 6 bits, bit 5 = block 0 ...
// bit 0 = block 5.
inline constexpr CCodeWord codedBlockPatternCodes[] = {
    {"111", 60},         {"1101", 4},         {"1100", 8},         {"1011", 16},        {"1010", 32},
    {"1001 1", 12},      {"1001 0", 48},      {"1000 1", 20},      {"1000 0", 40},      {"0111 1", 28},
    {"0111 0", 44},      {"0110 1", 52},      {"0110 0", 56},      {"0101 1", 1},       {"0101 0", 61},
    {"0100 1", 2},       {"0100 0", 62},      {"0011 11", 24},     {"0011 10", 36},     {"0011 01", 3},
    {"0011 00", 63},     {"0010 111", 5},     {"0010 110", 9},     {"0010 101", 17},    {"0010 100", 33},
    {"0010 011", 6},     {"0010 010", 10},    {"0010 001", 18},    {"0010 000", 34},    {"0001 1111", 7},
    {"0001 1110", 11},   {"0001 1101", 19},   {"0001 1100", 35},   {"0001 1011", 13},   {"0001 1010", 49},
    {"0001 1001", 21},   {"0001 1000", 41},   {"0001 0111", 14},   {"0001 0110", 50},   {"0001 0101", 22},
    {"0001 0100", 42},   {"0001 0011", 15},   {"0001 0010", 51},   {"0001 0001", 23},   {"0001 0000", 43},
    {"0000 1111", 25},   {"0000 1110", 37},   {"0000 1101", 26},   {"0000 1100", 38},   {"0000 1011", 29},
    {"0000 1010", 45},   {"0000 1001", 53},   {"0000 1000", 57},   {"0000 0111", 30},   {"0000 0110", 46},
    {"0000 0101", 54},   {"0000 0100", 58},   {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
    {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39},
};

// Indexed by the next 9 bits; 0000 0000x holds {-1, 0}.
inline constexpr std::array<CVlcEntry, 512> codedBlockPatternTable =
    vlc::BuildVlcTable<9>(codedBlockPatternCodes);
inline constexpr auto codedBlockPatternFolded = vlc::FoldVlcTable<9, 7, 5>(codedBlockPatternTable);

// ISO/IEC 11172-2 Table B.4: motion_horizontal_forward_code and the other three motion
// codes. The trailing sign bit is part of the code word.
inline constexpr CCodeWord motionCodes[] = {
    {"0000 0011 001", -16},
    {"0000 0011 011", -15},
    {"0000 0011 101", -14},
    {"0000 0011 111", -13},
    {"0000 0100 001", -12},
    {"0000 0100 011", -11},
    {"0000 0100 11", -10},
    {"0000 0101 01", -9},
    {"0000 0101 11", -8},
    {"0000 0111", -7},
    {"0000 1001", -6},
    {"0000 1011", -5},
    {"0000 111", -4},
    {"0001 1", -3},
    {"0011", -2},
    {"011", -1},
    {"1", 0},
    {"010", 1},
    {"0010", 2},
    {"0001 0", 3},
    {"0000 110", 4},
    {"0000 1010", 5},
    {"0000 1000", 6},
    {"0000 0110", 7},
    {"0000 0101 10", 8},
    {"0000 0101 00", 9},
    {"0000 0100 10", 10},
    {"0000 0100 010", 11},
    {"0000 0100 000", 12},
    {"0000 0011 110", 13},
    {"0000 0011 100", 14},
    {"0000 0011 010", 15},
    {"0000 0011 000", 16},
};

// Indexed by the next 11 bits.
namespace vlc {
inline constexpr std::array<CVlcEntry, 2048> motionCodeTable = BuildVlcTable<11>(motionCodes);
inline constexpr auto motionCodeFolded = FoldVlcTable<11, 7, 5>(motionCodeTable);
}  // namespace vlc

// ISO/IEC 11172-2 Table B.5a: dct_dc_size_luminance. Value: the size in bits of the
// DC differential that follows.
inline constexpr CCodeWord dcSizeLuminanceCodes[] = {
    {"100", 0},  {"00", 1},     {"01", 2},      {"101", 3},      {"110", 4},
    {"1110", 5}, {"1111 0", 6}, {"1111 10", 7}, {"1111 110", 8},
};

// ISO/IEC 11172-2 Table B.5b: dct_dc_size_chrominance.
inline constexpr CCodeWord dcSizeChrominanceCodes[] = {
    {"00", 0},     {"01", 1},      {"10", 2},       {"110", 3},       {"1110", 4},
    {"1111 0", 5}, {"1111 10", 6}, {"1111 110", 7}, {"1111 1110", 8},
};

// Indexed by the next 7 (luminance) or 8 (chrominance) bits; all ones holds {-1, 0}.
inline constexpr std::array<CVlcEntry, 128> dcSizeLuminanceTable =
    vlc::BuildVlcTable<7>(dcSizeLuminanceCodes);
inline constexpr std::array<CVlcEntry, 256> dcSizeChrominanceTable =
    vlc::BuildVlcTable<8>(dcSizeChrominanceCodes);

// ISO/IEC 11172-2 Table B.5c: dct_coeff_first and dct_coeff_next, every run/level code
// word except run 0 level 1, whose code word differs between the two ("1" first, "11"
// next). Each is followed by a sign bit (1 = negative). Escape and end of block below.
inline constexpr CCoefficientCode coefficientCodes[] = {
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"0010 1", 0, 3},
    {"0011 1", 3, 1},
    {"0011 0", 4, 1},
    {"0001 10", 1, 2},
    {"0001 11", 5, 1},
    {"0001 01", 6, 1},
    {"0001 00", 7, 1},
    {"0000 110", 0, 4},
    {"0000 100", 2, 2},
    {"0000 111", 8, 1},
    {"0000 101", 9, 1},
    {"0010 0110", 0, 5},
    {"0010 0001", 0, 6},
    {"0010 0101", 1, 3},
    {"0010 0100", 3, 2},
    {"0010 0111", 10, 1},
    {"0010 0011", 11, 1},
    {"0010 0010", 12, 1},
    {"0010 0000", 13, 1},
    {"0000 0010 10", 0, 7},
    {"0000 0011 00", 1, 4},
    {"0000 0010 11", 2, 3},
    {"0000 0011 11", 4, 2},
    {"0000 0010 01", 5, 2},
    {"0000 0011 10", 14, 1},
    {"0000 0011 01", 15, 1},
    {"0000 0010 00", 16, 1},
    {"0000 0001 1101", 0, 8},
    {"0000 0001 1000", 0, 9},
    {"0000 0001 0011", 0, 10},
    {"0000 0001 0000", 0, 11},
    {"0000 0001 1011", 1, 5},
    {"0000 0001 0100", 2, 4},
    {"0000 0001 1100", 3, 3},
    {"0000 0001 0010", 4, 3},
    {"0000 0001 1110", 6, 2},
    {"0000 0001 0101", 7, 2},
    {"0000 0001 0001", 8, 2},
    {"0000 0001 1111", 17, 1},
    {"0000 0001 1010", 18, 1},
    {"0000 0001 1001", 19, 1},
    {"0000 0001 0111", 20, 1},
    {"0000 0001 0110", 21, 1},
    {"0000 0000 1101 0", 0, 12},
    {"0000 0000 1100 1", 0, 13},
    {"0000 0000 1100 0", 0, 14},
    {"0000 0000 1011 1", 0, 15},
    {"0000 0000 1011 0", 1, 6},
    {"0000 0000 1010 1", 1, 7},
    {"0000 0000 1010 0", 2, 5},
    {"0000 0000 1001 1", 3, 4},
    {"0000 0000 1001 0", 5, 3},
    {"0000 0000 1000 1", 9, 2},
    {"0000 0000 1000 0", 10, 2},
    {"0000 0000 1111 1", 22, 1},
    {"0000 0000 1111 0", 23, 1},
    {"0000 0000 1110 1", 24, 1},
    {"0000 0000 1110 0", 25, 1},
    {"0000 0000 1101 1", 26, 1},
    {"0000 0000 0111 11", 0, 16},
    {"0000 0000 0111 10", 0, 17},
    {"0000 0000 0111 01", 0, 18},
    {"0000 0000 0111 00", 0, 19},
    {"0000 0000 0110 11", 0, 20},
    {"0000 0000 0110 10", 0, 21},
    {"0000 0000 0110 01", 0, 22},
    {"0000 0000 0110 00", 0, 23},
    {"0000 0000 0101 11", 0, 24},
    {"0000 0000 0101 10", 0, 25},
    {"0000 0000 0101 01", 0, 26},
    {"0000 0000 0101 00", 0, 27},
    {"0000 0000 0100 11", 0, 28},
    {"0000 0000 0100 10", 0, 29},
    {"0000 0000 0100 01", 0, 30},
    {"0000 0000 0100 00", 0, 31},
    {"0000 0000 0011 000", 0, 32},
    {"0000 0000 0010 111", 0, 33},
    {"0000 0000 0010 110", 0, 34},
    {"0000 0000 0010 101", 0, 35},
    {"0000 0000 0010 100", 0, 36},
    {"0000 0000 0010 011", 0, 37},
    {"0000 0000 0010 010", 0, 38},
    {"0000 0000 0010 001", 0, 39},
    {"0000 0000 0010 000", 0, 40},
    {"0000 0000 0011 111", 1, 8},
    {"0000 0000 0011 110", 1, 9},
    {"0000 0000 0011 101", 1, 10},
    {"0000 0000 0011 100", 1, 11},
    {"0000 0000 0011 011", 1, 12},
    {"0000 0000 0011 010", 1, 13},
    {"0000 0000 0011 001", 1, 14},
    {"0000 0000 0001 0011", 1, 15},
    {"0000 0000 0001 0010", 1, 16},
    {"0000 0000 0001 0001", 1, 17},
    {"0000 0000 0001 0000", 1, 18},
    {"0000 0000 0001 0100", 6, 3},
    {"0000 0000 0001 1010", 11, 2},
    {"0000 0000 0001 1001", 12, 2},
    {"0000 0000 0001 1000", 13, 2},
    {"0000 0000 0001 0111", 14, 2},
    {"0000 0000 0001 0110", 15, 2},
    {"0000 0000 0001 0101", 16, 2},
    {"0000 0000 0001 1111", 27, 1},
    {"0000 0000 0001 1110", 28, 1},
    {"0000 0000 0001 1101", 29, 1},
    {"0000 0000 0001 1100", 30, 1},
    {"0000 0000 0001 1011", 31, 1},
};
inline constexpr const char* coefficientFirstRunZeroLevelOne = "1";
inline constexpr const char* coefficientNextRunZeroLevelOne = "11";
inline constexpr const char* coefficientEndOfBlock = "10";  // dct_coeff_next only
// Followed by a 6-bit run and an 8-bit level (-127 ... 127), or 0x00 / 0x80 and a
// second byte for levels 128 ... 255 / -255 ... -128.
inline constexpr const char* coefficientEscape = "0000 01";

// Packed coefficient table entry: run (bits 15-10), level magnitude (bits 9-4), length
// field (bits 3-0). Ordinary code words hold length - 1, so field + 2 bits are consumed
// with the sign bit. Runs above 60 are markers.
inline constexpr uint32_t coefficientRunEscape = 61;      // length field + 1 = escape length
inline constexpr uint32_t coefficientRunEndOfBlock = 62;  // nothing consumed by the lookup
inline constexpr uint32_t coefficientRunInvalid = 63;     // the whole entry is 0xFFFF
inline constexpr uint16_t coefficientInvalidEntry = 0xFFFF;

// Markers in a decoded run/level pair. They lie above every run an escape can carry
// (0-63), so that an escaped run of 62 or 63 is a coefficient, not the end of a block.
inline constexpr int32_t decodedRunEndOfBlock = 64;
inline constexpr int32_t decodedRunInvalid = 65;

namespace vlc {

constexpr uint16_t PackCoefficient(uint32_t run, uint32_t level, int length) {
    return static_cast<uint16_t>((run << 10) | (level << 4) | static_cast<uint32_t>(length - 1));
}

// The lookup table for code words that begin with `prefix` (a bit string), indexed by
// the IndexBits bits after it. With an empty prefix, code words beginning with six
// zeros are left to the long tables.
template <int IndexBits>
constexpr std::array<uint16_t, (1u << IndexBits)> BuildCoefficientTable(const char* prefixText, bool first) {
    constexpr size_t size = 1u << IndexBits;
    std::array<uint16_t, size> table{};
    bool mark[size] = {};
    for (uint16_t& e : table)
        e = coefficientInvalidEntry;
    const CParsedBits prefix = Parse(prefixText);
    auto add = [&](const char* bits, uint16_t entry) {
        const CParsedBits code = Parse(bits);
        if (code.length <= prefix.length || (code.bits >> (code.length - prefix.length)) != prefix.bits)
            return;
        if (prefix.length == 0 && code.length >= 6 && (code.bits >> (code.length - 6)) == 0)
            return;
        const CParsedBits rest{code.bits & ((1u << (code.length - prefix.length)) - 1u),
                               code.length - prefix.length};
        Place(table, mark, rest, IndexBits, entry);
    };
    for (const CCoefficientCode& c : coefficientCodes)
        add(c.bits, PackCoefficient(c.run, c.level, Parse(c.bits).length));
    if (first) {
        add(coefficientFirstRunZeroLevelOne, PackCoefficient(0, 1, 1));
    } else {
        add(coefficientNextRunZeroLevelOne, PackCoefficient(0, 1, 2));
        add(coefficientEndOfBlock, PackCoefficient(coefficientRunEndOfBlock, 0, 2));
    }
    add(coefficientEscape, PackCoefficient(coefficientRunEscape, 0, 6));
    return table;
}

}  // namespace vlc

// Indexed by the next 8 bits, for code words whose first six bits are not all zero
// (entries 0-3 are 0xFFFF and never used; 4-7 are the escape).
inline constexpr std::array<uint16_t, 256> coefficientFirstTable = vlc::BuildCoefficientTable<8>("", true);
inline constexpr std::array<uint16_t, 256> coefficientNextTable = vlc::BuildCoefficientTable<8>("", false);

// Code words beginning with six zeros, selected by the first 8 bits: 0000 0000 indexes
// bits 9-16, 0000 0001 bits 9-12, 0000 0010 and 0000 0011 bits 9-10. Both coefficient
// tables share them. Twelve leading zeros start no code word (0xFFFF).
inline constexpr std::array<uint16_t, 256> longCoefficientTable0 =
    vlc::BuildCoefficientTable<8>("0000 0000", false);
inline constexpr std::array<uint16_t, 16> longCoefficientTable1 =
    vlc::BuildCoefficientTable<4>("0000 0001", false);
inline constexpr std::array<uint16_t, 4> longCoefficientTable2 =
    vlc::BuildCoefficientTable<2>("0000 0010", false);
inline constexpr std::array<uint16_t, 4> longCoefficientTable3 =
    vlc::BuildCoefficientTable<2>("0000 0011", false);

// One of the 8-bit tables above and the four long ones in a single table, so
// that a code word of any length is one lookup at an index chosen without
// branches (CoefficientLookupIndex): noisy content has enough long code words
// for branches on their prefix to mispredict often. Entries 0-255 are the
// short table's, then those of 0000 0000, 0000 0001 and 0000 001x.
inline constexpr uint32_t joinedLong0At = 256;
inline constexpr uint32_t joinedLong1At = joinedLong0At + longCoefficientTable0.size();
inline constexpr uint32_t joinedLong23At = joinedLong1At + longCoefficientTable1.size();
inline constexpr size_t joinedCoefficientEntries =
    joinedLong23At + longCoefficientTable2.size() + longCoefficientTable3.size();

namespace vlc {
constexpr std::array<uint16_t, joinedCoefficientEntries> JoinCoefficientTables(
    const std::array<uint16_t, 256>& head) {
    std::array<uint16_t, joinedCoefficientEntries> table{};
    for (size_t i = 0; i < 256; ++i) {
        // Six leading zeros are the long tables'; every other index starts a code word.
        if (i >= 4 && head[i] == coefficientInvalidEntry)
            throw "an index of the short table starts no code word";
        table[i] = head[i];
    }
    // In the order the offsets above count them.
    size_t at = joinedLong0At;
    auto append = [&](const auto& part) {
        for (const uint16_t e : part)
            table[at++] = e;
    };
    append(longCoefficientTable0);
    append(longCoefficientTable1);
    append(longCoefficientTable2);
    append(longCoefficientTable3);
    return table;
}
}  // namespace vlc

inline constexpr auto coefficientFirstLookup = vlc::JoinCoefficientTables(coefficientFirstTable);
inline constexpr auto coefficientNextLookup = vlc::JoinCoefficientTables(coefficientNextTable);

// The index into those tables of the code word that the 32 bits `b` begin
// with. Among the long code words masks choose, not branches: their lengths
// follow no pattern.
constexpr uint32_t CoefficientLookupIndex(uint32_t b) {
    const uint32_t t = b >> 24;
    if (t >= 4)
        return t;
    const uint32_t one = 0u - static_cast<uint32_t>(t == 1);  // 0000 0001
    const uint32_t two = 0u - static_cast<uint32_t>(t >= 2);  // 0000 001x
    return ((joinedLong0At + ((b >> 16) & 0xFF)) & ~(one | two)) |
           ((joinedLong1At + ((b >> 20) & 0xF)) & one) | ((joinedLong23At + ((b >> 22) & 0x7)) & two);
}

}  // namespace quon

namespace quon {

// One lookup for the common coefficient code words: derived from the tables above,
// indexed by the next 10 bits, for code words of at most 9 bits plus the sign bit.
// Entry: level with its sign (bits 31-16), run (bits 15-8), bits consumed including
// the sign (bits 7-0). Runs 64 and up are markers: the end of block (nothing
// consumed), and everything else (escape, long and invalid code words), which the
// packed tables decode.
inline constexpr uint32_t shortCoefficientEndOfBlock = 64;
inline constexpr uint32_t shortCoefficientOther = 65;

namespace vlc {

constexpr std::array<uint32_t, 1024> BuildShortCoefficientTable(const std::array<uint16_t, 256>& packed) {
    std::array<uint32_t, 1024> table{};
    for (uint32_t i = 0; i < 1024; ++i) {
        const uint32_t e = packed[i >> 2];
        const uint32_t run = e >> 10;
        const int length = static_cast<int>(e & 15) + 2;
        if ((i >> 2) < 4 || run == coefficientRunEscape || run == coefficientRunInvalid || length > 10) {
            table[i] = shortCoefficientOther << 8;
        } else if (run == coefficientRunEndOfBlock) {
            table[i] = shortCoefficientEndOfBlock << 8;
        } else {
            const int32_t magnitude = static_cast<int32_t>((e >> 4) & 63);
            const bool negative = ((i >> (10 - length)) & 1) != 0;
            const int32_t level = negative ? -magnitude : magnitude;
            table[i] = (static_cast<uint32_t>(level) << 16) | (run << 8) | static_cast<uint32_t>(length);
        }
    }
    return table;
}

}  // namespace vlc

inline constexpr std::array<uint32_t, 1024> shortCoefficientFirstTable =
    vlc::BuildShortCoefficientTable(coefficientFirstTable);
inline constexpr std::array<uint32_t, 1024> shortCoefficientNextTable =
    vlc::BuildShortCoefficientTable(coefficientNextTable);

}  // namespace quon
