// Bytes -> the Ogg Theora source: header discovery, decoder set-up and the
// decode loop, with every frame given straight back.
#include <cstddef>
#include <cstdint>

#include "base/error.h"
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

}  // namespace

// Keeps mutated pages acceptable to the sync layer, so that mutations reach the
// page contents. The crossover of two inputs still leaves bad checksums behind.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    (void)seed;
    size = LLVMFuzzerMutate(data, size, maxSize);
    FixOggChecksums(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quon::CMemoryStream stream(data, size);
    // Declared before the source, so the source gives its frame back to a live pool.
    kelvra_fuzz::CReleasingSink sink;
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
