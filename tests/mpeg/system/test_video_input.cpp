// The decoder's input from a file: the first video stream of a system stream,
// the whole of a bare video elementary stream, nothing else; and the byte
// source over a stream that returns short reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "mpeg/system/video_input.h"
#include "stream/byte_source.h"
#include "stream/stream.h"
#include "support/mpeg_stream_writer.h"

namespace quon {
namespace {

using kelvra_test::Bytes;

Bytes Elementary(size_t size) {
    Bytes out = {0x00, 0x00, 0x01, 0xB3};
    while (out.size() < size)
        out.push_back(static_cast<uint8_t>(out.size() * 13));
    return out;
}

Bytes ReadAll(IByteSource* source, uint32_t piece) {
    Bytes out;
    Bytes buffer(piece);
    for (;;) {
        const uint32_t n = source->Read(buffer.data(), piece);
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        if (n < piece)
            return out;
    }
}

// Gives at most 3 bytes a call, as a pipe or a slow file might.
class CTrickleStream : public CMemoryStream {
public:
    using CMemoryStream::CMemoryStream;
    int32_t Read(void* buffer, int32_t count) override {
        return CMemoryStream::Read(buffer, std::min(count, 3));
    }
};

TEST(VideoInput, SystemStreamElementaryStreamOrNothing) {
    const Bytes video = Elementary(5000);
    struct Case {
        const char* name;
        Bytes file;
        bool opens;
        bool system;
    };
    const Case cases[] = {
        {"system stream", kelvra_test::WrapVideo(video), true, true},
        {"elementary stream", video, true, false},
        {"sequence header code after a byte",
         [&] {
             Bytes b = {0};
             b.insert(b.end(), video.begin(), video.end());
             return b;
         }(),
         false, false},
        {"three bytes", {0x00, 0x00, 0x01}, false, false},
        {"empty", {}, false, false},
    };
    for (const Case& c : cases) {
        CMemoryStream stream(c.file);
        CMpegVideoInput input;
        IByteSource* source = input.Open(&stream);
        ASSERT_EQ(source != nullptr, c.opens) << c.name;
        if (source == nullptr)
            continue;
        EXPECT_EQ(input.IsSystemStream(), c.system) << c.name;
        // The elementary stream from its first byte, whatever the demultiplexer read before.
        EXPECT_EQ(ReadAll(source, 4096), video) << c.name;
    }
}

TEST(StreamByteSource, ShortReadsOfTheStreamAreNotTheEnd) {
    const Bytes bytes = Elementary(1000);
    CTrickleStream stream(bytes);
    CStreamByteSource source(&stream);
    for (uint32_t piece : {1u, 7u, 256u}) {
        ASSERT_TRUE(stream.Seek(0, Begin));
        EXPECT_EQ(ReadAll(&source, piece), bytes) << piece;
    }
}

}  // namespace
}  // namespace quon
