/*
 * The command line is split in two: options that Qt reads go into a list for Qt, and the rest goes
 * to a CLI11 parser bound to the options structure. Results gather in a local copy that reaches
 * the caller only on success, so a failed parse leaves the caller's options as they were. The help
 * text comes from the same parser setup, which keeps it in step with what is accepted.
 */
#include "app/window/window_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <string_view>

#include "app/decode_mode_flags.h"

namespace quon {

namespace {

// Options that QGuiApplication and QApplication take out of argv themselves
// (with one dash or two), those with a value first.
constexpr std::array kQtOptionsWithValue = {"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qmljsdebugger",
                                            "qwindowgeometry",
                                            "qwindowicon",
                                            "qwindowtitle",
                                            "session",
                                            "display",
                                            "geometry",
                                            "name",
                                            "title",
                                            "style",
                                            "stylesheet",
                                            "visual",
                                            "abstractunixsocket"};
// These take no value, so in "-reverse film.mpg" the second word is left to be FILE.
constexpr std::array kQtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// "-platform" or "--platform" (and "-style=fusion") give the bare name.
std::string_view QtOptionName(std::string_view arg) {
    // A plain word or a lone "-" gives an empty name, which matches neither list and so stays with
    // the program's own arguments.
    if (arg.size() < 2 || arg[0] != '-')
        return {};
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    return arg.substr(0, arg.find('='));
}

bool Contains(const auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Binds each option to a variable that the parse writes to, so `o` must outlive this object. The
// two mode flags land in members here because the options structure holds a single decode mode
// instead.
struct CWindowCommandLine {
    CLI::App app{
        "kelvra plays a video file in a window; drop another file on it to play that one. MPEG-1 "
        "video gets the standard decode (the pictures ISO/IEC 11172-2 defines) unless --fast asks for "
        "the fast design; the status line names the mode.",
        "kelvra"};

    bool fast = false;
    bool exact = false;  // --exact names the default

    explicit CWindowCommandLine(CWindowOptions* o) {
        app.footer(
            "Qt's own options (-platform NAME, -style NAME, -geometry WxH+X+Y, -reverse, ...) are passed to "
            "Qt.\n"
            "Exit status: 0 the window was closed; 1 no display; 2 usage error, or FILE could not be "
            "played.");
        AddDecodeModeFlags(app, &exact, &fast);
        AddThreadsOption(app, &o->threads);
        app.add_flag("--quit-at-end", o->quitAtEnd, "end the program once FILE has been shown to its end");
        app.add_flag("--version", o->version, "print the version");
        app.add_option("FILE", o->file, "a file to play at once, as if it had been dropped");
    }
};

}  // namespace

// Returns true with `options` filled, or false with `error` set. Help ends the scan at once,
// before the program's own arguments are checked, so a wrong option beside "-h" does not prevent
// it.
bool ParseWindowOptions(const std::vector<std::string>& argv, CWindowOptions* options, std::string* error) {
    CWindowOptions parsed;
    std::vector<std::string> ours;
    // Qt expects the program's name as its first argument, even when argv is empty.
    parsed.qtArguments.push_back(argv.empty() ? "kelvra" : argv[0]);
    bool optionsEnded = false;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // From "--" on nothing is taken for Qt or for help, so a file named "-style" can be
        // played. The "--" is passed on as well, for the parser needs it to read the rest as plain
        // arguments.
        if (optionsEnded || arg == "--") {
            optionsEnded = true;
            ours.push_back(arg);
            continue;
        }
        const std::string_view name = QtOptionName(arg);
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            *options = parsed;
            return true;
        }
        if (Contains(kQtFlags, name)) {
            parsed.qtArguments.push_back(arg);
        } else if (Contains(kQtOptionsWithValue, name)) {
            parsed.qtArguments.push_back(arg);
            // "-style=fusion" carries its value; "-style fusion" takes the next argument, whatever
            // it looks like, so in "-title -h" the "-h" is a title and not a call for help.
            if (arg.find('=') == std::string::npos) {
                if (i + 1 >= argv.size()) {
                    *error = arg + " needs a value";
                    return false;
                }
                parsed.qtArguments.push_back(argv[++i]);
            }
        } else {
            ours.push_back(arg);
        }
    }
    CWindowCommandLine line(&parsed);
    try {
        // CLI11 takes a vector from its back, so the arguments go in last first: "--quit-at-end
        // a.mpg" becomes "a.mpg", "--quit-at-end".
        std::vector<std::string> reversed(ours.rbegin(), ours.rend());
        line.app.parse(reversed);
    } catch (const CLI::ParseError& failure) {
        *error = failure.what();
        if (error->empty())
            *error = "bad command line";
        return false;
    }
    // Set after the parse, once the flag has its value. Only `fast` decides; giving neither flag
    // means the standard decode.
    parsed.decodeMode = line.fast ? DecodeMode::kFast : DecodeMode::kStandard;
    *options = parsed;
    return true;
}

std::string WindowHelp() {
    // Nothing is parsed here; it only gives the parser's bindings a target while the help is
    // built.
    CWindowOptions unused;
    CWindowCommandLine line(&unused);
    return std::string(kWindowUsage) + "\n\n" + line.app.help();
}

}  // namespace quon
