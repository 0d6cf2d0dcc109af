// kelvra's decoder against Debian's ffmpeg decoding the same fixtures, frame by frame.
// The designs differ on purpose (inverse DCT rounding; two-sample diagonal half-pel
// interpolation in P and B pictures; full-pel bidirectional prediction in B pictures),
// so the pictures are compared by PSNR, with a floor per picture type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/decoder_under_test.h"
#include "support/fixtures.h"

namespace {

using namespace kelvra_test;

// Picture types in display order, as ffprobe reports them.
std::vector<char> FfprobePictureTypes(const std::string& path) {
    const CommandResult r = RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 '" + path + "'");
    std::vector<char> types;
    for (char c : r.output)
        if (c == 'I' || c == 'P' || c == 'B')
            types.push_back(c);
    return types;
}

// The largest forward or backward f_code of the picture headers in the file.
int LargestFCode(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    int largest = 0;
    for (size_t i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0)
            continue;
        // temporal_reference (10), picture_coding_type (3), vbv_delay (16), then
        // full_pel_forward_vector (1), forward_f_code (3), and the same backward.
        uint64_t bits = 0;
        for (int k = 0; k < 5; ++k)
            bits = (bits << 8) | bytes[i + 4 + k];
        const int type = static_cast<int>((bits >> (40 - 13)) & 7);
        if (type == 2 || type == 3)
            largest = std::max(largest, static_cast<int>((bits >> (40 - 33)) & 7));
        if (type == 3)
            largest = std::max(largest, static_cast<int>((bits >> (40 - 37)) & 7));
    }
    return largest;
}

// Whether the first sequence header loads an intra and a non-intra matrix.
bool LoadsBothMatrices(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    for (size_t i = 0; i + 4 + 140 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0xB3)
            continue;
        auto bit = [&](size_t k) { return (bytes[i + 4 + k / 8] >> (7 - k % 8)) & 1; };
        // Sizes, aspect, rate, bit rate, marker, VBV size, constrained: 62 bits.
        if (!bit(62))
            return false;
        return bit(63 + 64 * 8) != 0;
    }
    return false;
}

struct Floors {
    double i;  // minimum PSNR in dB of any I, P and B picture
    double p;
    double b;
};

struct ReferenceCase {
    const char* name;
    const char* ffmpegArgs;  // ffmpeg's arguments before the output file, or null
    const char* recipe;      // otherwise a shell recipe writing $OUT
    int minFCode;            // the fixture must use an f_code at least this large
    bool matrices = false;   // the fixture must carry its own quantiser matrices
    const char* extension = ".mpg";
};

// Floors from what the designs allow, per picture type. Intra pictures differ from
// the reference only through the inverse DCT's rounding: measured 64.9-69.2 dB. P
// pictures add two-sample diagonal half-pel interpolation, whose difference builds
// up along a group of pictures: 41.9-66 dB. B pictures add full-pel bidirectional
// prediction, whose lost half-pel offsets cost most in fast motion: 38.6-52 dB.
constexpr Floors kFloors{60, 38, 35};

class ReferenceCheck : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceCheck, EveryFrameIsCloseToFfmpegs) {
    const ReferenceCase& c = GetParam();
    const std::string name = std::string("reference_") + c.name + c.extension;
    const std::string path = c.ffmpegArgs ? FfmpegFixture(name, c.ffmpegArgs) : MakeFixture(name, c.recipe);
    if (c.minFCode > 1) {
        ASSERT_GE(LargestFCode(path), c.minFCode) << "the fixture does not exercise large vectors";
    }

    if (c.matrices) {
        ASSERT_TRUE(LoadsBothMatrices(path)) << "the fixture does not carry quantiser matrices";
    }

    const DecodeResult ours = DecodeFileWithKelvra(path, quon::DecodeMode::kFast);
    ASSERT_TRUE(ours.opened);
    EXPECT_EQ(ours.error, "");
    const auto reference = FfmpegDecodeYuv(path, static_cast<int>(ours.width), static_cast<int>(ours.height));
    const std::vector<char> types = FfprobePictureTypes(path);
    // Every picture ffmpeg shows must come out; the ones both have are compared even
    // when the counts differ, so that the figures show where a difference lies.
    EXPECT_EQ(ours.pictures.size(), reference.size());
    ASSERT_EQ(types.size(), reference.size());
    ASSERT_FALSE(reference.empty());
    const size_t compared = std::min(ours.pictures.size(), reference.size());

    struct Figures {
        int count = 0;
        double sum = 0;
        double min = std::numeric_limits<double>::infinity();
    };
    std::map<char, Figures> byType;
    for (size_t k = 0; k < compared; ++k) {
        ASSERT_EQ(ours.pictures[k].yuv.size(), reference[k].size()) << "frame " << k;
        const double psnr = Psnr(ours.pictures[k].yuv.data(), reference[k].data(), reference[k].size());
        Figures& f = byType[types[k]];
        ++f.count;
        f.sum += std::min(psnr, 99.0);
        f.min = std::min(f.min, psnr);
        const double floor = types[k] == 'I' ? kFloors.i : types[k] == 'P' ? kFloors.p : kFloors.b;
        EXPECT_GE(psnr, floor) << c.name << " frame " << k << " (" << types[k] << ")";
    }
    std::ostringstream line;
    line << "reference " << c.name << " " << ours.width << "x" << ours.height << ":";
    for (const auto& [type, f] : byType) {
        char text[96];
        std::snprintf(text, sizeof text, " %c n=%d mean %.2f min %.2f dB;", type, f.count, f.sum / f.count,
                      f.min);
        line << text;
    }
    std::printf("%s\n", line.str().c_str());
    RecordProperty("psnr", line.str());
}

// Moving colour test pattern, 25 pictures a second, as an MPEG-1 system stream.
#define SOURCE(size, seconds) "-f lavfi -i testsrc2=size=" size ":rate=25 -t " seconds " "
#define MPEG1 "-c:v mpeg1video -f mpeg "
#define MPEG1_ELEMENTARY "-c:v mpeg1video -f mpeg1video "

// Quantiser matrices other than the defaults, in the order ffmpeg takes them.
#define INTRA_MATRIX                                                                                        \
    "8,11,14,17,20,23,26,29,13,16,19,22,25,28,31,34,18,21,24,27,30,33,36,39,23,26,29,32,35,38,41,44,28,31," \
    "34,37,40,43,46,49,33,36,39,42,45,48,51,54,38,41,44,47,50,53,56,59,43,46,49,52,55,58,61,64"
#define INTER_MATRIX                                                                                         \
    "12,16,20,24,28,32,36,40,14,18,22,26,30,34,38,42,16,20,24,28,32,36,40,44,18,22,26,30,34,38,42,46,20,24," \
    "28,32,36,40,44,48,22,26,30,34,38,42,46,50,24,28,32,36,40,44,48,52,26,30,34,38,42,46,50,54"

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReferenceCheck,
    testing::Values(
        ReferenceCase{"intra", SOURCE("352x288", "1") MPEG1 "-g 1 -q:v 4", nullptr, 0},
        ReferenceCase{"p_only", SOURCE("352x288", "1.2") MPEG1 "-g 15 -bf 0 -q:v 4", nullptr, 0},
        ReferenceCase{"ipb", SOURCE("352x288", "1.2") MPEG1 "-g 15 -bf 2 -q:v 4", nullptr, 0},
        // The same video as a bare elementary stream.
        ReferenceCase{"ipb_elementary", SOURCE("352x288", "1.2") MPEG1_ELEMENTARY "-g 15 -bf 2 -q:v 4",
                      nullptr, 0, false, ".m1v"},
        ReferenceCase{"odd_size", SOURCE("360x200", "1") MPEG1 "-g 12 -bf 2 -q:v 4", nullptr, 0},
        ReferenceCase{"matrices",
                      SOURCE("352x288", "1") MPEG1 "-g 12 -bf 2 -q:v 4 -intra_matrix " INTRA_MATRIX
                                                   " -inter_matrix " INTER_MATRIX,
                      nullptr, 0, true},
        ReferenceCase{"qscale1", SOURCE("352x288", "0.6") MPEG1 "-g 12 -bf 2 -qscale:v 1", nullptr, 0},
        ReferenceCase{"qscale31", SOURCE("352x288", "1") MPEG1 "-g 12 -bf 2 -qscale:v 31", nullptr, 0},
        ReferenceCase{"fast_motion",
                      "-f lavfi -i testsrc2=size=704x576:rate=25 -t 1.2 "
                      "-vf \"crop=352:288:x='mod(n*20,352)':y='mod(n*12,288)'\" " MPEG1
                      "-g 12 -bf 2 -q:v 4 -me_range 64",
                      nullptr, 2},
        // Rate control and masking change the quantiser from macroblock to macroblock.
        ReferenceCase{"rate_control",
                      SOURCE("352x288", "1.2") MPEG1
                      "-g 12 -bf 2 -b:v 300k -lumi_mask 0.3 -dark_mask 0.3 -scplx_mask 0.3",
                      nullptr, 0},
        // Another encoder: mjpegtools' mpeg2enc and mplex.
        ReferenceCase{
            "mjpegtools", nullptr,
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=352x288:rate=25 -t 1.2 "
            "-f yuv4mpegpipe -pix_fmt yuv420p - | mpeg2enc -f 1 -q 6 -o \"$OUT.m1v\" >/dev/null 2>&1 && "
            "mplex -f 1 -o \"$OUT\" \"$OUT.m1v\" >/dev/null 2>&1; status=$?; rm -f \"$OUT.m1v\"; exit "
            "$status",
            0}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// The same video bytes, bare and in a system stream, give the same pictures.
TEST(ElementaryStream, DecodesAsTheSameVideoInASystemStream) {
    const std::string bare =
        FfmpegFixture("elementary_same.m1v", SOURCE("352x288", "1.2") MPEG1_ELEMENTARY "-g 12 -bf 2 -q:v 4");
    const std::string muxed =
        MakeFixture("elementary_same_muxed.mpg", "ffmpeg -nostdin -loglevel error -y -i " + ShellQuote(bare) +
                                                     " -c copy -f mpeg \"$OUT\"");
    const DecodeResult fromBare = DecodeFileWithKelvra(bare, quon::DecodeMode::kStandard);
    const DecodeResult fromMuxed = DecodeFileWithKelvra(muxed, quon::DecodeMode::kStandard);
    ASSERT_TRUE(fromBare.opened);
    ASSERT_TRUE(fromMuxed.opened);
    EXPECT_EQ(fromBare.error, "");
    EXPECT_EQ(fromMuxed.error, "");
    EXPECT_EQ(fromBare.pictures.size(), static_cast<size_t>(FfprobeFrameCount(bare)));
    ASSERT_EQ(fromBare.pictures.size(), fromMuxed.pictures.size());
    for (size_t k = 0; k < fromBare.pictures.size(); ++k) {
        EXPECT_EQ(fromBare.pictures[k].yuv, fromMuxed.pictures[k].yuv) << "picture " << k;
        EXPECT_EQ(fromBare.pictures[k].time, fromMuxed.pictures[k].time) << "picture " << k;
    }
}

// The stream in pieces, each from one start code up to the next.
struct CUnit {
    int code;  // the start code's last byte
    std::vector<uint8_t> bytes;
};

std::vector<CUnit> SplitAtStartCodes(const std::vector<uint8_t>& bytes) {
    auto startCode = [&bytes](size_t i) {
        return i + 3 < bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1
                   ? int{bytes[i + 3]}
                   : -1;
    };
    std::vector<CUnit> units;
    for (size_t i = 0; i < bytes.size();) {
        size_t next = i + 1;
        while (next < bytes.size() && startCode(next) < 0)
            ++next;
        units.push_back({startCode(i), std::vector<uint8_t>(bytes.begin() + i, bytes.begin() + next)});
        i = next;
    }
    return units;
}

bool IsSlice(const CUnit& unit) {
    return unit.code >= 0x01 && unit.code <= 0xAF;
}

bool IsBPicture(const CUnit& unit) {
    // picture_coding_type: the 3 bits after the 10 of temporal_reference.
    return unit.code == 0 && unit.bytes.size() > 5 && ((unit.bytes[5] >> 3) & 7) == 3;
}

std::vector<uint8_t> Join(const std::vector<CUnit>& units) {
    std::vector<uint8_t> bytes;
    for (const CUnit& unit : units)
        bytes.insert(bytes.end(), unit.bytes.begin(), unit.bytes.end());
    return bytes;
}

std::string NineSliceIpbStream() {
    return FfmpegFixture("slices_in_order.m1v",
                         SOURCE("176x144", "1") MPEG1_ELEMENTARY "-g 6 -bf 2 -q:v 4 -slices 9 -threads 1");
}

// Slices may come in any order: a picture whose slices arrive bottom first
// is the same picture. Rows already in the frame when a later slice goes
// back above them must not be left as they were.
TEST(ElementaryStream, SlicesInReverseOrderGiveTheSamePictures) {
    const std::string inOrder = NineSliceIpbStream();
    const std::vector<uint8_t> bytes = ReadFileBytes(inOrder);
    // Each run of slices reversed, the rest kept in place.
    std::vector<CUnit> reversed, run;
    int runs = 0;
    auto flush = [&]() {
        runs += run.size() > 1;
        reversed.insert(reversed.end(), run.rbegin(), run.rend());
        run.clear();
    };
    for (const CUnit& unit : SplitAtStartCodes(bytes)) {
        if (IsSlice(unit)) {
            run.push_back(unit);
            continue;
        }
        flush();
        reversed.push_back(unit);
    }
    flush();
    const std::vector<uint8_t> joined = Join(reversed);
    ASSERT_EQ(joined.size(), bytes.size());
    ASSERT_GT(runs, 20) << "ffmpeg wrote one slice a picture";
    const std::string outOfOrder = FixtureDir() + "/slices_reversed.m1v";
    WriteFileBytes(outOfOrder, joined);

    const DecodeResult a = DecodeFileWithKelvra(inOrder, quon::DecodeMode::kStandard);
    const DecodeResult b = DecodeFileWithKelvra(outOfOrder, quon::DecodeMode::kStandard);
    ASSERT_TRUE(a.opened);
    ASSERT_TRUE(b.opened);
    EXPECT_EQ(b.error, "");
    ASSERT_EQ(a.pictures.size(), b.pictures.size());
    ASSERT_EQ(a.pictures.size(), static_cast<size_t>(FfprobeFrameCount(inOrder)));
    for (size_t k = 0; k < a.pictures.size(); ++k)
        EXPECT_TRUE(a.pictures[k].yuv == b.pictures[k].yuv) << "picture " << k;
}

// Pictures are decoded straight into their frames. What a damaged one
// leaves undecoded (cut off by the end of the data, or its last slices lost)
// must come from the decoder's own pictures, never from what its frame held
// before: frames painted white or black whenever they are free
// give the same pictures.
TEST(ElementaryStream, DamagedPicturesShowNothingOfWhatTheirFramesHeld) {
    const std::vector<CUnit> units = SplitAtStartCodes(ReadFileBytes(NineSliceIpbStream()));
    // The third B picture: from its header to the last of its slices.
    size_t picture = 0;
    for (int seen = 0; picture < units.size() && seen < 3; ++picture)
        seen += IsBPicture(units[picture]);
    ASSERT_LT(picture, units.size());
    --picture;
    size_t end = picture + 1;
    while (end < units.size() && IsSlice(units[end]))
        ++end;
    ASSERT_GT(end - picture, 5u);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
    const std::vector<uint8_t> head = Join({units.begin(), units.begin() + static_cast<ptrdiff_t>(picture)});
    const std::vector<uint8_t> body =
        Join({units.begin() + static_cast<ptrdiff_t>(picture), units.begin() + static_cast<ptrdiff_t>(end)});
    for (int k = 1; k < 8; ++k) {
        std::vector<uint8_t> cut = head;
        cut.insert(cut.end(), body.begin(), body.begin() + static_cast<ptrdiff_t>(body.size() * k / 8));
        damaged.emplace_back("cut at " + std::to_string(k) + "/8 of a B picture", cut);
    }
    // Slices lost from every picture, by their place among its nine: the
    // last three (the picture ends early), or the fourth (a gap between slices).
    const std::pair<const char*, std::vector<int>> losses[] = {
        {"the last three slices of every picture lost", {6, 7, 8}},
        {"the fourth slice of every picture lost", {3}}};
    for (const auto& [name, places] : losses) {
        std::vector<CUnit> kept;
        int place = 0;
        for (const CUnit& unit : units) {
            place = IsSlice(unit) ? place + 1 : 0;
            if (!IsSlice(unit) || std::find(places.begin(), places.end(), place - 1) == places.end())
                kept.push_back(unit);
        }
        damaged.emplace_back(name, Join(kept));
    }

    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        const std::string path = FixtureDir() + "/damaged_slices.m1v";
        WriteFileBytes(path, bytes);
        auto paint = [](uint8_t value) {
            return [value](quon::CVideoFrame* delivered, quon::CFramePool* pool) {
                // Every frame free now, and this one unless the decoder still
                // holds it as a reference.
                for (quon::CVideoFrame* frame : pool->frames) {
                    if (frame->useCount == 0 || (frame == delivered && frame->useCount == 1)) {
                        ASSERT_NE(frame->buffer, nullptr);
                        std::memset(frame->buffer, value, size_t{frame->width} * frame->height * 3 / 2);
                    }
                }
            };
        };
        // Both modes: their predictions are apart.
        for (const quon::DecodeMode mode : {quon::DecodeMode::kStandard, quon::DecodeMode::kFast}) {
            SCOPED_TRACE((mode == quon::DecodeMode::kFast ? "fast" : "standard"));
            const DecodeResult white = DecodeFileWithKelvra(path, mode, paint(0xFF));
            const DecodeResult black = DecodeFileWithKelvra(path, mode, paint(0x00));
            ASSERT_TRUE(white.opened);
            ASSERT_EQ(white.pictures.size(), black.pictures.size());
            ASSERT_GT(white.pictures.size(), 3u);
            for (size_t k = 0; k < white.pictures.size(); ++k)
                EXPECT_TRUE(white.pictures[k].yuv == black.pictures[k].yuv) << "picture " << k;
        }
    }
}

}  // namespace
