// The libtheora functions the source calls where tests may stand in for them.
#pragma once

#include "ogg/theora_source.h"

namespace quon {

// th_decode_alloc and th_decode_packetin unless a test has replaced them.
extern CTheoraDecoderCalls theoraCalls;

}  // namespace quon
