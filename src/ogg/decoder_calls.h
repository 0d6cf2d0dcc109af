// The libtheora functions the source calls where tests may stand in for them.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoradec.h>

namespace quon {

// Test hooks: stand-ins for libtheora's decoder creation and packet decoding
// in the sources opened from now on, to show a decoder that cannot be
// created, or a packet that fails after it has started filling a frame. A
// null member restores the library's function. The product never calls this.
struct CTheoraDecoderCalls {
    th_dec_ctx* (*alloc)(const th_info* info, const th_setup_info* setup);
    int (*packetIn)(th_dec_ctx* decoder, const ogg_packet* packet, ogg_int64_t* granule);
};
void SetTheoraDecoderCallsForTesting(const CTheoraDecoderCalls& calls);

// th_decode_alloc and th_decode_packetin unless a test has replaced them.
extern CTheoraDecoderCalls theoraCalls;

}  // namespace quon
