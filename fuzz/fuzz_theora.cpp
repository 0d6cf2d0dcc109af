// Bytes -> the Ogg Theora source: header discovery, decoder set-up and the
// decode loop, with every frame given straight back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "frames/releasing_downstream.h"
#include "fuzz_support.h"
#include "ogg/theora_source.h"
#include "stream/stream.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Ogg page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, initial
// value 0, over the page with its checksum field set to 0.
uint32_t OggCrc(const uint8_t* data, size_t size) {
    static const auto table = [] {
        struct {
            uint32_t entry[256];
        } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t.entry[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table.entry[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// Rewrites the checksum of every whole page in the buffer. libogg drops a
// page whose checksum is wrong, so without this nearly every mutation inside
// a page would only test the checksum.
void FixOggChecksums(uint8_t* data, size_t size) {
    for (size_t at = 0; at + 27 <= size;) {
        if (data[at] != 'O' || data[at + 1] != 'g' || data[at + 2] != 'g' || data[at + 3] != 'S') {
            ++at;
            continue;
        }
        size_t segments = data[at + 26];
        size_t headerSize = 27 + segments;
        if (at + headerSize > size)
            return;
        size_t bodySize = 0;
        for (size_t i = 0; i < segments; ++i)
            bodySize += data[at + 27 + i];
        if (at + headerSize + bodySize > size) {
            ++at;
            continue;
        }
        uint8_t* field = data + at + 22;
        field[0] = field[1] = field[2] = field[3] = 0;
        uint32_t crc = OggCrc(data + at, headerSize + bodySize);
        field[0] = uint8_t(crc);
        field[1] = uint8_t(crc >> 8);
        field[2] = uint8_t(crc >> 16);
        field[3] = uint8_t(crc >> 24);
        at += headerSize + bodySize;
    }
}

// Shrinks the coded frame of every Theora identification header to at most
// 22 x 18 macroblocks (352 x 288), keeping the picture inside it. libtheora's
// decoding is the same at every size, but a frame of 8192 x 8192 costs it
// a second per packet, which would slow the fuzzer down a hundredfold.
void ClampFrameSizes(uint8_t* data, size_t size) {
    static constexpr uint8_t kMagic[7] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    for (size_t at = 0; at + 7 + 15 <= size; ++at) {
        if (std::memcmp(data + at, kMagic, sizeof kMagic) != 0)
            continue;
        uint8_t* h = data + at + 7;
        uint32_t mbWidth = (uint32_t(h[3]) << 8) | h[4];
        uint32_t mbHeight = (uint32_t(h[5]) << 8) | h[6];
        if (mbWidth <= 22 && mbHeight <= 18)
            continue;
        mbWidth %= 23;
        mbHeight %= 19;
        uint32_t width = mbWidth * 16, height = mbHeight * 16;
        uint32_t picWidth = ((uint32_t(h[7]) << 16) | (uint32_t(h[8]) << 8) | h[9]) % (width + 1);
        uint32_t picHeight = ((uint32_t(h[10]) << 16) | (uint32_t(h[11]) << 8) | h[12]) % (height + 1);
        h[3] = 0;
        h[4] = uint8_t(mbWidth);
        h[5] = 0;
        h[6] = uint8_t(mbHeight);
        h[7] = 0;
        h[8] = uint8_t(picWidth >> 8);
        h[9] = uint8_t(picWidth);
        h[10] = 0;
        h[11] = uint8_t(picHeight >> 8);
        h[12] = uint8_t(picHeight);
        h[13] = uint8_t(h[13] % (width - picWidth + 1));
        h[14] = uint8_t(h[14] % (height - picHeight + 1));
    }
}

}  // namespace

// Keeps mutated pages acceptable to the sync layer, so that mutations reach the
// page contents. The crossover of two inputs still leaves bad checksums behind.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    // One mutation in sixteen keeps whatever frame size it made.
    if (seed % 16 != 0)
        ClampFrameSizes(data, size);
    FixOggChecksums(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quon::CMemoryStream stream(data, size);
    // Declared before the source, so the source gives its frame back to a live pool.
    quon::CReleasingDownstream sink;
    quon::COggTheoraSource source(&stream, &sink);
    try {
        if (!source.Open())
            return 0;
    } catch (const quon::CError&) {
        // A refusal, as source selection counts it.
        return 0;
    }

    // Each true result delivers one frame and every frame needs a packet of
    // its own, which costs at least one lacing byte: more steps than bytes
    // means a step returned without consuming anything.
    const uint64_t stepLimit = uint64_t(size) + 64;
    uint64_t steps = 0;
    try {
        while (source.DecodeFrame()) {
            if (++steps > stepLimit)
                kelvra_fuzz::ReportHang("Theora decode loop without progress", steps, size);
        }
        // At the end every later call keeps returning false.
        if (source.DecodeFrame())
            kelvra_fuzz::ReportHang("Theora DecodeFrame true after the end", steps, size);
    } catch (const quon::CError&) {
        // The decode thread ends the loop on an error.
    }
    source.Close();
    return 0;
}
