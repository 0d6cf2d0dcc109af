// The bit reader over a real stream reader: reads of every width across word
// and refill boundaries against a plain bit-by-bit reference, start code
// search, the end of the data and the variable-length header fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "base/error.h"
#include "mpeg/system/demux.h"
#include "mpeg/video/decoder.h"
#include "stream/stream.h"
#include "support/mpeg_stream_writer.h"

namespace quon {
namespace {

using kelvra_test::Bytes;

// A bit reader that yields `elementary` through the demultiplexer.
struct ReaderUnderTest {
    explicit ReaderUnderTest(const Bytes& elementary)
        : stream(kelvra_test::WrapVideo(elementary)), demux(&stream) {
        // The header is parsed before the video stream is opened, so the reader is made in the
        // body and not in the initialiser list.
        EXPECT_TRUE(demux.ParseSystemHeader());
        reader = std::make_unique<CBitReader>(demux.OpenVideoStream());
    }
    CBitReader& bits() { return *reader; }

    // Declaration order matters: demux is built on the address of stream, and reader on what demux
    // opens. Members are destroyed in reverse, so reader goes first and stream last.
    CMemoryStream stream;
    CMpegSystemDemux demux;
    std::unique_ptr<CBitReader> reader;
};

// Bit i of the data, most significant bit of each byte first.
uint32_t ReferenceBits(const Bytes& data, size_t position, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        const size_t bit = position + static_cast<size_t>(i);
        // Bit 10, for example, is in byte 1 at shift 7 - 2 = 5. There is no bounds check, so the
        // caller keeps position + count within the data.
        value = (value << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return value;
}

// Returns the message of a CError thrown by f, or an empty string if f returns normally. An
// exception of another type passes through and fails the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CError& e) {
        return e.what();
    }
    return "";
}

TEST(BitReader, ReadsEveryWidthAcrossWordAndRefillBoundaries) {
    // Longer than one refill of 79,996 bytes.
    std::mt19937 random(1234);
    // Two full refills take 159,992 bytes, so the reads run on into a third.
    Bytes data(200000);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(random());
    ReaderUnderTest r(data);
    CBitReader& bits = r.bits();
    size_t position = 0;
    // The last pass starts at most at stop - 1 and advances at most 32 bits, so at least 33 bits
    // stay unread. That keeps the 32-bit reference inside the data and endOfData false.
    const size_t stop = data.size() * 8 - 64;
    while (position < stop) {
        const int width = 1 + static_cast<int>(random() % 32);
        // Both peeks come before the step that advances, so a peek that moved the position would
        // show in the very next comparison.
        ASSERT_EQ(bits.PeekBits(width), ReferenceBits(data, position, width)) << "peek at bit " << position;
        ASSERT_EQ(bits.Peek32(), ReferenceBits(data, position, 32)) << "peek32 at bit " << position;
        switch (random() % 4) {
            case 0:
                ASSERT_EQ(bits.GetBits(width), ReferenceBits(data, position, width)) << "at bit " << position;
                position += static_cast<size_t>(width);
                break;
            case 1:
                bits.SkipBits(width);
                position += static_cast<size_t>(width);
                break;
            case 2:
                ASSERT_EQ(bits.GetBit(), ReferenceBits(data, position, 1)) << "at bit " << position;
                position += 1;
                break;
            default:
                bits.Skip32();
                position += 32;
                break;
        }
        // bitOffset counts within the current 32-bit word: position 100 gives 4. Skip32 therefore
        // leaves it unchanged.
        ASSERT_EQ(bits.bitOffset, static_cast<int32_t>(position % 32));
    }
    EXPECT_FALSE(bits.endOfData);
}

TEST(BitReader, Peeks32BitsAtOffsetsZeroAndThirtyOne) {
    ReaderUnderTest r({0x80, 0x00, 0x00, 0x01, 0xC3, 0x00, 0x00, 0x00, 0x55, 0x55, 0x55, 0x55});
    CBitReader& bits = r.bits();
    EXPECT_EQ(bits.PeekBits(32), 0x80000001u);
    EXPECT_EQ(bits.Peek32(), 0x80000001u);
    bits.SkipBits(31);
    EXPECT_EQ(bits.bitOffset, 31);
    // The last bit of the first word, a 1, is followed by the top 31 bits of 0xC3000000: 1 1100
    // 0011 0... regroups as 1110 0001 1000..., which is 0xE1800000.
    EXPECT_EQ(bits.PeekBits(32), 0xE1800000u);
    EXPECT_EQ(bits.Peek32(), 0xE1800000u);
    EXPECT_EQ(bits.PeekBits(1), 1u);
    EXPECT_EQ(bits.GetBits(32), 0xE1800000u);
    EXPECT_EQ(bits.bitOffset, 31);
}

TEST(BitReader, ShowsTheEndAsAZeroWordAndASequenceEndCodeThenRaises) {
    // Six bytes: the last word is padded with zero bytes.
    ReaderUnderTest r({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    CBitReader& bits = r.bits();
    EXPECT_EQ(bits.GetBits(32), 0x11223344u);
    EXPECT_EQ(bits.Peek32(), 0x55660000u);
    EXPECT_TRUE(bits.endOfData);
    bits.SkipBits(16);
    EXPECT_EQ(bits.Peek32(), 0u) << "the padding and then the zero word";
    bits.SkipBits(16);
    // 32 + 16 + 16 bits have now been consumed, which is both data words, padding included. The
    // unchecked calls below step past them without raising.
    EXPECT_EQ(bits.wordsRemaining, 0);
    EXPECT_EQ(bits.PeekBitsUnchecked(32), 0u);
    bits.SkipBitsUnchecked(32);
    EXPECT_EQ(bits.Peek32Unchecked(), 0x000001B7u);
    // The end marker in the buffer does not count as data: asking for one more word raises even
    // though 0x000001B7 was just peeked.
    EXPECT_EQ(ErrorOf([&] { bits.EnsureWords(1); }), "Improper or missing sequence end code.");
    EXPECT_EQ(ErrorOf([&] { bits.GetBits(1); }), "Improper or missing sequence end code.");
}

TEST(BitReader, AnEmptyStreamRaisesAtTheFirstRead) {
    // The reader is built outside ErrorOf, so construction on empty data must succeed and only the
    // read may raise.
    ReaderUnderTest r({});
    EXPECT_EQ(ErrorOf([&] { r.bits().Peek32(); }), "Improper or missing sequence end code.");
}

TEST(BitReader, FindsStartCodesBehindZerosAndAcrossWords) {
    for (int lead = 0; lead < 8; ++lead) {
        for (int zeros = 2; zeros <= 6; ++zeros) {
            for (int misalign : {0, 3}) {
                if (misalign != 0 && lead == 0)
                    continue;  // the alignment would pass over the first zero
                Bytes data(static_cast<size_t>(lead), 0xA5);
                data.insert(data.end(), static_cast<size_t>(zeros), 0x00);
                data.insert(data.end(), {0x01, 0xB3, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
                ReaderUnderTest r(data);
                CBitReader& bits = r.bits();
                bits.SkipBits(misalign);
                SCOPED_TRACE(testing::Message() << lead << " lead bytes, " << zeros << " zeros, " << misalign
                                                << " bits read first");
                ASSERT_EQ(bits.NextStartCode(), true);
                // Surplus zeros are passed over: the search stops on the last two zeros before the
                // 01, with the code itself still unread.
                EXPECT_EQ(bits.Peek32(), 0x000001B3u);
                const int lastTwoZeros = lead + zeros - 2;
                // With 3 lead bytes and 4 zeros the prefix starts at byte 5, which is byte 1 of
                // its word, so the offset is 8.
                EXPECT_EQ(bits.bitOffset, (lastTwoZeros % 4) * 8);
                bits.Skip32();
                EXPECT_EQ(bits.GetBits(16), 0x1234u);
            }
        }
    }
}

TEST(BitReader, FindsAStartCodeWhoseZerosARefillHasMovedOut) {
    // A refill keeps only the words from the current one on; the prefix may
    // begin in a word that is no longer in the buffer when its 01 is read.
    const size_t refillBytes = CBitReader::kWordCapacity * 4;
    // The range takes the four-byte code from wholly before the refillBytes boundary, through each
    // split across it, to wholly behind it.
    for (size_t at = refillBytes - 14; at <= refillBytes + 6; ++at) {
        // The 0x5A filler holds no zero byte, so the planted prefix is the only one the search can
        // find.
        Bytes data(refillBytes + 64, 0x5A);
        data[at] = 0x00;
        data[at + 1] = 0x00;
        data[at + 2] = 0x01;
        data[at + 3] = 0xB8;
        ReaderUnderTest r(data);
        ASSERT_EQ(r.bits().NextStartCode(), true) << "prefix at byte " << at;
        EXPECT_EQ(r.bits().Peek32(), 0x000001B8u) << "prefix at byte " << at;
    }
}

TEST(BitReader, StartCodeSearchReportsTheEndOfTheData) {
    ReaderUnderTest r({0x12, 0x00, 0x00, 0x02, 0x00, 0x00});
    // 00 00 02 is no prefix, and the final zeros are followed by none in the data. The end marker
    // 0x000001B7 that the reader supplies must not be reported as a find.
    EXPECT_EQ(r.bits().NextStartCode(), false);
    EXPECT_TRUE(r.bits().endOfData);
}

TEST(BitReader, ReadsExtraInformation) {
    kelvra_test::BitWriter w;
    w.Bits(0, 1);  // none
    w.Bits(1, 1).Byte(0xAB).Bits(0, 1);
    // Each byte follows a 1 bit, so a group takes 9 bits and the bytes drift through every bit
    // alignment. The cast repeats the values after 256.
    for (int i = 0; i < 3000; ++i)
        w.Bits(1, 1).Byte(static_cast<uint8_t>(i));
    // The 0 bit ends the list. The six bits behind it show that the reader stops directly after
    // that bit.
    w.Bits(0, 1).Bits(0x2A, 6);
    ReaderUnderTest r(w.Take());
    CBitReader& bits = r.bits();
    EXPECT_EQ(bits.ReadExtraInformation(), nullptr);
    ByteBufferPtr one = bits.ReadExtraInformation();
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->size, 1u);
    EXPECT_EQ(one->bytes[0], 0xAB);
    ByteBufferPtr many = bits.ReadExtraInformation();
    ASSERT_NE(many, nullptr);
    ASSERT_EQ(many->size, 3000u);
    for (uint32_t i = 0; i < many->size; ++i)
        ASSERT_EQ(many->bytes[i], static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(bits.GetBits(6), 0x2Au);
}

TEST(BitReader, ReadsExtensionDataUpToTheNextPrefix) {
    Bytes data = {0x00, 0x00, 0x02, 0x41, 0x00, 0x00};
    // Setting the top bit keeps these bytes from being 00 or 01, so neither pair of zeros in the
    // content can grow into a prefix.
    for (int i = 0; i < 5000; ++i)
        data.push_back(static_cast<uint8_t>(i | 0x80));
    // Taken before the start code is appended: 5006 bytes, so the prefix begins in the middle of a
    // word.
    const size_t contentSize = data.size();
    data.insert(data.end(), {0x00, 0x00, 0x01, 0xB8, 0, 0, 0, 0});
    ReaderUnderTest r(data);
    ByteBufferPtr bytes = r.bits().ReadExtensionData();
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(bytes->size, contentSize);
    EXPECT_EQ(Bytes(bytes->bytes.get(), bytes->bytes.get() + bytes->size),
              Bytes(data.begin(), data.begin() + contentSize));
    EXPECT_EQ(r.bits().Peek32(), 0x000001B8u);
    // The previous call left the start code unread, so this one finds no content. It gives an
    // empty buffer, whereas ReadExtraInformation gives null when there is nothing.
    ByteBufferPtr empty = r.bits().ReadExtensionData();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 0u);
}

}  // namespace
}  // namespace quon
