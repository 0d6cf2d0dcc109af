// Streams cut short: wherever the data ends inside a picture, the stream ends
// with the cut error after the pictures decoded so far; where it ends after
// a whole picture or between pictures, it ends cleanly. The pictures shown
// are the same either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/decoder_under_test.h"
#include "support/mpeg_stream_writer.h"

namespace quon {
namespace {

using kelvra_test::BitWriter;
using kelvra_test::Bytes;
using kelvra_test::DecoderUnderTest;
using kelvra_test::WrapVideo;
using kelvra_test::WriteEmptySlice;
using kelvra_test::WriteFlatIntraMacroblocks;
using kelvra_test::WriteGroup;
using kelvra_test::WritePicture;
using kelvra_test::WriteSequenceHeader;

constexpr uint32_t I = 1, P = 2, B = 3;

// I0 P3 B1 B2, a repeated sequence header, I0 (64 x 48: 12 macroblocks a
// picture; P3 in two slices), without a sequence end code, and the byte
// offsets of its parts.
struct CutSource {
    Bytes bytes;
    size_t pStart = 0;          // P3's picture start code
    size_t pSlice = 0;          // its first slice start code
    size_t pSecondSlice = 0;    // its second
    size_t pEnd = 0;            // one past its last byte
    size_t bSlice = 0;          // B1's slice start code
    size_t repeatSequence = 0;  // the repeated sequence header
    size_t repeatGroup = 0;     // the group after it
    size_t lastSlice = 0;       // the last picture's slice start code
};

CutSource MakeCutSource() {
    CutSource s;
    BitWriter w;
    auto at = [&w] { return w.Data().size(); };
    WriteSequenceHeader(&w, {});
    WriteGroup(&w);
    WritePicture(&w, 0, I);
    WriteEmptySlice(&w, 1);
    WriteFlatIntraMacroblocks(&w, 12, I);
    w.AlignZero();
    s.pStart = at();
    WritePicture(&w, 3, P);
    w.AlignZero();
    s.pSlice = at();
    WriteEmptySlice(&w, 1);
    WriteFlatIntraMacroblocks(&w, 8, P);
    w.AlignZero();
    s.pSecondSlice = at();
    WriteEmptySlice(&w, 3);
    WriteFlatIntraMacroblocks(&w, 4, P);
    w.AlignZero();
    s.pEnd = at();
    WritePicture(&w, 1, B);
    w.AlignZero();
    s.bSlice = at();
    WriteEmptySlice(&w, 1);
    WriteFlatIntraMacroblocks(&w, 12, B);
    WritePicture(&w, 2, B);
    WriteEmptySlice(&w, 1);
    WriteFlatIntraMacroblocks(&w, 12, B);
    w.AlignZero();
    s.repeatSequence = at();
    WriteSequenceHeader(&w, {});
    w.AlignZero();
    s.repeatGroup = at();
    WriteGroup(&w);
    WritePicture(&w, 0, I);
    w.AlignZero();
    s.lastSlice = at();
    WriteEmptySlice(&w, 1);
    WriteFlatIntraMacroblocks(&w, 12, I);
    s.bytes = w.Take();
    return s;
}

struct CutCase {
    const char* where;
    size_t length;  // bytes kept
    const char* outcome;
    std::vector<uint32_t> shown;  // temporal references, in display order
};

std::vector<CutCase> CutCases(const CutSource& s) {
    const char* cut = kStreamCutMessage;
    return {
        {"inside a picture start code", s.pStart + 3, "", {0}},
        {"right after a picture start code", s.pStart + 4, cut, {0}},
        {"inside a picture header", s.pStart + 6, cut, {0}},
        {"inside a slice start code", s.pSlice + 3, cut, {0, 3}},
        {"inside a slice header", s.pSlice + 4, cut, {0, 3}},
        {"inside a slice", s.pSlice + 20, cut, {0, 3}},
        {"between two slices", s.pSecondSlice, cut, {0, 3}},
        {"inside the last macroblock", s.pEnd - 1, cut, {0, 3}},
        {"right after a whole picture", s.pEnd, "", {0, 3}},
        {"inside a B picture's slice", s.bSlice + 30, cut, {0, 1, 3}},
        {"inside a repeated sequence header", s.repeatSequence + 6, "", {0, 1, 2, 3}},
        {"inside a group header", s.repeatGroup + 5, "", {0, 1, 2, 3}},
        {"inside the last picture", s.lastSlice + 30, cut, {0, 1, 2, 3, 0}},
        {"nowhere: the whole stream", s.bytes.size(), "", {0, 1, 2, 3, 0}},
    };
}

std::string Describe(const std::string& outcome) {
    return outcome.empty() ? "a clean end" : outcome;
}

TEST(DecoderCuts, AStreamEndingInsideAPictureIsReportedAsCut) {
    const CutSource source = MakeCutSource();
    for (const CutCase& c : CutCases(source)) {
        const Bytes elementary(source.bytes.begin(), source.bytes.begin() + static_cast<long>(c.length));
        // Bare, and in a system stream whose video data ends there.
        for (const bool system : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cut " << c.where << " (" << c.length << " bytes), "
                                            << (system ? "system stream" : "bare"));
            DecoderUnderTest t(system ? WrapVideo(elementary) : elementary);
            ASSERT_NE(t.decoder, nullptr);
            EXPECT_EQ(Describe(t.RunToEnd()), Describe(c.outcome));
            EXPECT_EQ(t.downstream.Order(), c.shown);
        }
    }
}

TEST(DecoderCuts, ASystemStreamCutInItsOwnLayerEndsTheVideoWhereItsLastPacketDoes) {
    // Packets of 40 bytes: the second begins inside the first I picture.
    const CutSource source = MakeCutSource();
    const Bytes whole = WrapVideo(source.bytes, 40);
    const Bytes pack = kelvra_test::PackHeader();
    size_t secondPack = 0;
    for (size_t i = 1; i + pack.size() <= whole.size() && secondPack == 0; ++i)
        if (Bytes(whole.begin() + static_cast<long>(i), whole.begin() + static_cast<long>(i + 4)) ==
            Bytes(pack.begin(), pack.begin() + 4))
            secondPack = i;
    ASSERT_NE(secondPack, 0u);
    const size_t secondPacket = secondPack + pack.size();
    const struct {
        const char* where;
        size_t length;
        const char* outcome;
        std::vector<uint32_t> shown;
    } cases[] = {
        {"inside a pack header", secondPack + 5, kStreamCutMessage, {0}},
        {"inside a packet header", secondPacket + 5, kStreamCutMessage, {0}},
        {"inside the end code", whole.size() - 2, "", {0, 1, 2, 3, 0}},
        {"right before the end code", whole.size() - 4, "", {0, 1, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cut " << c.where << " (" << c.length << " bytes)");
        DecoderUnderTest t(Bytes(whole.begin(), whole.begin() + static_cast<long>(c.length)));
        ASSERT_NE(t.decoder, nullptr);
        EXPECT_EQ(Describe(t.RunToEnd()), Describe(c.outcome));
        EXPECT_EQ(t.downstream.Order(), c.shown);
    }
}

}  // namespace
}  // namespace quon
