// The keys' one table against what lists them: --help, README.md and
// kelvra(1) must say what the table binds, no more and no less.
#include <gtest/gtest.h>

#include <QKeySequence>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/window/commands.h"
#include "app/window/key_map.h"

namespace {

// A file that cannot be opened reads as empty text, so Between then returns its "(no markers"
// string and the comparison fails with the marker names in view.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines between two marker lines, or "(no markers)".
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
    // The newline in the search makes a marker count only where it ends its line.
    const size_t from = text.find(begin + "\n");
    const size_t to = text.find(end + "\n");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return "(no markers " + begin + " ... " + end + ")";
    // Skips the marker and its newline, and keeps the newline before the end marker. With the
    // 13-character "<!-- keys -->" at 100 and the end marker at 150, the text starts at 114 and is
    // 150 - 100 - 13 - 1 = 36 characters long.
    return text.substr(from + begin.size() + 1, to - from - begin.size() - 1);
}

// Turns "-" into "\-" and a backslash into "\e", as roff source needs. It goes over the input
// once, so the backslashes it adds are not escaped again.
std::string ManEscaped(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

TEST(KeyTable, ReadmeAndManPageListWhatItBinds) {
    std::string readme, man;
    for (const quon::CKeyBinding& binding : quon::KeyBindings()) {
        std::string keys;
        for (const char* key : binding.keys)
            keys += (keys.empty() ? "`" : ", `") + quon::KeyName(key) + "`";
        readme += "- " + keys + ": " + binding.english + "\n";
        man +=
            ".TP\n.B \"" + ManEscaped(quon::KeyNames(binding)) + "\"\n" + ManEscaped(binding.english) + "\n";
    }
    // On a difference, the expected text is what to paste between the markers.
    EXPECT_EQ(Between(ReadFile(KELVRA_SOURCE_DIR "/README.md"), "<!-- keys -->", "<!-- /keys -->"), readme);
    EXPECT_EQ(Between(ReadFile(KELVRA_SOURCE_DIR "/doc/kelvra.1"), ".\\\" keys", ".\\\" /keys"), man);
}

TEST(KeyTable, EveryKeyParsesAndNoneIsBoundTwice) {
    std::set<int> commands;
    // Shared by the whole loop, so a key repeated within one command fails the test just as one
    // given to two commands does.
    std::set<QKeySequence> seen;
    for (const quon::CKeyBinding& binding : quon::KeyBindings()) {
        SCOPED_TRACE(quon::KeyNames(binding));
        EXPECT_TRUE(commands.insert(binding.command).second) << "a command listed twice";
        EXPECT_FALSE(binding.keys.empty());
        EXPECT_NE(std::string(binding.japanese), "");
        EXPECT_NE(std::string(binding.english), "");
        const QList<QKeySequence> keys = quon::KeysOfCommand(binding.command);
        EXPECT_EQ(keys.size(), qsizetype(binding.keys.size()));
        for (const QKeySequence& key : keys) {
            EXPECT_EQ(key.count(), 1) << key.toString().toStdString();
            EXPECT_NE(key[0].key(), Qt::Key_unknown);
            EXPECT_TRUE(seen.insert(key).second) << key.toString().toStdString() << " is bound twice";
        }
    }
    // The accelerators of command 104 stay free.
    EXPECT_FALSE(seen.count(QKeySequence(Qt::ALT | Qt::Key_Question)));
    EXPECT_FALSE(seen.count(QKeySequence(Qt::ALT | Qt::Key_Slash)));
}

TEST(KeyTable, HelpListsEveryBindingAndItsKeys) {
    const std::string help = quon::KeysHelpText();
    EXPECT_EQ(help.rfind("KEYS:\n", 0), 0u) << help;
    // A line a binding: its keys, then its action.
    std::istringstream lines(help.substr(6));
    std::string line;
    for (const quon::CKeyBinding& binding : quon::KeyBindings()) {
        ASSERT_TRUE(std::getline(lines, line));
        // The space after the names keeps a longer list of keys from passing for this one: "q"
        // does not match a line that starts with "q, x".
        EXPECT_EQ(line.rfind("  " + quon::KeyNames(binding) + " ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - std::string(binding.english).size()), binding.english) << line;
    }
    // The loop took one line a binding, so the stream must be at its end here; a final newline
    // gives no further line.
    EXPECT_FALSE(std::getline(lines, line)) << "more lines than bindings: " << line;
    EXPECT_NE(help.find("  Ctrl+Q, q "), std::string::npos) << help;
    EXPECT_NE(help.find("  F1, ? "), std::string::npos) << help;
}

}  // namespace
