/*
 * Sends one line of text to the process's stderr, resuming after a partial write and giving up
 * silently when a write fails.
 */
#include "base/debug_output.h"

#include <unistd.h>

#include <string>

namespace quon {

void OutputDebugLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace quon
