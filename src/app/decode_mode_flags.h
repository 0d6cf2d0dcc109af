// The decode-mode flags that both programs take: --exact names the default
// (the standard decode), --fast opts into the fast design.
#pragma once

#include <CLI/CLI.hpp>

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

}  // namespace quon
