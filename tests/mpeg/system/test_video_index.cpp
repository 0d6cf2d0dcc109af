// The index's start-code search against a plain byte-by-byte one, on data
// rich in zero bytes and pairs of them (where the search looks closer), with
// picture start codes after runs of zeros and cut across the packets of a
// system stream at every small size.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mpeg/system/video_index.h"
#include "stream/stream.h"
#include "support/mpeg_stream_writer.h"

namespace {

using kelvra_test::Bytes;

// A sequence header, then bytes of which about one in six is zero, with
// picture start codes (and their header bytes) at random places, some after
// extra zeros. No other start code prefix occurs.
Bytes NoisyStream(uint32_t seed, size_t size, std::vector<uint64_t>* pictures) {
    std::mt19937 random(seed);
    Bytes out = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
    while (out.size() < size) {
        const uint32_t r = random() % 1000;
        if (r < 4) {
            for (uint32_t zeros = random() % 4; zeros > 0; --zeros)
                out.push_back(0);
            pictures->push_back(out.size());
            for (const uint8_t b : {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8})
                out.push_back(b);
            continue;
        }
        uint8_t b = r < 170 ? 0 : r < 200 ? 1 : static_cast<uint8_t>(random());
        // Two zeros and a one would start a code here.
        const size_t n = out.size();
        if (b == 1 && n >= 2 && out[n - 1] == 0 && out[n - 2] == 0)
            b = 2;
        out.push_back(b);
    }
    return out;
}

std::vector<uint64_t> IndexedPictures(quon::CStream* stream, bool system) {
    quon::CMpegVideoIndex index(stream, system, 0);
    index.Complete();
    std::vector<uint64_t> found;
    for (const quon::CIndexedPicture& picture : index.Pictures())
        found.push_back(picture.at.offset);
    return found;
}

TEST(VideoIndex, FindsEveryPictureStartCodeAsAPlainSearchDoes) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<uint64_t> expected;
        // Over 1 MB, so that a bare stream's blocks meet inside the data too.
        const Bytes elementary = NoisyStream(seed, (1 << 20) + 300000, &expected);
        ASSERT_GT(expected.size(), 1000u);
        quon::CMemoryStream bare(elementary);
        EXPECT_EQ(IndexedPictures(&bare, false), expected);
        for (const size_t chunk : {1, 2, 3, 5, 7, 2000}) {
            SCOPED_TRACE(chunk);
            // Packets of a few bytes: the first 40 KB are enough.
            const Bytes part(elementary.begin(),
                             elementary.begin() + (chunk < 100 ? 40000 : long(elementary.size())));
            std::vector<uint64_t> inPart;
            for (const uint64_t at : expected)
                if (at + 8 <= part.size())
                    inPart.push_back(at);
            quon::CMemoryStream system(kelvra_test::WrapVideo(part, chunk));
            std::vector<uint64_t> found = IndexedPictures(&system, true);
            // A picture whose header bytes the part cuts off is not counted.
            while (!found.empty() && found.back() + 8 > part.size())
                found.pop_back();
            EXPECT_EQ(found, inPart);
        }
    }
}

}  // namespace
