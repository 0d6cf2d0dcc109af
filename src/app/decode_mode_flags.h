// The decoder options that both programs take: --exact names the default
// (the standard decode), --fast opts into the fast design; --threads.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>

namespace quon {

inline void AddDecodeModeFlags(CLI::App& app, bool* exact, bool* fast) {
    CLI::Option* exactFlag = app.add_flag("--exact", *exact,
                                          "the standard decode, the default: MPEG-1 pictures as "
                                          "ISO/IEC 11172-2 defines them");
    app.add_flag("--fast", *fast,
                 "the MPEG-1 decoder's fast design instead: cheaper prediction and inverse DCT, pictures "
                 "that drift from the standard's along a group of pictures")
        ->excludes(exactFlag);
}

inline void AddThreadsOption(CLI::App& app, uint32_t* threads) {
    app.add_option("--threads", *threads,
                   "pictures the MPEG-1 decoder decodes at once; 0 (the default) one per usable core, "
                   "at most 8")
        ->check(CLI::Range(0u, 1024u))
        ->type_name("N");
}

}  // namespace quon
