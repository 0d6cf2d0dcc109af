// The window program's command line: Qt's own options pass through to Qt,
// ours are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/window_options.h"

namespace {

// Runs a table of command lines through ParseWindowOptions and compares the result with what each
// row expects. Rejected rows need only a non-empty error, help rows only the help flag, and the
// rest must match in Qt arguments, file and decode mode.
TEST(WindowOptions, QtOptionsGoToQtAndOursAreChecked) {
    struct Case {
        std::vector<std::string> argv;
        bool ok;
        std::vector<std::string> qt;
        std::string file;
        // Rows that stop after the file name get these defaults, so they also check that the
        // standard decode is chosen without --fast.
        quon::DecodeMode decodeMode = quon::DecodeMode::kStandard;
        bool help = false;
    };
    const Case cases[] = {
        {{"kelvra"}, true, {"kelvra"}, ""},
        {{"kelvra", "a.mpg"}, true, {"kelvra"}, "a.mpg"},
        // The standard decode unless --fast; --exact names the default.
        {{"kelvra", "-platform", "offscreen", "--fast", "a.mpg"},
         true,
         {"kelvra", "-platform", "offscreen"},
         "a.mpg",
         quon::DecodeMode::kFast},
        {{"kelvra", "--exact", "a.mpg"}, true, {"kelvra"}, "a.mpg"},
        {{"kelvra", "--exact", "--fast"}, false, {}, ""},
        {{"kelvra", "--platform", "xcb", "-style=fusion", "-reverse", "b.mpg"},
         true,
         {"kelvra", "--platform", "xcb", "-style=fusion", "-reverse"},
         "b.mpg"},
        {{"kelvra", "--", "-platform"}, true, {"kelvra"}, "-platform"},  // a file of that name
        {{"kelvra", "a.mpg", "--help"}, true, {"kelvra"}, "", quon::DecodeMode::kStandard, true},
        {{"kelvra", "--bogus"}, false, {}, ""},
        {{"kelvra", "a.mpg", "b.mpg"}, false, {}, ""},
        {{"kelvra", "-platform"}, false, {}, ""},  // its value is missing
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.argv)
            joined += a + " ";
        // Fresh for each row, so that no option or error text carries over from the row before.
        quon::CWindowOptions options;
        std::string error;
        // A wrong verdict ends the whole test here, since the checks below depend on it; the
        // EXPECT checks let later rows run.
        ASSERT_EQ(quon::ParseWindowOptions(c.argv, &options, &error), c.ok) << joined << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << joined;
            continue;
        }
        EXPECT_EQ(options.help, c.help) << joined;
        // The help row names a.mpg but expects an empty file, so its remaining fields are not
        // compared.
        if (c.help)
            continue;
        EXPECT_EQ(options.qtArguments, c.qt) << joined;
        EXPECT_EQ(options.file, c.file) << joined;
        EXPECT_EQ(options.decodeMode, c.decodeMode) << joined;
    }
}

}  // namespace
