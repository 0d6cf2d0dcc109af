// Shared pieces of the fuzz targets: the hang detector of the decode loops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kelvra_fuzz {

// A loop that scans input must end: aborting turns a spin into a finding that
// libFuzzer keeps as a crash input (its -timeout catches a step that never
// returns).
[[noreturn]] inline void ReportHang(const char* what, uint64_t steps, size_t inputSize) {
    std::fprintf(stderr, "==kelvra-fuzz== HANG: %s (%llu steps for %zu input bytes)\n", what,
                 static_cast<unsigned long long>(steps), inputSize);
    std::abort();
}

}  // namespace kelvra_fuzz
