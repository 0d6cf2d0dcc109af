// The one diagnostic channel: a line of text on stderr.
#pragma once

#include <string_view>

namespace quon {

// Writes the text and a line end to stderr in one write, so lines of
// different threads never interleave.
void OutputDebugLine(std::string_view text);

}  // namespace quon
