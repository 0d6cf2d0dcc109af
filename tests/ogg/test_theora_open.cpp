// Opening: which files the Theora source accepts, which it refuses quietly
// (leaving the pool for the next source), and which headers make it fail
// with its fixed error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "stream/stream.h"
#include "support/fixtures.h"
#include "theora_harness.h"

namespace kelvra_test {
namespace {

constexpr const char kEndOfFile[] = "End of file while searching for codec headers.";
constexpr const char kTheoraError[] = "Error parsing Theora stream headers; 不正なストリーム？";
constexpr const char kVorbisError[] = "Error parsing Vorbis stream headers; 不正なストリーム？";

std::string TheoraOnly() {
    return FfmpegFixture("open_theora.ogg",
                         "-f lavfi -i testsrc2=size=176x144:rate=25 -t 1 -c:v libtheora -q:v 4");
}
std::string TheoraVorbis() {
    return FfmpegFixture(
        "open_theora_vorbis.ogg",
        "-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
        "-t 1 -c:v libtheora -q:v 4 -c:a libvorbis");
}
std::string VorbisOnly() {
    return FfmpegFixture("open_vorbis.ogg",
                         "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:a libvorbis");
}

// A byte stream that counts what the source reads from it.
class CCountingStream : public quon::CMemoryStream {
public:
    explicit CCountingStream(std::vector<uint8_t> bytes) : CMemoryStream(std::move(bytes)) {}
    int32_t Read(void* buffer, int32_t count) override {
        int32_t read = CMemoryStream::Read(buffer, count);
        bytesRead += read;
        return read;
    }
    int64_t bytesRead = 0;
};

void ExpectPoolUntouched(CTheoraDownstream& downstream) {
    quon::CFramePool* pool = downstream.GetFramePool();
    EXPECT_TRUE(pool->frames.empty());
    EXPECT_EQ(pool->count, 5u);
    EXPECT_EQ(pool->width, 320u);
    EXPECT_EQ(pool->height, 240u);
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

struct RefusalCase {
    const char* name;
    std::vector<uint8_t> (*bytes)();
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

const RefusalCase kRefusals[] = {
    {"VorbisOnly", [] { return ReadFileBytes(VorbisOnly()); }},
    {"Empty", [] { return std::vector<uint8_t>(); }},
    {"RandomBytes", [] { return RandomBytes(200'000, 1); }},
    // Ogg capture patterns whose pages fail their checksum.
    {"CapturePatternsOnly",
     [] {
         std::vector<uint8_t> bytes;
         for (int i = 0; i < 3000; ++i)
             bytes.insert(bytes.end(), {'O', 'g', 'g', 'S', 0,  2,  1,  2,  3,  4,  5,  6,  7, 8,
                                        9,   10,  11,  12,  13, 14, 15, 16, 17, 18, 19, 20, 1, 0});
         return bytes;
     }},
};

class TheoraRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TheoraRefusal, RefusesQuietlyAndLeavesThePool) {
    quon::CMemoryStream stream(GetParam().bytes());
    CTheoraDownstream downstream;
    quon::COggTheoraSource source(&stream, &downstream);
    EXPECT_FALSE(source.Open());
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(source.GetPictureSize(&width, &height));
    EXPECT_FALSE(source.DecodeFrame());
    ExpectPoolUntouched(downstream);
}

INSTANTIATE_TEST_SUITE_P(Files, TheoraRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(TheoraOpen, WithoutStreamRefuses) {
    CTheoraDownstream downstream;
    quon::COggTheoraSource source(nullptr, &downstream);
    EXPECT_FALSE(source.Open());
    EXPECT_FALSE(source.DecodeFrame());
    ExpectPoolUntouched(downstream);
}

TEST(TheoraOpen, AcceptsAndConfiguresOneFrameOfThePictureSize) {
    quon::CMemoryStream stream(ReadFileBytes(TheoraVorbis()));
    stream.Seek(5000, quon::Begin);  // as a refusing MPEG-1 attempt may leave it
    CTheoraDownstream downstream;
    quon::COggTheoraSource source(&stream, &downstream);
    ASSERT_TRUE(source.Open());
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(source.GetPictureSize(&width, &height));
    EXPECT_EQ(width, 176u);
    EXPECT_EQ(height, 144u);
    quon::CFramePool* pool = downstream.GetFramePool();
    ASSERT_EQ(pool->frames.size(), 1u);
    EXPECT_EQ(pool->frames[0]->width, 176u);
    EXPECT_EQ(pool->frames[0]->height, 144u);
}

// A file of another kind is given up after 64 KiB without an Ogg page, so
// that source selection on the window thread never reads a large file whole.
struct PrefixCase {
    const char* name;
    size_t junkBytes;
    bool accepted;
};

void PrintTo(const PrefixCase& c, std::ostream* out) {
    *out << c.name;
}

const PrefixCase kPrefixes[] = {
    {"NoJunk", 0, true},
    {"JunkBelow64KiB", 60'000, true},
    {"JunkJustBelow64KiB", 65'535, true},
    {"JunkOf64KiB", 65'536, false},
    {"JunkOf4MiB", 4 << 20, false},
};

class TheoraOggSearch : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(TheoraOggSearch, StopsAfter64KiBWithoutAPage) {
    const PrefixCase& c = GetParam();
    // Junk without the letter O, so no capture pattern can start inside it.
    std::vector<uint8_t> bytes(c.junkBytes, 'x');
    std::vector<uint8_t> ogg = ReadFileBytes(TheoraOnly());
    bytes.insert(bytes.end(), ogg.begin(), ogg.end());
    CCountingStream stream(bytes);
    CTheoraDownstream downstream;
    quon::COggTheoraSource source(&stream, &downstream);
    EXPECT_EQ(source.Open(), c.accepted);
    if (!c.accepted) {
        EXPECT_LE(stream.bytesRead, 64 * 1024 + 4096);
        ExpectPoolUntouched(downstream);
    }
}

INSTANTIATE_TEST_SUITE_P(Prefixes, TheoraOggSearch, ::testing::ValuesIn(kPrefixes),
                         [](const ::testing::TestParamInfo<PrefixCase>& info) { return info.param.name; });

// Damaged headers: each makes Open fail with its text, leaves the pool for
// the next source, and the source still comes apart cleanly.
struct DamageCase {
    const char* name;
    std::vector<uint8_t> (*bytes)();
    const char* message;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<uint8_t> CutAtPage(const std::string& path, const std::string& signature) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    std::vector<OggPage> pages = SplitPages(bytes);
    int at = FindPage(pages, signature);
    if (at < 0) {
        ADD_FAILURE() << "no page holds the signature";
        return {};
    }
    bytes.resize(pages[at].offset);
    return bytes;
}

// Overwrites the bytes after `signature` in the first page holding it.
std::vector<uint8_t> Scribble(const std::string& path, const std::string& signature, size_t skip,
                              const std::vector<uint8_t>& with) {
    std::vector<OggPage> pages = SplitPages(ReadFileBytes(path));
    int at = FindPage(pages, signature);
    if (at < 0) {
        ADD_FAILURE() << "no page holds the signature";
        return {};
    }
    std::vector<uint8_t>& body = pages[at].body;
    std::vector<uint8_t> key(signature.begin(), signature.end());
    size_t start =
        static_cast<size_t>(std::search(body.begin(), body.end(), key.begin(), key.end()) - body.begin());
    for (size_t i = 0; i < with.size() && start + skip + i < body.size(); ++i)
        body[start + skip + i] = with[i];
    return JoinPages(pages);
}

std::vector<uint8_t> DropPage(const std::string& path, const std::string& signature) {
    std::vector<OggPage> pages = SplitPages(ReadFileBytes(path));
    int at = FindPage(pages, signature);
    if (at < 0) {
        ADD_FAILURE() << "no page holds the signature";
        return {};
    }
    pages.erase(pages.begin() + at);
    return JoinPages(pages);
}

const DamageCase kDamage[] = {
    {"CutBeforeTheoraSetupHeader", [] { return CutAtPage(TheoraOnly(), "\x82theora"); }, kEndOfFile},
    {"CutInsideTheoraSetupHeader",
     [] {
         std::vector<uint8_t> bytes = ReadFileBytes(TheoraOnly());
         std::vector<OggPage> pages = SplitPages(bytes);
         int at = FindPage(pages, "\x82theora");
         bytes.resize(at < 0 ? 0 : pages[at].offset + pages[at].header.size() + pages[at].body.size() / 2);
         return bytes;
     },
     kEndOfFile},
    // The header pass ends only at the first video packet.
    {"HeadersWithoutVideo",
     [] {
         std::vector<uint8_t> bytes = ReadFileBytes(TheoraOnly());
         std::vector<OggPage> pages = SplitPages(bytes);
         int at = FindPage(pages, "\x82theora");
         bytes.resize(at < 0 ? 0 : pages[at].offset + pages[at].header.size() + pages[at].body.size());
         return bytes;
     },
     kEndOfFile},
    {"CutBeforeVorbisSetupHeader", [] { return CutAtPage(TheoraVorbis(), "\x05vorbis"); }, kEndOfFile},
    {"TheoraCommentHeaderSignature", [] { return Scribble(TheoraOnly(), "\x81theora", 6, {'b'}); },
     kTheoraError},
    {"TheoraSetupHeaderContents",
     [] { return Scribble(TheoraOnly(), "\x82theora", 7, std::vector<uint8_t>(64, 0xff)); }, kTheoraError},
    {"TheoraHeaderPageMissing", [] { return DropPage(TheoraOnly(), "\x81theora"); }, kTheoraError},
    {"VorbisCommentHeaderSignature", [] { return Scribble(TheoraVorbis(), "\x03vorbis", 6, {'z'}); },
     kVorbisError},
    {"VorbisSetupHeaderCodebooks",
     [] { return Scribble(TheoraVorbis(), "\x05vorbis", 8, std::vector<uint8_t>(16, 0x00)); }, kVorbisError},
};

class TheoraHeaderDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(TheoraHeaderDamage, FailsWithItsText) {
    const DamageCase& c = GetParam();
    std::vector<uint8_t> bytes = c.bytes();
    ASSERT_FALSE(bytes.empty());
    quon::CMemoryStream stream(bytes);
    CTheoraDownstream downstream;
    auto source = std::make_unique<quon::COggTheoraSource>(&stream, &downstream);
    try {
        source->Open();
        ADD_FAILURE() << "Open did not raise";
    } catch (const quon::CError& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
    ExpectPoolUntouched(downstream);
    source.reset();  // must free what the interrupted Open set up
}

// Through the program's own source selection: the failed Theora attempt
// passes the file on, and FFmpeg plays it where its own reading allows.
TEST_P(TheoraHeaderDamage, NextSourceIsTried) {
#ifndef KELVRA_BENCH_PROGRAM
    GTEST_SKIP() << "kelvra-bench is not built";
#else
    const DamageCase& c = GetParam();
    std::string path = DerivedFixture(std::string("damaged-") + c.name + ".ogg", c.bytes);
    CommandResult forced =
        RunCommand(std::string(KELVRA_BENCH_PROGRAM) + " --source=theora '" + path + "' 2>&1");
    EXPECT_EQ(forced.exitCode, 1) << forced.output;
    CommandResult chosen = RunCommand(std::string(KELVRA_BENCH_PROGRAM) + " '" + path + "' 2>&1");
    EXPECT_EQ(chosen.output.find("source=theora"), std::string::npos) << chosen.output;
    // Only the audio headers are broken here; the video plays through FFmpeg.
    if (std::string(c.name).find("Vorbis") != std::string::npos &&
        std::string(c.name).find("Cut") == std::string::npos) {
        EXPECT_NE(chosen.output.find("source=ffmpeg"), std::string::npos) << chosen.output;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Headers, TheoraHeaderDamage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// The coded frame size comes from the header unchecked by libtheora, which
// allocates its reference frames for it: a forged size is refused before.
struct CodedSizeCase {
    const char* name;
    uint16_t widthInMacroblocks;
    uint16_t heightInMacroblocks;
    bool accepted;
};

void PrintTo(const CodedSizeCase& c, std::ostream* out) {
    *out << c.name;
}

const CodedSizeCase kCodedSizes[] = {
    {"LargestSurfaceWide", 512, 15, true},
    {"WiderThanAnySurface", 513, 15, false},
    {"TallerThanAnySurface", 11, 513, false},
    {"MillionPixelsASide", 65535, 65535, false},
};

class TheoraCodedSize : public ::testing::TestWithParam<CodedSizeCase> {};

TEST_P(TheoraCodedSize, BoundedBeforeTheDecoderIsMade) {
    const CodedSizeCase& c = GetParam();
    std::vector<OggPage> pages = SplitPages(ReadFileBytes(TheoraOnly()));
    int id = FindPage(pages, "\x80theora");
    ASSERT_GE(id, 0);
    std::vector<uint8_t>& body = pages[id].body;
    body[10] = static_cast<uint8_t>(c.widthInMacroblocks >> 8);
    body[11] = static_cast<uint8_t>(c.widthInMacroblocks);
    body[12] = static_cast<uint8_t>(c.heightInMacroblocks >> 8);
    body[13] = static_cast<uint8_t>(c.heightInMacroblocks);
    quon::CMemoryStream stream(JoinPages(pages));
    CTheoraDownstream downstream;
    quon::COggTheoraSource source(&stream, &downstream);
    EXPECT_EQ(source.Open(), c.accepted);
    if (!c.accepted)
        ExpectPoolUntouched(downstream);
}

INSTANTIATE_TEST_SUITE_P(Headers, TheoraCodedSize, ::testing::ValuesIn(kCodedSizes),
                         [](const ::testing::TestParamInfo<CodedSizeCase>& info) { return info.param.name; });

// Inputs that the fuzzer found, kept in the regression folder.
TEST(TheoraFuzzFindings, EndCleanly) {
    const struct {
        const char* file;
        bool accepted;
    } findings[] = {
        {"theora-huge-frame.ogv", false},  // coded frame of 3,984 x 1,044,512
        // Found for its gap at the end; its coded frame is 1,048,560 wide too,
        // so it is refused before decoding (gaps: see the damaged-data tests).
        {"theora-gap-at-end.ogv", false},
    };
    for (const auto& finding : findings) {
        SCOPED_TRACE(finding.file);
        std::vector<uint8_t> bytes =
            ReadFileBytes(std::string(KELVRA_SOURCE_DIR) + "/tests/regression/inputs/" + finding.file);
        ASSERT_FALSE(bytes.empty());
        DecodeResult played = DecodeBytes(bytes);  // checks that the end stays the end
        EXPECT_EQ(played.opened, finding.accepted);
    }
}

// A logical stream of another kind (here one that looks like a skeleton
// stream) before the Theora stream: tried as Theora and as Vorbis, dropped,
// and its later pages too.
TEST(TheoraOpen, OtherLogicalStreamsAreIgnored) {
    std::string path = TheoraVorbis();
    std::vector<OggPage> pages = SplitPages(ReadFileBytes(path));
    auto foreignPage = [](uint8_t flags, uint32_t sequence, const std::string& text) {
        OggPage page;
        page.header = {'O', 'g', 'g', 'S', 0, flags, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0};
        for (int b = 0; b < 4; ++b)
            page.header.push_back(static_cast<uint8_t>(sequence >> (8 * b)));
        page.header.insert(page.header.end(), {0, 0, 0, 0, 1});
        page.body.assign(text.begin(), text.end());
        page.body.resize(64);
        page.header.push_back(static_cast<uint8_t>(page.body.size()));
        return page;
    };
    pages.insert(pages.begin(), foreignPage(0x02, 0, std::string("fishead") + '\0'));
    int data = std::max(FindPage(pages, "\x82theora"), FindPage(pages, "\x05vorbis")) + 1;
    pages.insert(pages.begin() + data, foreignPage(0x00, 1, "\x80theora but not Theora"));
    pages.insert(pages.begin() + data + 3, foreignPage(0x04, 2, "\x01vorbis but not Vorbis"));

    std::vector<uint8_t> bytes = JoinPages(pages);
    ASSERT_EQ(SplitPages(bytes).size(), pages.size()) << "a made-up page is not a valid page";
    DecodeResult played = DecodeBytes(bytes, {.postProcessingLevel = 0});
    ASSERT_TRUE(played.opened);
    ExpectFrameMd5s(played.frames, FfmpegFrameMd5(path));
}

// The setup header and the first video packet on one page: the header pass
// must leave that packet for the decoder.
TEST(TheoraOpen, FirstVideoPacketOnTheSetupHeaderPage) {
    std::string path = TheoraOnly();
    std::vector<OggPage> pages = SplitPages(ReadFileBytes(path));
    int setup = FindPage(pages, "\x82theora");
    ASSERT_GE(setup, 0);
    ASSERT_LT(setup + 1, static_cast<int>(pages.size()));
    OggPage& first = pages[setup];
    OggPage& video = pages[setup + 1];
    ASSERT_EQ(first.Serial(), video.Serial());
    ASSERT_EQ(video.header[5] & 0x01, 0) << "the video page continues a packet";
    std::vector<uint8_t> lacing(first.header.begin() + 27, first.header.end());
    lacing.insert(lacing.end(), video.header.begin() + 27, video.header.end());
    ASSERT_LE(lacing.size(), 255u);
    OggPage merged;
    // Sized first and filled by copies: g++ 12 misreads an insert at the end of
    // a 27-byte vector as a write out of bounds.
    merged.header.resize(27 + lacing.size());
    std::copy(first.header.begin(), first.header.begin() + 27, merged.header.begin());
    std::copy(lacing.begin(), lacing.end(), merged.header.begin() + 27);
    merged.header[26] = static_cast<uint8_t>(lacing.size());
    merged.SetGranule(video.Granule());
    merged.body = first.body;
    merged.body.insert(merged.body.end(), video.body.begin(), video.body.end());
    pages[setup] = merged;
    pages.erase(pages.begin() + setup + 1);
    // Later pages of the stream now carry sequence numbers one too high; put
    // them back in order so that no gap is reported.
    for (size_t i = static_cast<size_t>(setup) + 1; i < pages.size(); ++i) {
        if (pages[i].Serial() != merged.Serial())
            continue;
        uint32_t sequence = pages[i].header[18] | pages[i].header[19] << 8 | pages[i].header[20] << 16 |
                            static_cast<uint32_t>(pages[i].header[21]) << 24;
        --sequence;
        for (int b = 0; b < 4; ++b)
            pages[i].header[18 + b] = static_cast<uint8_t>(sequence >> (8 * b));
    }

    DecodeResult played = DecodeBytes(JoinPages(pages), {.postProcessingLevel = 0});
    ASSERT_TRUE(played.opened);
    ExpectFrameMd5s(played.frames, FfmpegFrameMd5(path));
}

}  // namespace
}  // namespace kelvra_test
