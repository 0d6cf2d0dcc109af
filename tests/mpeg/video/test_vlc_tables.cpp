// The code tables against the standard's code words: every code word decodes back to
// its value and length, the code sets are prefix-free and complete where the standard's
// are, and the derived lookup tables have the index layout the decoder relies on.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "mpeg/video/decoder_state.h"
#include "mpeg/video/vlc_tables.h"

namespace {

using namespace quon;

// Both fields are needed to tell code words apart: "01" and "0001" both give bits 1 and differ
// only in length.
struct Code {
    uint32_t bits;
    int length;
};

// Characters other than '0' and '1' are skipped, so a code word may be written in spaced groups.
// The result is right-aligned: leading zeros survive only in length, and text without digits gives
// length 0.
Code ParseCode(const char* text) {
    Code c{0, 0};
    for (; *text; ++text)
        if (*text == '0' || *text == '1') {
            c.bits = (c.bits << 1) | static_cast<uint32_t>(*text - '0');
            ++c.length;
        }
    return c;
}

// Drops the extra low bits of the longer word and compares the rest: "011" is a prefix of "01100"
// because 12 >> 2 is 3. The length test comes first so that the shift count cannot be negative.
// Equal words count as prefixes of each other, so a code word listed twice is reported too.
bool IsPrefixOf(const Code& a, const Code& b) {
    return a.length <= b.length && (b.bits >> (b.length - a.length)) == a.bits;
}

// Checks prefix-freeness and returns the Kraft sum in units of 2^-maxLength.
uint64_t CheckPrefixFree(const std::vector<Code>& codes, int maxLength) {
    uint64_t kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        // Both orders of a pair are visited because IsPrefixOf is one-sided: it is false whenever
        // its first argument is the longer word.
        for (size_t j = 0; j < codes.size(); ++j) {
            if (i != j) {
                EXPECT_FALSE(IsPrefixOf(codes[i], codes[j])) << "code " << i << " is a prefix of " << j;
            }
        }
        // A word of n bits owns 2^(maxLength - n) table indexes: with maxLength 11, a 1-bit word
        // adds 1024 and an 11-bit word adds 1. As long as no word is a prefix of another these
        // shares don't overlap, so the sum is the number of indexes that start a code word. No
        // word may be longer than maxLength, or the shift count goes negative.
        kraft += uint64_t{1} << (maxLength - codes[i].length);
    }
    return kraft;
}

// Every code word, followed by all-zero and all-one filler, decodes to its entry.
template <size_t N, size_t Size>
void ExpectDecodesBack(const CCodeWord (&codes)[N], const std::array<CVlcEntry, Size>& table, int indexBits) {
    for (const CCodeWord& c : codes) {
        const Code code = ParseCode(c.bits);
        // Moves the code word to the top of the index. With 11 index bits "011" becomes 3 << 8 =
        // 768 and filler is 255, so the entries tried are 768 and 1023, the two ends of its range.
        // A word as long as the index has filler 0, and the same entry is then tried twice.
        const uint32_t base = code.bits << (indexBits - code.length);
        const uint32_t filler = (1u << (indexBits - code.length)) - 1u;
        for (uint32_t index : {base, base | filler}) {
            EXPECT_EQ(table[index].value, c.value) << c.bits;
            EXPECT_EQ(table[index].length, code.length) << c.bits;
            EXPECT_FALSE(table[index].invalid) << c.bits;
        }
    }
}

// Keeps the bits and drops the values, which is the form CheckPrefixFree takes. The order stays
// that of the table, so the numbers in its failure messages are positions in the code list.
template <size_t N>
std::vector<Code> Codes(const CCodeWord (&codes)[N]) {
    std::vector<Code> out;
    for (const CCodeWord& c : codes)
        out.push_back(ParseCode(c.bits));
    return out;
}

struct RangeCase {
    int first;
    int last;
    int value;
    int length;
};

TEST(VlcTables, AddressIncrementMatchesTheIndexLayout) {
    ExpectDecodesBack(addressIncrementCodes, vlc::addressIncrementTable, 11);
    // 33 increments, stuffing and escape fill all of the 11-bit space except the 22
    // indexes that start no code word.
    EXPECT_EQ(CheckPrefixFree(Codes(addressIncrementCodes), 11), 2048u - 22u);
    // Written out by hand, apart from the code list, so that an error in the list itself shows up
    // as well. The first three ranges are the 8 + 6 + 8 = 22 indexes without a code word. The rows
    // are samples: indexes such as 25 to 34 are not listed and rest on ExpectDecodesBack. Values
    // 34 and 35 are stuffing and escape, which lie above the real increments 1 to 33.
    const RangeCase ranges[] = {
        {0, 7, -1, 0},    {9, 14, -1, 0},   {16, 23, -1, 0},  {8, 8, 35, 11},    {15, 15, 34, 11},
        {24, 24, 33, 11}, {35, 35, 22, 11}, {36, 37, 21, 10}, {46, 47, 16, 10},  {48, 55, 15, 8},
        {88, 95, 10, 8},  {96, 111, 9, 7},  {112, 127, 8, 7}, {128, 191, 7, 5},  {192, 255, 6, 5},
        {256, 383, 5, 4}, {384, 511, 4, 4}, {512, 767, 3, 3}, {768, 1023, 2, 3}, {1024, 2047, 1, 1},
    };
    for (const RangeCase& r : ranges)
        for (int i = r.first; i <= r.last; ++i) {
            EXPECT_EQ(vlc::addressIncrementTable[i].value, r.value) << i;
            EXPECT_EQ(vlc::addressIncrementTable[i].length, r.length) << i;
        }
}

TEST(VlcTables, MotionCodesMatchTheIndexLayout) {
    ExpectDecodesBack(motionCodes, vlc::motionCodeTable, 11);
    EXPECT_EQ(CheckPrefixFree(Codes(motionCodes), 11), 2048u - 24u);
    std::set<int> values;
    for (const CCodeWord& c : motionCodes)
        values.insert(c.value);
    // 33 different integers with lowest -16 and highest 16 can only be the whole range, so no
    // motion code is missing.
    EXPECT_EQ(values.size(), 33u);
    EXPECT_EQ(*values.begin(), -16);
    EXPECT_EQ(*values.rbegin(), 16);
    // Group by group: first half +magnitude, second half -magnitude.
    struct Group {
        int first;
        // Follows from the length: 2^(11 - length), so a 4-bit code fills 128 entries.
        int per;  // entries per value
        int magnitudeFrom;
        int magnitudeTo;
        // Counts the sign bit, which is part of the code word here: +1 and -1 are separate 3-bit
        // words.
        int length;
    };
    // The groups join without a gap from index 24 to 1023. The first has 6 magnitudes, 2 signs and
    // 1 entry each, 12 in all, and so ends at 35, just before the next group's 36.
    const Group groups[] = {{24, 1, 16, 11, 11}, {36, 2, 10, 8, 10},  {48, 8, 7, 5, 8},   {96, 16, 4, 4, 7},
                            {128, 64, 3, 3, 5},  {256, 128, 2, 2, 4}, {512, 256, 1, 1, 3}};
    for (const Group& g : groups) {
        // Runs on through all three inner loops, so the order of the loops is the order of the
        // table: 24 is +16, 25 is -16, 26 is +15.
        int index = g.first;
        for (int m = g.magnitudeFrom; m >= g.magnitudeTo; --m)
            for (int sign : {+1, -1})
                for (int k = 0; k < g.per; ++k, ++index) {
                    EXPECT_EQ(vlc::motionCodeTable[index].value, sign * m) << index;
                    EXPECT_EQ(vlc::motionCodeTable[index].length, g.length) << index;
                }
    }
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(vlc::motionCodeTable[i].value, -1) << i;
    // The upper half of the table is every index whose top bit is 1, which is the one-bit code
    // word for motion code 0.
    for (int i = 1024; i < 2048; ++i)
        EXPECT_EQ(vlc::motionCodeTable[i].value, 0) << i;
}

TEST(VlcTables, CodedBlockPatternHoldsEveryPatternOnce) {
    ExpectDecodesBack(codedBlockPatternCodes, codedBlockPatternTable, 9);
    EXPECT_EQ(CheckPrefixFree(Codes(codedBlockPatternCodes), 9), 512u - 2u);
    std::set<int> values;
    for (const CCodeWord& c : codedBlockPatternCodes)
        values.insert(c.value);
    // With the two limits below, 63 different values means each pattern from 1 to 63 is there.
    // Pattern 0 has no code word.
    EXPECT_EQ(values.size(), 63u);
    EXPECT_EQ(*values.begin(), 1);
    EXPECT_EQ(*values.rbegin(), 63);
    for (int i : {0, 1}) {
        EXPECT_EQ(codedBlockPatternTable[i].value, -1);
        EXPECT_EQ(codedBlockPatternTable[i].length, 0);
    }
}

TEST(VlcTables, DcSizeCodesAreCompleteButForAllOnes) {
    ExpectDecodesBack(dcSizeLuminanceCodes, dcSizeLuminanceTable, 7);
    ExpectDecodesBack(dcSizeChrominanceCodes, dcSizeChrominanceTable, 8);
    // One short of the 128 indexes of a 7-bit table. The missing one is 127, seven ones, which is
    // checked below; the chrominance table lacks 255 in the same way.
    EXPECT_EQ(CheckPrefixFree(Codes(dcSizeLuminanceCodes), 7), 127u);
    EXPECT_EQ(CheckPrefixFree(Codes(dcSizeChrominanceCodes), 8), 255u);
    EXPECT_EQ(dcSizeLuminanceTable[127].value, -1);
    EXPECT_EQ(dcSizeLuminanceTable[127].length, 0);
    EXPECT_EQ(dcSizeChrominanceTable[255].value, -1);
    EXPECT_EQ(dcSizeChrominanceTable[255].length, 0);
}

// The invalid flag, not the value, tells an index that starts no code word: motion
// code -1 is a code word of its own.
template <size_t N, size_t Size>
void ExpectInvalidExactlyWhereNoCodeWordStarts(const CCodeWord (&codes)[N],
                                               const std::array<CVlcEntry, Size>& table, int indexBits) {
    size_t invalid = 0;
    for (const CVlcEntry& e : table) {
        if (e.invalid) {
            ++invalid;
            EXPECT_EQ(e.value, -1);
            EXPECT_EQ(e.length, 0);
        } else {
            // Length 0 is kept for invalid entries, so a valid entry has to consume at least one
            // bit.
            EXPECT_GT(e.length, 0);
        }
    }
    // The Kraft sum is the number of indexes that code words cover, so the rest must be the
    // flagged ones: 2048 - 2024 = 24 for the motion codes. This holds only if Size is 2^indexBits.
    EXPECT_EQ(invalid, Size - CheckPrefixFree(Codes(codes), indexBits));
}

TEST(VlcTables, InvalidFlagMarksExactlyTheIndexesNoCodeWordStarts) {
    ExpectInvalidExactlyWhereNoCodeWordStarts(addressIncrementCodes, vlc::addressIncrementTable, 11);
    ExpectInvalidExactlyWhereNoCodeWordStarts(motionCodes, vlc::motionCodeTable, 11);
    ExpectInvalidExactlyWhereNoCodeWordStarts(codedBlockPatternCodes, codedBlockPatternTable, 9);
    ExpectInvalidExactlyWhereNoCodeWordStarts(dcSizeLuminanceCodes, dcSizeLuminanceTable, 7);
    ExpectInvalidExactlyWhereNoCodeWordStarts(dcSizeChrominanceCodes, dcSizeChrominanceTable, 8);
    // "011" is motion code -1: the same value as an invalid entry, but valid.
    EXPECT_EQ(vlc::motionCodeTable[0b011 << 8].value, -1);
    EXPECT_FALSE(vlc::motionCodeTable[0b011 << 8].invalid);
}

struct TypeCase {
    int first;
    int last;
    // The initialisers below depend on this member order; swapping two flags would still compile.
    CMacroblockType type;  // quant, forward, backward, pattern, intra, length
};

// The cases should cover the 64 indexes once each, in ranges that don't overlap. A 6-bit index
// gives a code of n bits 2^(6 - n) entries, so a row's width can be checked against its length: 8
// to 15 is 8 entries for length 3.
void ExpectTypes(const std::array<CMacroblockType, 64>& table, std::initializer_list<TypeCase> cases) {
    int covered = 0;
    for (const TypeCase& c : cases)
        for (int i = c.first; i <= c.last; ++i, ++covered) {
            const CMacroblockType& t = table[i];
            EXPECT_EQ(t.quant, c.type.quant) << i;
            EXPECT_EQ(t.motionForward, c.type.motionForward) << i;
            EXPECT_EQ(t.motionBackward, c.type.motionBackward) << i;
            EXPECT_EQ(t.pattern, c.type.pattern) << i;
            EXPECT_EQ(t.intra, c.type.intra) << i;
            EXPECT_EQ(t.length, c.type.length) << i;
        }
    // Without this count a row left out of the list would go unnoticed, since the loop looks only
    // at indexes it is given.
    EXPECT_EQ(covered, 64);
}

TEST(VlcTables, MacroblockTypesMatchTheIndexLayout) {
    ExpectTypes(vlc::pTypeTable, {
                                     {0, 0, {0, 0, 0, 0, 0, 0}},
                                     {1, 1, {1, 0, 0, 0, 1, 6}},
                                     {2, 3, {1, 0, 0, 1, 0, 5}},
                                     {4, 5, {1, 1, 0, 1, 0, 5}},
                                     {6, 7, {0, 0, 0, 0, 1, 5}},
                                     {8, 15, {0, 1, 0, 0, 0, 3}},
                                     {16, 31, {0, 0, 0, 1, 0, 2}},
                                     {32, 63, {0, 1, 0, 1, 0, 1}},
                                 });
    ExpectTypes(vlc::bTypeTable, {
                                     {0, 0, {0, 0, 0, 0, 0, 0}},
                                     {1, 1, {1, 0, 0, 0, 1, 6}},
                                     {2, 2, {1, 0, 1, 1, 0, 6}},
                                     {3, 3, {1, 1, 0, 1, 0, 6}},
                                     {4, 5, {1, 1, 1, 1, 0, 5}},
                                     {6, 7, {0, 0, 0, 0, 1, 5}},
                                     {8, 11, {0, 1, 0, 0, 0, 4}},
                                     {12, 15, {0, 1, 0, 1, 0, 4}},
                                     {16, 23, {0, 0, 1, 0, 0, 3}},
                                     {24, 31, {0, 0, 1, 1, 0, 3}},
                                     {32, 47, {0, 1, 1, 0, 0, 2}},
                                     {48, 63, {0, 1, 1, 1, 0, 2}},
                                 });
    // I pictures: 1 is intra, 01 intra with a quantiser change; 00 starts no
    // code word and reads as intra without consuming.
    ExpectTypes(vlc::iTypeTable, {
                                     {0, 15, {0, 0, 0, 0, 1, 0}},
                                     {16, 31, {1, 0, 0, 0, 1, 2}},
                                     {32, 63, {0, 0, 0, 0, 1, 1}},
                                 });
    // Indexed by picture_coding_type - 1.
    EXPECT_EQ(vlc::typeTables[quon::kIPicture - 1], &vlc::iTypeTable);
    EXPECT_EQ(vlc::typeTables[quon::kPPicture - 1], &vlc::pTypeTable);
    EXPECT_EQ(vlc::typeTables[quon::kBPicture - 1], &vlc::bTypeTable);
    // Fatal, unlike the checks around it, because the lines below index both elements.
    ASSERT_EQ(std::size(iTypeCodes), 2u);
    EXPECT_EQ(ParseCode(iTypeCodes[0].bits).length, 1);
    EXPECT_FALSE(iTypeCodes[0].type.quant);
    EXPECT_EQ(ParseCode(iTypeCodes[1].bits).length, 2);
    EXPECT_TRUE(iTypeCodes[1].type.quant);
}

// Coefficient tables ------------------------------------------------------------

struct Decoded {
    unsigned run;
    unsigned level;
    // The raw low four bits of the entry: the code word's length minus one, without the sign bit.
    // That lets a 16-bit code word fit as 15.
    int lengthField;
};

// Looks a 32-bit look-ahead up the way the block layer does: one joined table,
// at the index CoefficientLookupIndex picks.
Decoded LookUp(uint32_t lookahead, bool first) {
    const uint16_t e =
        (first ? coefficientFirstLookup : coefficientNextLookup)[CoefficientLookupIndex(lookahead)];
    // An entry packs run into the top 6 bits, level into the next 6 and the length field into the
    // low 4. The first table's "1" is 0x0010: run 0, level 1, length field 0. The run field also
    // carries the escape and end-of-block markers, so compare run with those before using it as a
    // run.
    return {static_cast<unsigned>(e >> 10), static_cast<unsigned>((e >> 4) & 63), e & 15};
}

TEST(VlcTables, EveryCoefficientCodeWordDecodesBackInBothTables) {
    for (bool first : {true, false}) {
        std::vector<std::pair<const char*, std::pair<unsigned, unsigned>>> all;
        for (const CCoefficientCode& c : coefficientCodes)
            all.push_back({c.bits, {c.run, c.level}});
        // Run 0 level 1 is the one pair whose code word depends on the position in the block, so
        // it is kept out of coefficientCodes and added here for the table under test.
        all.push_back({first ? coefficientFirstRunZeroLevelOne : coefficientNextRunZeroLevelOne, {0, 1}});
        for (const auto& [bits, runLevel] : all) {
            const Code code = ParseCode(bits);
            // The sign bit and whatever follows it must not change the entry found, so each code
            // word is tried with both signs and with both extremes of following bits.
            for (uint32_t sign : {0u, 1u})
                for (uint32_t filler : {0u, 0xFFFFFFFFu}) {
                    // Clears room for the code word and its sign. The condition keeps the shift
                    // count below 32, where the shift would be undefined.
                    const uint32_t tail = code.length + 1 < 32 ? filler >> (code.length + 1) : 0;
                    // The code word goes to the top with the sign right below it. For "011" with
                    // sign 1 and one-filler this is 0x60000000 | 0x10000000 | 0x0FFFFFFF =
                    // 0x7FFFFFFF. An empty code word would shift by 32, so each needs at least one
                    // bit.
                    const uint32_t lookahead =
                        (code.bits << (32 - code.length)) | (sign << (31 - code.length)) | tail;
                    const Decoded d = LookUp(lookahead, first);
                    EXPECT_EQ(d.run, runLevel.first) << bits;
                    EXPECT_EQ(d.level, runLevel.second) << bits;
                    EXPECT_EQ(d.lengthField + 2, code.length + 1) << bits << " (with its sign bit)";
                }
        }
        // The escape, with the length of its code word in the length field + 1.
        const Decoded escape = LookUp(0x04000000u, first);
        EXPECT_EQ(escape.run, coefficientRunEscape);
        EXPECT_EQ(escape.lengthField + 1, 6);
        // 0x04000000 and 0x07FFFFFF are the lowest and highest look-ahead that begin with 000001,
        // the escape code word.
        EXPECT_EQ(LookUp(0x07FFFFFFu, first).run, coefficientRunEscape);
    }
    // End of block exists only in the "next" table; in the "first" table 1s is run 0 level 1.
    EXPECT_EQ(LookUp(0x80000000u, false).run, coefficientRunEndOfBlock);
    // The other end of the range that begins with "10"; the line above tries the lowest.
    EXPECT_EQ(LookUp(0xBFFFFFFFu, false).run, coefficientRunEndOfBlock);
    // The same bits read with the first table: "1" is the code word and the 0 after it is the
    // sign.
    EXPECT_EQ(LookUp(0x80000000u, true).run, 0u);
    EXPECT_EQ(LookUp(0x80000000u, true).level, 1u);
}

TEST(VlcTables, CoefficientCodeSetIsTheStandardOne) {
    // Runs and levels: for each run, levels 1 up to its maximum, each exactly once.
    const std::map<unsigned, unsigned> maxLevel = {
        {0, 40}, {1, 18}, {2, 5},  {3, 4},  {4, 3},  {5, 3},  {6, 3},  {7, 2},  {8, 2},  {9, 2},  {10, 2},
        {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 2}, {16, 2}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1},
        {22, 1}, {23, 1}, {24, 1}, {25, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}, {30, 1}, {31, 1}};
    // Seeded with the pair that has its own code words outside coefficientCodes. If the list held
    // it as well, the insert below would fail.
    std::set<std::pair<unsigned, unsigned>> pairs = {{0, 1}};
    for (const CCoefficientCode& c : coefficientCodes)
        EXPECT_TRUE(pairs.insert({c.run, c.level}).second) << c.bits << " repeats a run/level pair";
    size_t expected = 0;
    for (const auto& [run, top] : maxLevel) {
        expected += top;
        for (unsigned level = 1; level <= top; ++level)
            EXPECT_TRUE(pairs.count({run, level})) << "run " << run << " level " << level;
    }
    // Each expected pair was found above, so equal sizes mean that there is no pair beyond them.
    EXPECT_EQ(pairs.size(), expected);
    // Guards the hand-written map itself: 40 + 18 + 5 + 4 + 3 * 3 + 10 * 2 + 15 * 1 = 111.
    EXPECT_EQ(expected, 111u);

    // Prefix-free, and complete except for code words beginning with twelve zeros.
    std::vector<Code> next;
    for (const CCoefficientCode& c : coefficientCodes) {
        next.push_back(ParseCode(c.bits));
        // CheckPrefixFree below shifts by 16 - length, and the 4-bit length field of a table entry
        // ends at 16 as well.
        EXPECT_LE(next.back().length, 16) << c.bits;
    }
    // The copy has to be taken here, while next holds just the shared code words. The two sets
    // then get different words for run 0 level 1, and end of block goes into next alone.
    std::vector<Code> first = next;
    next.push_back(ParseCode(coefficientNextRunZeroLevelOne));
    next.push_back(ParseCode(coefficientEndOfBlock));
    next.push_back(ParseCode(coefficientEscape));
    first.push_back(ParseCode(coefficientFirstRunZeroLevelOne));
    first.push_back(ParseCode(coefficientEscape));
    const uint64_t complete = uint64_t{1} << 16;
    // 65536 - 16 = 65520: the sixteen 16-bit words that begin with twelve zeros stay unused. Both
    // sets give the same sum because the first table's "1" takes 32768, as much as the two 2-bit
    // words that replace it in the next table.
    EXPECT_EQ(CheckPrefixFree(next, 16), complete - (complete >> 12));
    EXPECT_EQ(CheckPrefixFree(first, 16), complete - (complete >> 12));
}

TEST(VlcTables, CoefficientTablesMarkOnlyUnusedIndexesInvalid) {
    struct TableCase {
        const uint16_t* table;
        // Entered by hand beside a bare pointer, so it must match the array; a larger number would
        // read past its end.
        size_t size;
        size_t invalidBelow;  // indexes 0 .. invalidBelow-1 are invalid, no other
    };
    const TableCase cases[] = {
        {coefficientFirstTable.data(), 256, 4},  {coefficientNextTable.data(), 256, 4},
        {longCoefficientTable0.data(), 256, 16}, {longCoefficientTable1.data(), 16, 0},
        {longCoefficientTable2.data(), 4, 0},    {longCoefficientTable3.data(), 4, 0},
    };
    // Comparing the two conditions for equality checks both directions: an index below the limit
    // must be invalid, and one at or above it must not be. A limit of 0 therefore demands that the
    // whole table is in use.
    for (const TableCase& c : cases)
        for (size_t i = 0; i < c.size; ++i)
            EXPECT_EQ(c.table[i] == coefficientInvalidEntry, i < c.invalidBelow) << i;
}

}  // namespace
