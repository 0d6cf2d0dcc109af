// Where the standard and the peer decoders disagree, kelvra follows the
// standard. Each fixture is a few macroblocks written bit by bit, so that
// the pictures ISO/IEC 11172-2 defines can be worked out by hand here; the
// test holds kelvra (both modes) to them and shows that a peer gives others,
// so that a peer's picture is never taken for the truth in these cases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/bench/bench_program.h"
#include "support/fixtures.h"
#include "support/mpeg_stream_writer.h"

namespace {

using kelvra_test::BitWriter;
using kelvra_test::Bytes;
using kelvra_test::ShellQuote;

// Appends a code word written as the standard prints it ("0000 0011 001").
void Code(BitWriter& w, const std::string& bits) {
    for (char c : bits)
        if (c == '0' || c == '1')
            w.Bits(static_cast<uint32_t>(c - '0'), 1);
}

std::string Repeat(const std::string& bits, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += bits;
    return out;
}

// A picture header with the full_pel flags, which the kit's writer leaves 0.
void PictureHeader(BitWriter& w, uint32_t temporalReference, uint32_t type, bool fullPelForward = false,
                   bool fullPelBackward = false) {
    w.StartCode(0x00).Bits(temporalReference, 10).Bits(type, 3).Bits(0xFFFF, 16);
    if (type == 2 || type == 3)
        w.Bits(fullPelForward, 1).Bits(1, 3);  // forward_f_code 1
    if (type == 3)
        w.Bits(fullPelBackward, 1).Bits(1, 3);
    w.Bits(0, 1);
}

void SliceHeader(BitWriter& w, uint32_t quantiserScale) {
    w.StartCode(0x01).Bits(quantiserScale, 5).Bits(0, 1);
}

// An intra macroblock of DC alone, 128 everywhere (DC sizes 0).
const char* kFlatIntraMacroblock = "1 1  100 10  100 10  100 10  100 10  00 10  00 10";

Bytes Stream(const kelvra_test::SequenceHeaderFields& sequence,
             const std::function<void(BitWriter&)>& pictures) {
    BitWriter w;
    kelvra_test::WriteSequenceHeader(&w, sequence);
    kelvra_test::WriteGroup(&w);
    pictures(w);
    w.StartCode(0xB7);
    return w.Take();
}

// One I picture of one macroblock: intra matrix 1 but for its DC entry,
// quantiser_scale 7, each luminance block a DC of 128 and 63 coefficients of
// level -1 (blocks 0 and 1) or +1 (blocks 2 and 3). Each dequantises to
// 2 * 1 * 7 * 1 / 16 = 0, and Sign(0) = 0 leaves it 0 (2.4.4.1): the picture
// is 128 everywhere.
Bytes IntraZeroStream() {
    uint8_t matrix[64];
    std::fill(std::begin(matrix), std::end(matrix), 1);
    matrix[0] = 8;
    return Stream({.width = 16, .height = 16, .intraMatrix = matrix}, [](BitWriter& w) {
        PictureHeader(w, 0, 1);
        SliceHeader(w, 7);
        Code(w, "1 1");
        for (const char* coefficient : {"11 1", "11 1", "11 0", "11 0"})
            Code(w, "100" + Repeat(coefficient, 63) + "10");
        Code(w, "00 10  00 10");
    });
}

// An I picture of 128, then a P picture whose one macroblock codes, without
// motion, the four luminance blocks with all 64 coefficients of level -1
// (blocks 0 and 1) or +1 (2 and 3), non-intra matrix 5, quantiser_scale 1:
// (2 * 1 + 1) * 1 * 5 / 16 = 0, kept 0 (2.4.4.2). Both pictures are 128.
Bytes NonIntraZeroStream() {
    uint8_t matrix[64];
    std::fill(std::begin(matrix), std::end(matrix), 5);
    return Stream({.width = 16, .height = 16, .nonIntraMatrix = matrix}, [](BitWriter& w) {
        PictureHeader(w, 0, 1);
        SliceHeader(w, 8);
        Code(w, kFlatIntraMacroblock);
        PictureHeader(w, 1, 2);
        SliceHeader(w, 1);
        Code(w, "1 01 111");  // no motion, coded; pattern: the four luminance blocks
        for (const char* sign : {"1", "1", "0", "0"})
            Code(w, std::string("1") + sign + Repeat(std::string("11") + sign, 63) + "10");
    });
}

// Luminance of the I picture of SkippedFullPelStream: 64 x 16, each 8 x 8
// block a DC, 4 above the last in coding order, from 132.
uint8_t BlockPattern(int x, int y) {
    return static_cast<uint8_t>(128 + 4 * (4 * (x / 16) + (x % 16) / 8 + 2 * (y / 8) + 1));
}

// I, P, B in coding order (display I, B, P), 64 x 16, every vector full-pel.
// The P picture copies the I picture. The B picture's first macroblock
// predicts forward by a vector of 1 (full-pel: one sample), the next two are
// skipped and repeat it, the last one returns to 0. Skipped macroblocks take
// the vector as it was decoded, in full samples, and double it into half
// samples as a coded one is (2.4.4.2, 2.4.4.3): the B picture is the I picture
// moved one sample left over x < 48.
Bytes SkippedFullPelStream() {
    return Stream({.width = 64, .height = 16}, [](BitWriter& w) {
        PictureHeader(w, 0, 1);
        SliceHeader(w, 8);
        for (int m = 0; m < 4; ++m)
            Code(w, "1 1" + Repeat(" 101 100 10", 4) + " 00 10  00 10");  // DC differentials +4
        PictureHeader(w, 2, 2, true);
        SliceHeader(w, 8);
        Code(w, "1 001 1 1");    // motion, not coded, vector 0
        Code(w, "010 001 1 1");  // macroblocks 1 and 2 skipped; the last as the first
        PictureHeader(w, 1, 3, true, false);
        SliceHeader(w, 8);
        Code(w, "1 0010 010 1");    // forward, not coded: horizontal code +1, vertical 0
        Code(w, "010 0010 011 1");  // 1 and 2 skipped; the last one: -1, back to 0
    });
}

struct Picture {
    std::vector<uint8_t> y, cb, cr;
};

std::vector<Picture> SplitYuv(const std::string& bytes, size_t offset, int width, int height,
                              const std::string& frameMarker) {
    const size_t luma = size_t(width) * height, chroma = luma / 4;
    std::vector<Picture> pictures;
    size_t at = offset;
    while (true) {
        if (!frameMarker.empty()) {
            at = bytes.find(frameMarker, at);
            if (at == std::string::npos)
                break;
            at = bytes.find('\n', at) + 1;
        }
        if (at + luma + 2 * chroma > bytes.size())
            break;
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        pictures.push_back(
            {{p, p + luma}, {p + luma, p + luma + chroma}, {p + luma + chroma, p + luma + 2 * chroma}});
        at += luma + 2 * chroma;
    }
    return pictures;
}

// kelvra-bench's pictures (its default mode, or `args`), through --y4m.
std::vector<Picture> Kelvra(const std::string& path, const std::string& args, int width, int height) {
    const BenchRun run = Bench(args + " --source=mpeg1 --y4m=- " + ShellQuote(path));
    EXPECT_EQ(run.status, 0) << run.err;
    return SplitYuv(run.out, 0, width, height, "FRAME");
}

std::vector<Picture> Ffmpeg(const std::string& path, int width, int height) {
    std::vector<Picture> pictures;
    for (const std::vector<uint8_t>& frame : kelvra_test::FfmpegDecodeYuv(path, width, height))
        pictures.push_back(SplitYuv(std::string(frame.begin(), frame.end()), 0, width, height, "")[0]);
    return pictures;
}

// libmpeg2's pictures: mpeg2dec writes PGM files of the luminance rows with
// the two chrominance planes side by side below.
std::vector<Picture> Libmpeg2(const std::string& path, int width, int height) {
    const std::string dir = kelvra_test::FixtureDir() + "/peers-" + std::to_string(::getpid());
    kelvra_test::RunCommand("rm -rf " + ShellQuote(dir) + " && mkdir -p " + ShellQuote(dir) + " && cd " +
                            ShellQuote(dir) + " && mpeg2dec -o pgm " + ShellQuote(path) + " >/dev/null 2>&1");
    std::vector<Picture> pictures;
    const std::string header =
        "P5\n" + std::to_string(width) + " " + std::to_string(height * 3 / 2) + "\n255\n";
    for (int k = 0;; ++k) {
        const std::string file = dir + "/" + std::to_string(k) + ".pgm";
        if (::access(file.c_str(), R_OK) != 0)
            break;
        const std::vector<uint8_t> bytes = kelvra_test::ReadFileBytes(file);
        const std::string text(bytes.begin(), bytes.end());
        if (text.compare(0, header.size(), header) != 0 ||
            text.size() != header.size() + size_t(width) * height * 3 / 2)
            break;
        Picture p;
        const auto* at = reinterpret_cast<const uint8_t*>(text.data() + header.size());
        p.y.assign(at, at + width * height);
        for (int row = 0; row < height / 2; ++row) {
            const uint8_t* line = at + width * height + row * width;
            p.cb.insert(p.cb.end(), line, line + width / 2);
            p.cr.insert(p.cr.end(), line + width / 2, line + width);
        }
        pictures.push_back(p);
    }
    kelvra_test::RunCommand("rm -rf " + ShellQuote(dir));
    return pictures;
}

struct PeerCase {
    const char* name;
    Bytes (*stream)();
    int width, height;
    // The luminance the standard gives, picture by picture in display order.
    std::vector<std::function<uint8_t(int, int)>> luma;
    bool libmpeg2Agrees;  // else it differs, as ffmpeg does
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> Plane(const std::function<uint8_t(int, int)>& sample, int width, int height) {
    std::vector<uint8_t> plane;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.push_back(sample(x, y));
    return plane;
}

class StandardOverPeers : public testing::TestWithParam<PeerCase> {};

TEST_P(StandardOverPeers, KelvraGivesTheStandardsPicturesAndAPeerDoesNot) {
    const PeerCase& c = GetParam();
    // Apart from the other fixtures, which must give ffmpeg's pictures.
    const std::string dir = kelvra_test::FixtureDir() + "/standard-over-peers";
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + c.name + "-" + std::to_string(::getpid()) + ".m1v";
    kelvra_test::WriteFileBytes(path, c.stream());
    const std::vector<uint8_t> flatChroma(size_t(c.width) * c.height / 4, 128);

    for (const char* mode : {"", "--fast"}) {
        SCOPED_TRACE(*mode ? mode : "the default (standard) mode");
        const std::vector<Picture> ours = Kelvra(path, mode, c.width, c.height);
        ASSERT_EQ(ours.size(), c.luma.size()) << path;
        for (size_t k = 0; k < ours.size(); ++k) {
            EXPECT_EQ(ours[k].y, Plane(c.luma[k], c.width, c.height)) << "picture " << k;
            EXPECT_EQ(ours[k].cb, flatChroma) << "picture " << k;
            EXPECT_EQ(ours[k].cr, flatChroma) << "picture " << k;
        }
    }

    // ffmpeg decodes every picture, and one of them otherwise.
    const std::vector<Picture> ffmpeg = Ffmpeg(path, c.width, c.height);
    ASSERT_EQ(ffmpeg.size(), c.luma.size());
    int ffmpegDiffers = 0;
    for (size_t k = 0; k < ffmpeg.size(); ++k)
        ffmpegDiffers += ffmpeg[k].y != Plane(c.luma[k], c.width, c.height);
    EXPECT_GT(ffmpegDiffers, 0) << "ffmpeg now gives the standard's pictures";

    ASSERT_EQ(kelvra_test::RunCommand("command -v mpeg2dec >/dev/null").exitCode, 0)
        << "mpeg2dec is not installed (scripts/install-deps.sh installs it)";
    {
        // libmpeg2 may hold back the last picture of so short a stream.
        const std::vector<Picture> libmpeg2 = Libmpeg2(path, c.width, c.height);
        ASSERT_FALSE(libmpeg2.empty());
        ASSERT_LE(libmpeg2.size(), c.luma.size());
        int differs = 0;
        for (size_t k = 0; k < libmpeg2.size(); ++k)
            differs += libmpeg2[k].y != Plane(c.luma[k], c.width, c.height);
        if (c.libmpeg2Agrees)
            EXPECT_EQ(differs, 0) << "libmpeg2 no longer gives the standard's pictures";
        else
            EXPECT_GT(differs, 0) << "libmpeg2 now gives the standard's pictures";
    }

    // kelvra-bench --compare=ffmpeg reports the difference.
    const BenchRun compare = Bench("--compare=ffmpeg --source=mpeg1 " + ShellQuote(path));
    EXPECT_EQ(compare.status, 0) << compare.err;
    EXPECT_NE(compare.out.find("compare: with=ffmpeg frames=" + std::to_string(c.luma.size())),
              std::string::npos)
        << compare.out;
    EXPECT_EQ(compare.out.find("first_below=none"), std::string::npos) << compare.out;
    ::unlink(path.c_str());
}

uint8_t Flat(int, int) {
    return 128;
}

// The B picture: the I picture one sample further right, but where the last
// macroblock's vector is 0 again.
uint8_t MovedLeft(int x, int y) {
    return x < 48 ? BlockPattern(x + 1, y) : BlockPattern(x, y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardOverPeers,
    testing::Values(
        PeerCase{"intra_zero", IntraZeroStream, 16, 16, {Flat}, false},
        PeerCase{"non_intra_zero", NonIntraZeroStream, 16, 16, {Flat, Flat}, false},
        PeerCase{
            "skipped_full_pel", SkippedFullPelStream, 64, 16, {BlockPattern, MovedLeft, BlockPattern}, true}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

}  // namespace
