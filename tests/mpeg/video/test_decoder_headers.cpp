// The sequence, group and picture layers and the decode step on hand-made
// streams: the first start code, header fields, matrices, extension and user
// data, skipped pictures, display order and times, and damaged structure.
// The slices carry no macroblock, so nothing here depends on pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpeg/video/tables.h"
#include "support/decoder_under_test.h"
#include "support/mpeg_stream_writer.h"

using kelvra_test::CDeliveredFrame;
using kelvra_test::DecoderUnderTest;

namespace quon {
namespace {

using kelvra_test::BitWriter;
using kelvra_test::Bytes;
using kelvra_test::CodedPicture;
using kelvra_test::SequenceHeaderFields;
using kelvra_test::VideoSequence;
using kelvra_test::WrapVideo;
using kelvra_test::WriteEmptySlice;
using kelvra_test::WriteFlatIntraMacroblocks;
using kelvra_test::WriteGroup;
using kelvra_test::WritePicture;
using kelvra_test::WriteSequenceHeader;

constexpr uint32_t I = kIPicture, P = kPPicture, B = kBPicture;

// The text goes in without a length or terminator, so the block ends where the next start code
// begins. A literal passed here becomes a std::string and stops at its first zero byte, so such
// data cannot hold one.
void WriteBytesAfterCode(BitWriter* w, uint8_t code, const std::string& text) {
    w->StartCode(code);
    for (char c : text)
        w->Byte(static_cast<uint8_t>(c));
}

// A missing block reads as "(null)" and an empty one as "", so the two stay apart in comparisons
// and in failure messages. The length comes from the buffer's size, and the bytes need no
// terminator.
std::string Text(const ByteBufferPtr& buffer) {
    if (buffer == nullptr)
        return "(null)";
    return std::string(reinterpret_cast<const char*>(buffer->bytes.get()), buffer->size);
}

// Runs a single step and turns a thrown CError into its text. The step's return value is dropped,
// so "" says only that nothing was thrown. The decoder is built outside the try block, so an error
// thrown there would not be returned as text.
std::string FirstStepError(const Bytes& elementary) {
    DecoderUnderTest t(WrapVideo(elementary));
    try {
        t.Step();
    } catch (const CError& e) {
        return e.what();
    }
    return "";
}

TEST(DecoderHeaders, TheFirstStartCodeMustBeASequenceHeader) {
    BitWriter group;
    WriteGroup(&group);
    BitWriter picture;
    WritePicture(&picture, 0, I);
    BitWriter junkFirst;
    // The run 00 00 00 34 starts like a start code prefix but never completes it, and the last 00
    // adds a zero in front of the real prefix. The search has to get past both to find the
    // sequence header.
    junkFirst.Bytes({0x12, 0x00, 0x00, 0x00, 0x34, 0x00});
    WriteSequenceHeader(&junkFirst, {});
    junkFirst.StartCode(0xB7);
    BitWriter sizeZero;
    WriteSequenceHeader(&sizeZero, {.width = 0, .height = 0});
    BitWriter heightZero;
    WriteSequenceHeader(&heightZero, {.width = 64, .height = 0});
    struct Case {
        const char* name;
        Bytes elementary;
        // Compared with the whole text of the error; "" stands for a step that throws nothing.
        const char* error;
    } cases[] = {
        {"group first", group.Take(), "This is not an MPEG stream."},
        {"picture first", picture.Take(), "This is not an MPEG stream."},
        {"junk, then a sequence header", junkFirst.Take(), ""},
        {"no video byte at all", {}, "Improper or missing sequence end code."},
        // An empty picture size is named, not taken for another format.
        {"picture size 0 x 0", sizeZero.Take(), "The sequence header gives an empty picture size, 0x0."},
        {"picture height 0", heightZero.Take(), "The sequence header gives an empty picture size, 64x0."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirstStepError(c.elementary), c.error) << c.name;
}

TEST(DecoderHeaders, ParsesTheSequenceHeaderAndConfiguresThePool) {
    BitWriter w;
    // Neither side is a multiple of 16, so the coded size and the size in macroblocks differ: 250
    // needs 16 macroblocks (256 pels) and 170 needs 11 (176 pels).
    WriteSequenceHeader(&w, {.width = 250,
                             .height = 170,
                             .aspect = 3,
                             .rateCode = 5,
                             .bitRate = 12345,
                             .vbvBufferSize = 777,
                             .constrained = true});
    w.StartCode(0xB7);
    DecoderUnderTest t(WrapVideo(w.Take()));
    ASSERT_TRUE(t.Step());
    const CMpeg1VideoDecoder& d = *t.decoder;
    // The sizes stay as coded here, while the macroblock counts are rounded up. The bit rate and
    // the buffer size are the raw header fields, not scaled to bits.
    EXPECT_EQ(d.Sequence().horizontalSize, 250u);
    EXPECT_EQ(d.Sequence().verticalSize, 170u);
    EXPECT_EQ(d.Sequence().mbWidth, 16u);
    EXPECT_EQ(d.Sequence().mbHeight, 11u);
    EXPECT_EQ(d.Sequence().pelAspectRatio, 3);
    EXPECT_EQ(d.Sequence().pictureRateCode, 5);
    EXPECT_EQ(d.Sequence().pictureRateMilli, 30000u);
    EXPECT_EQ(d.Sequence().bitRate, 12345u);
    EXPECT_EQ(d.Sequence().vbvBufferSize, 777u);
    EXPECT_TRUE(d.Sequence().constrainedParameters);
    // Buffers are made as pictures need them, all of the first sequence's size.
    EXPECT_TRUE(d.Store().HasBuffers());
    // SizeMatches takes macroblocks, not pels. One column more is already another size.
    EXPECT_TRUE(d.Store().SizeMatches(16, 11));
    EXPECT_FALSE(d.Store().SizeMatches(17, 11));
    ASSERT_EQ(t.downstream.pool.frames.size(), CMpeg1VideoDecoder::kPoolFrames);
    // Output frames have the rounded size, not the coded 250 x 170.
    EXPECT_EQ(t.downstream.pool.frames[0]->width, 256u);
    EXPECT_EQ(t.downstream.pool.frames[0]->height, 176u);
    // The end code comes straight after the header, so the stream ends cleanly with no picture
    // delivered.
    EXPECT_EQ(t.RunToEnd(), "");
    EXPECT_TRUE(t.downstream.delivered.empty());
}

TEST(DecoderHeaders, PictureRateCodes) {
    // Thousandths of a picture a second, indexed by the code. Code 0 and codes 9 to 15 name no
    // rate and fall back to 30000, the value that code 5 gives, so the decoder never has to divide
    // by a zero rate.
    const uint32_t expected[16] = {30000, 23976, 24000, 25000, 29970, 30000, 50000, 59940,
                                   60000, 30000, 30000, 30000, 30000, 30000, 30000, 30000};
    for (uint32_t code = 0; code < 16; ++code) {
        BitWriter w;
        WriteSequenceHeader(&w, {.rateCode = code});
        w.StartCode(0xB7);
        DecoderUnderTest t(WrapVideo(w.Take()));
        t.Step();
        EXPECT_EQ(t.decoder->Sequence().pictureRateMilli, expected[code]) << "picture_rate " << code;
    }
}

TEST(DecoderHeaders, LoadsMatricesInZigzagOrderAndARepeatedHeaderRestoresTheDefaults) {
    // Both are filled in scan order with values that differ at every position. The ranges, 1 to 64
    // and 137 to 200, do not overlap, so swapped matrices or a wrong scan order cannot pass
    // unnoticed.
    uint8_t intra[64], nonIntra[64];
    for (int k = 0; k < 64; ++k) {
        intra[k] = static_cast<uint8_t>(k + 1);
        nonIntra[k] = static_cast<uint8_t>(200 - k);
    }
    BitWriter w;
    // Three headers, one for each step below: both matrices, then only the non-intra one, then
    // none. A matrix that a header leaves out goes back to its default and does not keep the one
    // loaded before.
    WriteSequenceHeader(&w, {.intraMatrix = intra, .nonIntraMatrix = nonIntra});
    WriteSequenceHeader(&w, {.nonIntraMatrix = nonIntra});
    WriteSequenceHeader(&w, {});
    w.StartCode(0xB7);
    DecoderUnderTest t(WrapVideo(w.Take()));
    ASSERT_TRUE(t.Step());
    const CMpeg1VideoDecoder& d = *t.decoder;
    // Scan position 2 is raster position 8 (row 1, column 0).
    EXPECT_EQ(d.Sequence().intraMatrix[8], 3);
    EXPECT_EQ(d.Sequence().intraMatrix[63], 64);
    for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(d.Sequence().intraMatrix[zigzagScan[k]], k + 1) << k;
        ASSERT_EQ(d.Sequence().nonIntraMatrix[zigzagScan[k]], 200 - k) << k;
    }
    // The second header has no intra matrix, so the defaults return, while its non-intra matrix is
    // loaded again.
    ASSERT_TRUE(t.Step());
    EXPECT_EQ(std::vector<uint8_t>(d.Sequence().intraMatrix, d.Sequence().intraMatrix + 64),
              std::vector<uint8_t>(defaultIntraMatrix, defaultIntraMatrix + 64));
    // Fixed numbers beside the comparison with the table, because that comparison would still pass
    // if the table itself were changed.
    EXPECT_EQ(d.Sequence().intraMatrix[1], 16);
    EXPECT_EQ(d.Sequence().intraMatrix[8], 16);
    EXPECT_EQ(d.Sequence().intraMatrix[63], 83);
    // Scan position 5 was written as 200 - 5 = 195.
    EXPECT_EQ(d.Sequence().nonIntraMatrix[zigzagScan[5]], 195);
    // With no matrix in the third header, the non-intra default is 16 at every position.
    ASSERT_TRUE(t.Step());
    for (int n = 0; n < 64; ++n)
        ASSERT_EQ(d.Sequence().nonIntraMatrix[n], 16) << n;
}

// ISO/IEC 13818-2 video begins like MPEG-1 video; its sequence extension
// (identifier 1) after the first sequence header tells it apart. Fed as a bare
// elementary stream, as the decoder also reads them.
TEST(DecoderHeaders, RefusesMpeg2VideoByItsSequenceExtension) {
    struct Case {
        const char* name;
        // The identifier is the upper four bits of the first byte: 0x14 gives 1, the sequence
        // extension, and 0x24 gives 2, which must not cause a refusal.
        const char* firstExtension;  // after the first sequence header, or null
        bool refused;
    };
    const Case cases[] = {
        {"sequence extension", "\x14\x8a", true},
        {"other extension data", "\x24\x8a", false},
        {"no extension", nullptr, false},
    };
    for (const Case& c : cases) {
        BitWriter w;
        WriteSequenceHeader(&w, {});
        // A null entry writes no extension start code at all, which is different from an extension
        // block without bytes.
        if (c.firstExtension != nullptr)
            WriteBytesAfterCode(&w, 0xB5, c.firstExtension);
        WritePicture(&w, 0, I);
        WriteEmptySlice(&w);
        // A later sequence extension does not make the stream MPEG-2.
        WriteSequenceHeader(&w, {});
        WriteBytesAfterCode(&w, 0xB5, "\x14\x8a");
        w.StartCode(0xB7);
        DecoderUnderTest t(w.Take());
        ASSERT_NE(t.decoder, nullptr) << c.name;
        if (c.refused) {
            EXPECT_EQ(t.RunToEnd(), "This is an MPEG-2 stream, not MPEG-1.") << c.name;
            // The refusal has to come before any step is counted, ahead of the picture that
            // follows the header.
            EXPECT_EQ(t.steps, 0) << c.name;
        } else {
            EXPECT_EQ(t.RunToEnd(), "") << c.name;
            EXPECT_EQ(t.downstream.delivered.size(), 1u) << c.name;
        }
    }
}

// A block that a later header lacks keeps its old contents, and one that is present replaces them.
// Extension data is looked for before user data, so the order in the stream decides whether a
// block is taken.
TEST(DecoderHeaders, KeepsAndReplacesExtensionAndUserData) {
    BitWriter w;
    WriteSequenceHeader(&w, {});
    WriteBytesAfterCode(&w, 0xB5, "seq-ext");
    WriteBytesAfterCode(&w, 0xB2, "seq-user");
    WriteGroup(&w,
               {.hours = 1, .minutes = 2, .seconds = 3, .pictures = 4, .closed = true, .brokenLink = true});
    WriteBytesAfterCode(&w, 0xB2, "gop-user");
    WritePicture(&w, 0, I);
    WriteBytesAfterCode(&w, 0xB5, "pic-ext");
    WriteEmptySlice(&w);
    WriteSequenceHeader(&w, {});
    WriteBytesAfterCode(&w, 0xB5, "ext-2");
    // User data before an extension is not taken by the header: the next step passes over it.
    WriteSequenceHeader(&w, {});
    WriteBytesAfterCode(&w, 0xB2, "user-3");
    WriteBytesAfterCode(&w, 0xB5, "ext-3");
    w.StartCode(0xB7);
    DecoderUnderTest t(WrapVideo(w.Take()));
    // The headers are updated in place, so this one reference shows the state after each step
    // below.
    const CMpeg1VideoDecoder& d = *t.decoder;
    ASSERT_TRUE(t.Step());
    EXPECT_EQ(Text(d.Sequence().sequenceExtension), "seq-ext");
    EXPECT_EQ(Text(d.Sequence().sequenceUserData), "seq-user");
    ASSERT_TRUE(t.Step());
    // No extension was written after the group header, and the sequence's extension does not show
    // up here.
    EXPECT_EQ(Text(d.Gop().gopExtension), "(null)");
    EXPECT_EQ(Text(d.Gop().gopUserData), "gop-user");
    EXPECT_EQ(d.Gop().timeCodeHours, 1u);
    EXPECT_EQ(d.Gop().timeCodeMinutes, 2u);
    EXPECT_EQ(d.Gop().timeCodeSeconds, 3u);
    EXPECT_EQ(d.Gop().timeCodePictures, 4u);
    EXPECT_TRUE(d.Gop().closedGop);
    EXPECT_TRUE(d.Gop().brokenLink);
    EXPECT_FALSE(d.Gop().dropFrame);
    ASSERT_TRUE(t.Step());
    EXPECT_EQ(Text(d.Picture().pictureExtension), "pic-ext");
    EXPECT_EQ(Text(d.Picture().pictureUserData), "(null)");
    EXPECT_EQ(d.Picture().pictureExtraInformation, nullptr);
    ASSERT_TRUE(t.Step());
    // This header brings a new extension but no user data, so "seq-user" from the first header is
    // still there.
    EXPECT_EQ(Text(d.Sequence().sequenceExtension), "ext-2");
    EXPECT_EQ(Text(d.Sequence().sequenceUserData), "seq-user");
    ASSERT_TRUE(t.Step());
    // Here user data comes first: "user-3" is taken, and the extension stays at "ext-2".
    EXPECT_EQ(Text(d.Sequence().sequenceExtension), "ext-2");
    EXPECT_EQ(Text(d.Sequence().sequenceUserData), "user-3");
    EXPECT_EQ(t.RunToEnd(), "");
    // Running on to the end passes over "ext-3" without storing it.
    EXPECT_EQ(Text(d.Sequence().sequenceExtension), "ext-2");
    EXPECT_EQ(t.downstream.delivered.size(), 1u);
}

TEST(DecoderHeaders, ParsesPictureHeaderFields) {
    BitWriter w;
    WriteSequenceHeader(&w, {});
    WritePicture(&w, 5, I);
    WriteEmptySlice(&w);
    // The argument after the type is the forward f_code. The header keeps f_code - 1 as the size
    // in bits and 2 to that power as the factor: 4 gives 3 and 8.
    WritePicture(&w, 9, P, 4);
    WriteEmptySlice(&w);
    // Forward code 7 gives 6 and 64, backward code 2 gives 1 and 2. The two codes differ, so a
    // mix-up of the directions would show.
    WritePicture(&w, 7, B, 7, 2, 0x1234);
    WriteEmptySlice(&w, 3, 17);
    WritePicture(&w, 8, B, 0, 0);  // forbidden f_code 0 reads as 1
    WriteEmptySlice(&w);
    w.StartCode(0xB7);
    DecoderUnderTest t(WrapVideo(w.Take()));
    const CMpeg1VideoDecoder& d = *t.decoder;
    // This step takes the sequence header, and each one after it takes one picture with its slice,
    // so the checks always see the picture just decoded.
    ASSERT_TRUE(t.Step());
    ASSERT_TRUE(t.Step());
    EXPECT_EQ(d.Picture().temporalReference, 5u);
    EXPECT_EQ(d.Picture().pictureCodingType, I);
    ASSERT_TRUE(t.Step());
    EXPECT_EQ(d.Picture().pictureCodingType, P);
    EXPECT_EQ(d.Picture().forwardRSize, 3u);
    EXPECT_EQ(d.Picture().forwardF, 8u);
    EXPECT_FALSE(d.Picture().fullPelForward);
    ASSERT_TRUE(t.Step());
    EXPECT_EQ(d.Picture().temporalReference, 7u);
    EXPECT_EQ(d.Picture().vbvDelay, 0x1234u);
    EXPECT_EQ(d.Picture().forwardRSize, 6u);
    EXPECT_EQ(d.Picture().forwardF, 64u);
    EXPECT_EQ(d.Picture().backwardRSize, 1u);
    EXPECT_EQ(d.Picture().backwardF, 2u);
    EXPECT_EQ(d.Slice().sliceVerticalPosition, 3u);
    EXPECT_EQ(d.Slice().quantiserScale, 17u);
    // A slice sets the address to one before the first macroblock of its row. For slice 3 that is
    // two full rows less one: with 4 macroblocks a row, 7. No macroblock follows to move it on.
    EXPECT_EQ(d.Macroblock().macroblockAddress, static_cast<int32_t>(2 * d.Sequence().mbWidth) - 1);
    // At a slice start, -2 keeps even address 0 more than 1 away (0 - -2 = 2), so the first intra
    // macroblock does not predict its DC values from an earlier one. With -1 the distance would be
    // 1.
    EXPECT_EQ(d.Macroblock().lastIntraAddress, -2);
    EXPECT_EQ(d.Picture().previousAddress, -1);
    ASSERT_TRUE(t.Step());
    EXPECT_EQ(d.Picture().forwardF, 1u);
    EXPECT_EQ(d.Picture().backwardF, 1u);
    EXPECT_EQ(t.RunToEnd(), "");
}

// A reference is held until the next reference or the end of the stream, and a B picture goes out
// at once. In the first case I0 waits for P3, then B1 and B2 go out, and P3 waits for P6. A B
// picture without two references and a P picture without any are skipped.
TEST(DecoderHeaders, DeliversInDisplayOrderWithTimesFromTheCount) {
    struct Case {
        const char* name;
        std::vector<CodedPicture> decodeOrder;
        std::vector<uint32_t> displayed;  // temporal references
    } cases[] = {
        {"I0 P3 B1 B2 P6 B4 B5",
         {{0, I}, {3, P}, {1, B}, {2, B}, {6, P}, {4, B}, {5, B}},
         {0, 1, 2, 3, 4, 5, 6}},
        {"open group I2 B0 B1 P5 B3 B4", {{2, I}, {0, B}, {1, B}, {5, P}, {3, B}, {4, B}}, {2, 3, 4, 5}},
        {"I0 B1 B2 P3: the Bs lack a past reference", {{0, I}, {1, B}, {2, B}, {3, P}}, {0, 3}},
        {"P and B before the first I", {{1, P}, {0, B}, {2, I}, {3, P}}, {2, 3}},
        {"I pictures only", {{0, I}, {1, I}, {2, I}, {3, I}}, {0, 1, 2, 3}},
        {"a single I picture", {{0, I}}, {0}},
    };
    for (const Case& c : cases) {
        DecoderUnderTest t(WrapVideo(VideoSequence(c.decodeOrder, {.rateCode = 3})));
        ASSERT_EQ(t.RunToEnd(), "") << c.name;
        EXPECT_EQ(t.downstream.Order(), c.displayed) << c.name;
        std::vector<int64_t> times;
        // At 25 pictures a second one picture lasts 10,000,000 / 25 = 400000 units of 100 ns. The
        // times count delivered pictures and not temporal references, so the open group whose
        // first shown picture is 2 still starts at 0.
        for (size_t n = 0; n < c.displayed.size(); ++n)
            times.push_back(static_cast<int64_t>(n) * 400000);
        EXPECT_EQ(t.downstream.Times(), times) << c.name;
        // Skipped pictures are not counted, so they leave no gap in the times.
        EXPECT_EQ(t.decoder->Store().DeliveredCount(), c.displayed.size()) << c.name;
    }
}

TEST(DecoderHeaders, TimesAtNtscRateAndAfterARateChange) {
    BitWriter w;
    // Code 4 is 29970 thousandths of a picture a second. Picture 1 falls at 10,000,000,000 / 29970
    // = 333667 and picture 2 at 667334, both rounded down from the full count, so rounding errors
    // do not add up.
    WriteSequenceHeader(&w, {.rateCode = 4});
    for (uint32_t n = 0; n < 4; ++n) {
        WritePicture(&w, n, I);
        WriteEmptySlice(&w);
    }
    // Code 6 is 50 pictures a second, or 200000 units for each picture.
    WriteSequenceHeader(&w, {.rateCode = 6});
    for (uint32_t n = 0; n < 2; ++n) {
        WritePicture(&w, n, I);
        WriteEmptySlice(&w);
    }
    w.StartCode(0xB7);
    DecoderUnderTest t(WrapVideo(w.Take()));
    ASSERT_EQ(t.RunToEnd(), "");
    // The fourth picture is delivered when the fifth ends, already at the
    // new rate, which goes on from the running count.
    EXPECT_EQ(t.downstream.Times(),
              (std::vector<int64_t>{0, 333667, 667334, 3 * 200000, 4 * 200000, 5 * 200000}));
}

TEST(DecoderHeaders, TimesDoNotOverflowAfterBillionsOfPictures) {
    // B1 has only one reference and is skipped, so I0, shown at the end of the stream, is the
    // single delivery.
    DecoderUnderTest t(WrapVideo(VideoSequence({{0, I}, {1, B}}, {.rateCode = 3})));
    ASSERT_TRUE(t.Step());
    // The count fits in 32 unsigned bits, but not in 31. Multiplied by 10,000,000,000 it gives 3 x
    // 10^19, more than 64 unsigned bits hold, so the time cannot be formed from that full product.
    // The result, 1.2 x 10^15, fits easily.
    t.decoder->StoreForTesting().SetDeliveredCountForTesting(3'000'000'000u);
    EXPECT_EQ(t.RunToEnd(), "");
    EXPECT_EQ(t.downstream.Times(), (std::vector<int64_t>{3'000'000'000ll * 400000}));
}

TEST(DecoderHeaders, BytesBeforeAStartCodeDoNotHideIt) {
    // After a sequence end code, junk runs straight into the next sequence
    // header, whose picture rate must take effect.
    for (const Bytes& junk :
         {Bytes{0x47}, Bytes{0x47, 0x00}, Bytes{0x00, 0x00, 0x47}, Bytes{0x12, 0x34, 0x56}}) {
        BitWriter w;
        WriteSequenceHeader(&w, {.rateCode = 3});
        WritePicture(&w, 0, I);
        WriteEmptySlice(&w);
        WritePicture(&w, 1, I);
        WriteEmptySlice(&w);
        // The junk lengths of 1 to 3 bytes shift the next start code against the words of the
        // data, and junk that ends in 00 makes its prefix one zero longer.
        w.StartCode(0xB7).Bytes(junk);
        WriteSequenceHeader(&w, {.rateCode = 6});
        WritePicture(&w, 2, I);
        WriteEmptySlice(&w);
        w.StartCode(0xB7);
        DecoderUnderTest t(WrapVideo(w.Take()));
        EXPECT_EQ(t.RunToEnd(), "");
        // Picture 1 is still held when the second header arrives, so it already gets the new rate:
        // 1 x 200000. Were the header missed, the times would be 400000 and 800000.
        EXPECT_EQ(t.downstream.Times(), (std::vector<int64_t>{0, 200000, 400000}))
            << junk.size() << " junk bytes";
    }
}

TEST(DecoderHeaders, PassesOverZeroBytesAfterASequenceEndCode) {
    // Counts from 0 to 9 put the next start code at every byte position of a 4-byte or 8-byte
    // word.
    for (int zeros = 0; zeros <= 9; ++zeros) {
        BitWriter w;
        WriteSequenceHeader(&w, {});
        WritePicture(&w, 0, I);
        WriteEmptySlice(&w);
        WritePicture(&w, 1, P);
        WriteEmptySlice(&w);
        w.StartCode(0xB7);
        for (int i = 0; i < zeros; ++i)
            w.Byte(0);
        WriteSequenceHeader(&w, {});
        WritePicture(&w, 0, I);
        WriteEmptySlice(&w);
        w.StartCode(0xB7);
        // The same zeros at the very end have no start code after them, and the stream must still
        // end cleanly.
        for (int i = 0; i < zeros; ++i)
            w.Byte(0);
        DecoderUnderTest t(WrapVideo(w.Take()));
        ASSERT_EQ(t.RunToEnd(), "") << zeros << " zero bytes";
        EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{0, 1, 0})) << zeros << " zero bytes";
    }
}

TEST(DecoderHeaders, StructureDamageNeverEndsAPictureTwice) {
    BitWriter w;
    WriteSequenceHeader(&w, {});
    WritePicture(&w, 0, I);
    WriteEmptySlice(&w);
    WriteGroup(&w);
    // A slice without a picture, and junk that is not a start code.
    WriteEmptySlice(&w, 2);
    w.Bytes({0x47, 0x00, 0x00, 0x00, 0x01});
    WritePicture(&w, 1, I);  // no slice at all
    WritePicture(&w, 2, P);
    WriteEmptySlice(&w);
    w.StartCode(0xB4);  // sequence error: the picture goes on
    WriteEmptySlice(&w, 2);
    // Ends picture 2, which had gone on through the sequence error code and a second slice.
    WriteGroup(&w);
    w.StartCode(0xB2).Bytes({1, 2, 3});
    w.StartCode(0xB2).Bytes({4, 5, 6});  // a second user data block
    WritePicture(&w, 3, B);
    WriteEmptySlice(&w);
    w.StartCode(0xB7);
    DecoderUnderTest t(WrapVideo(w.Take()));
    ASSERT_EQ(t.RunToEnd(), "");
    // Each picture comes out once. Picture 1 counts as a reference even without a slice, and B3
    // goes out before picture 2, which is held until the end.
    EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{0, 1, 3, 2}));
}

TEST(DecoderHeaders, PicturesOfAnotherSizeThanTheFirstArePassedOver) {
    BitWriter w;
    // Temporal references count up from first, so each sequence's pictures can be told apart in
    // the delivered order.
    auto pictures = [&w](uint32_t first, int count) {
        for (int i = 0; i < count; ++i) {
            WritePicture(&w, first + static_cast<uint32_t>(i), I);
            WriteEmptySlice(&w);
        }
    };
    WriteSequenceHeader(&w, {.width = 64, .height = 48});
    pictures(0, 2);
    WriteSequenceHeader(&w, {.width = 640, .height = 480});
    pictures(10, 2);
    // A group header does not make the pictures after it acceptable again; only a sequence header
    // of the first size does.
    WriteGroup(&w);
    pictures(12, 1);
    // An empty size is an error in the first sequence header. In a later one it is just another
    // size, and its pictures are passed over.
    WriteSequenceHeader(&w, {.width = 0, .height = 0});
    pictures(20, 2);
    // 50 x 40 rounds up to 4 x 3 macroblocks, the same as 64 x 48, and the comparison is made in
    // macroblocks.
    WriteSequenceHeader(&w, {.width = 50, .height = 40});  // rounds to the same macroblocks
    pictures(2, 2);
    w.StartCode(0xB7);
    DecoderUnderTest t(WrapVideo(w.Take()));
    ASSERT_EQ(t.RunToEnd(), "");
    // Picture 1 is held across the passed-over sequences and comes out when picture 2 is decoded.
    EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{0, 1, 2, 3}));
    for (const CDeliveredFrame& d : t.downstream.delivered) {
        EXPECT_EQ(d.width, 64u);
        EXPECT_EQ(d.height, 48u);
    }
    // The header shows the latest coded size, while the frames keep the first sequence's 64 x 48.
    EXPECT_EQ(t.decoder->Sequence().horizontalSize, 50u);
}

TEST(DecoderHeaders, TheEndOfTheDataEndsTheStreamWithoutASequenceEndCode) {
    // As ffmpeg writes them: the last picture, whole, ends with the data.
    for (int padding : {0, 1, 4, 9}) {
        // Twelve macroblocks fill a 64 x 48 picture, so the last one is whole when the data ends
        // and is not reported as cut. B1 lacks a past reference and is skipped; B3 lies between I2
        // and I4 in the data and goes out before I2.
        Bytes elementary = VideoSequence({{0, I}, {1, B}, {2, I}, {3, B}, {4, I}}, {}, false, 12);
        elementary.insert(elementary.end(), static_cast<size_t>(padding), 0x00);
        DecoderUnderTest t(WrapVideo(elementary));
        EXPECT_EQ(t.RunToEnd(), "") << padding << " zero bytes at the end";
        EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{0, 3, 2, 4}))
            << padding << " zero bytes at the end";
    }
}

TEST(DecoderHeaders, TheDataMayEndRightAfterAHeader) {
    // A picture header with nothing after it has no picture of its own to
    // show (its buffer holds an older one, as ffmpeg agrees); the reference
    // held back for display still comes out, and the picture is cut.
    for (const uint32_t type : {I, P}) {
        BitWriter w;
        WriteSequenceHeader(&w, {});
        WritePicture(&w, 0, I);
        WriteEmptySlice(&w);
        WritePicture(&w, 1, type);
        DecoderUnderTest t(WrapVideo(w.Take()));
        EXPECT_EQ(t.RunToEnd(), kStreamCutMessage) << "picture type " << type;
        EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{0})) << "picture type " << type;
    }
    // With only a sequence and a group header no picture has begun, so the same kind of early end
    // is clean.
    BitWriter w;
    WriteSequenceHeader(&w, {});
    WriteGroup(&w);
    DecoderUnderTest t(WrapVideo(w.Take()));
    EXPECT_EQ(t.RunToEnd(), "");
    EXPECT_TRUE(t.downstream.delivered.empty());
}

TEST(DecoderHeaders, AHeaderCutOffBetweenPicturesEndsTheStream) {
    // The sequence header's start code ends the picture before it; what the
    // cut header would have said concerns only pictures that never came.
    BitWriter w;
    WriteSequenceHeader(&w, {});
    WritePicture(&w, 0, I);
    WriteEmptySlice(&w);
    Bytes elementary = w.Take();
    // One byte of header fields follows the start code, too few for a size or a rate.
    elementary.insert(elementary.end(), {0x00, 0x00, 0x01, 0xB3, 0x04});
    DecoderUnderTest t(WrapVideo(elementary));
    EXPECT_EQ(t.RunToEnd(), "");
    EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{0}));
}

TEST(DecoderHeaders, PicturesOfOtherCodingTypesAreDeliveredAtOnce) {
    // D and reserved types never become references. (Without macroblocks a
    // D picture raises nothing.)
    DecoderUnderTest t(WrapVideo(VideoSequence({{0, I}, {1, 4}, {2, 0}, {3, 7}, {4, I}})));
    EXPECT_EQ(t.RunToEnd(), "");
    // Picture 0 stays held while 1, 2 and 3 pass it, and comes out only when I4, the next
    // reference, is decoded. If one of the three became a reference, 0 would come out earlier.
    EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{1, 2, 3, 0, 4}));
}

TEST(DecoderHeaders, DestroyingTheDecoderReturnsTheHeldFrame) {
    DecoderUnderTest t(WrapVideo(VideoSequence({{0, I}, {1, I}, {2, I}})));
    // The first delivery happens once picture 1 is decoded. Picture 0 has then been shown but is
    // still the past reference, so its frame stays in use. The assertion stops the loop if the
    // stream ends first.
    while (t.downstream.delivered.empty())
        ASSERT_TRUE(t.Step());
    // Adds up the use counts of the whole pool, so a frame held twice counts as two.
    auto held = [&t] {
        int n = 0;
        for (const CVideoFrame* f : t.downstream.pool.frames)
            n += f->useCount;
        return n;
    };
    // Both references, each in its frame.
    EXPECT_EQ(held(), 2);
    ASSERT_NE(t.decoder->Picture().futurePicture, nullptr);
    EXPECT_NE(t.decoder->Picture().futurePicture->frame, nullptr);
    // The pool belongs to the downstream side and outlives the decoder, so the counts can still be
    // read afterwards.
    t.decoder.reset();
    EXPECT_EQ(held(), 0);
}

}  // namespace
}  // namespace quon

namespace quon {
namespace {

// One step decodes a picture whatever its number of macroblocks, and finishes it on meeting the
// next start code without reading the header behind it.
TEST(DecoderSteps, AStepDecodesOnePictureAndLeavesTheNextHeader) {
    struct Case {
        const char* name;
        uint32_t width, height;
        int macroblocks;
        // The address of the last macroblock decoded, one entry for each step: 250 macroblocks
        // counted from 0 end at 249.
        std::vector<int32_t> addressAfterEachStep;
    } cases[] = {
        {"a slice of 250 macroblocks", 256, 256, 250, {249}},
        // 300 x 30 bits end on a byte boundary, right before the next picture.
        {"a picture of 300 macroblocks in one slice", 320, 240, 300, {299}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        WriteSequenceHeader(&w, {.width = c.width, .height = c.height});
        WritePicture(&w, 0, I);
        WriteEmptySlice(&w, 1);
        WriteFlatIntraMacroblocks(&w, c.macroblocks);
        WritePicture(&w, 1, I);
        WriteEmptySlice(&w, 1);
        w.StartCode(0xB7);
        DecoderUnderTest t(WrapVideo(w.Take()));
        CMpeg1VideoDecoder& d = *t.decoder;
        ASSERT_TRUE(t.Step());  // sequence header
        for (size_t n = 0; n < c.addressAfterEachStep.size(); ++n) {
            ASSERT_TRUE(t.Step());
            // The first picture is 16 macroblocks wide, so address 249 lies in the sixteenth row,
            // with six macroblocks of that row not coded.
            EXPECT_EQ(d.Macroblock().macroblockAddress, c.addressAfterEachStep[n]) << "step " << n;
            EXPECT_EQ(d.Picture().temporalReference, 0u) << "the next picture header waits for the next step";
            // The second picture's start code has been met but not yet counted.
            EXPECT_EQ(d.PicturesStarted(), 1u);
            EXPECT_EQ(d.Store().Future(), d.Picture().currentPicture) << "an I picture is a reference";
            // Rows count as done even where macroblocks are missing: 250 macroblocks fill 15 rows
            // and 10 places of the next, yet all 256 / 16 = 16 rows are done. Anything waiting for
            // a row of this reference would otherwise never go on.
            EXPECT_EQ(d.Picture().currentPicture->rows.Done(), static_cast<int32_t>(c.height / 16))
                << "every row done in the step that meets the start code";
        }
        EXPECT_EQ(t.RunToEnd(), "");
        EXPECT_EQ(t.downstream.Order(), (std::vector<uint32_t>{0, 1}));
    }
}

}  // namespace
}  // namespace quon
