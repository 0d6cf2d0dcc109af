// Damaged streams through the whole decoder: flipped bits, bytes overwritten with
// noise, and files cut short, in the slice data of real fixtures. Each must come to
// a clean end or a clear error; the sanitizer build catches any read or write
// outside a buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/decoder_under_test.h"
#include "support/fixtures.h"

namespace {

using namespace kelvra_test;

struct DamageCase {
    const char* fixture;
    const char* args;
};

class DamagedStream : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedStream, EndsCleanlyOrWithAClearError) {
    const DamageCase& c = GetParam();
    const std::string path = FfmpegFixture(c.fixture, c.args);
    const std::vector<uint8_t> original = ReadFileBytes(path);
    ASSERT_GT(original.size(), 8192u);
    const std::string damaged = FixtureDir() + "/damaged_" + std::to_string(::getpid()) + "_" + c.fixture;
    for (int variant = 0; variant < 24; ++variant) {
        std::mt19937 random(static_cast<uint32_t>(variant));
        std::vector<uint8_t> bytes = original;
        // Past the first pack, so that the stream is still recognised.
        auto somewhere = [&] { return 2048 + random() % (bytes.size() - 2048); };
        switch (variant % 3) {
            case 0:
                for (int k = 0, n = 1 + static_cast<int>(random() % 30); k < n; ++k)
                    bytes[somewhere()] ^= static_cast<uint8_t>(1u << (random() % 8));
                break;
            case 1:
                for (size_t at = somewhere(), k = 0; k < 300 && at + k < bytes.size(); ++k)
                    bytes[at + k] = static_cast<uint8_t>(random());
                break;
            default:
                bytes.resize(somewhere());
                break;
        }
        WriteFileBytes(damaged, bytes);
        // Both modes: each has its own reconstruction.
        for (const quon::DecodeMode mode : {quon::DecodeMode::kStandard, quon::DecodeMode::kFast}) {
            const DecodeResult result = DecodeFileWithKelvra(damaged, mode);
            EXPECT_TRUE(result.opened)
                << "variant " << variant << " " << (mode == quon::DecodeMode::kFast ? "fast" : "standard");
            EXPECT_TRUE(result.error.empty() || result.error == "The stream ends inside a picture.")
                << "variant " << variant << " " << (mode == quon::DecodeMode::kFast ? "fast" : "standard")
                << ": " << result.error;
        }
    }
    std::remove(damaged.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamagedStream,
    testing::Values(
        DamageCase{"damage_ipb.mpg",
                   "-f lavfi -i testsrc2=size=352x288:rate=25 -t 1 -c:v mpeg1video -g 12 -bf 2 -q:v 3 "
                   "-f mpeg"},
        DamageCase{"damage_fast.mpg",
                   "-f lavfi -i testsrc2=size=704x576:rate=25 -t 1 "
                   "-vf \"crop=352:288:x='mod(n*20,352)':y='mod(n*12,288)'\" -c:v mpeg1video -g 12 -bf 2 "
                   "-q:v 3 -me_range 64 -f mpeg"}),
    [](const testing::TestParamInfo<DamageCase>& info) {
        return std::string(info.param.fixture).substr(7, std::string(info.param.fixture).size() - 11);
    });

}  // namespace
