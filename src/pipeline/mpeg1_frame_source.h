// The MPEG-1 source: the system stream's video (or a bare video stream)
// through kelvra's decoder, with seeking by an index of the pictures built
// as far as a seek needs it.
#pragma once

#include <memory>

#include "pipeline/frame_source.h"

namespace quon {

// Null when the file is neither a system stream nor a bare MPEG-1 video
// stream; raises CError for an MPEG-2 program stream.
std::unique_ptr<IFrameSource> OpenMpeg1Source(const CSourceContext& context);

}  // namespace quon
