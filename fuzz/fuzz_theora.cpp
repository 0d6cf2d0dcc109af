// Bytes -> the Ogg Theora source: header discovery, decoder set-up and the
// decode loop, with every frame given straight back.
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "fuzz_support.h"
#include "ogg/theora_source.h"
#include "stream/stream.h"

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
