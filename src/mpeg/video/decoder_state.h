// The decoder's state by lifetime: the sequence's (read-only for the
// stages), one picture's, one slice's. Each stage's header says which of
// these it reads and which it writes.
#pragma once

#include "mpeg/video/picture_state.h"
#include "mpeg/video/sequence_state.h"
#include "mpeg/video/slice_state.h"
#include "mpeg/video/video_syntax.h"
