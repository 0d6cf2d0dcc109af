// The command line of kelvra (the window), read before Qt starts so that a
// usage error or --help needs no display.
#pragma once

#include <string>
#include <vector>

#include "pipeline/frame_source.h"

namespace quon {

inline constexpr const char kWindowUsage[] =
    "usage: kelvra [--fast|--exact] [--threads=N] [--quit-at-end] [Qt options] [FILE]";

struct CWindowOptions {
    bool help = false;
    bool version = false;
    DecodeMode decodeMode = DecodeMode::kStandard;
    uint32_t threads = 0;    // the MPEG-1 decoder's threads; 0 one per usable core
    bool quitAtEnd = false;  // end the program once FILE has been shown
    std::string file;        // empty: none
    // argv[0] and Qt's own options (-platform NAME, -style NAME, ...) in
    // their order, for QApplication.
    std::vector<std::string> qtArguments;
};

// Parses argv (with the program name first). False on a usage error, with a
// one-line reason in `error`.
bool ParseWindowOptions(const std::vector<std::string>& argv, CWindowOptions* options, std::string* error);

std::string WindowHelp();

}  // namespace quon
