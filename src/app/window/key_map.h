// The keys of playback: the one table of which key runs which command, with
// what it does in Japanese (the window's help) and in English (--help).
// README.md and kelvra(1) list the same; a test holds them to this table.
#pragma once

#include <QKeySequence>
#include <QList>
#include <string>
#include <vector>

namespace quon {

struct CKeyBinding {
    int command;  // a Command id
    // The keys in QKeySequence's portable text ("Ctrl+Q", "Space", "?"); a
    // lone letter is the letter without Shift.
    std::vector<const char*> keys;
    const char* japanese;
    const char* english;
};

// Every command that has keys, in the order the help lists them.
const std::vector<CKeyBinding>& KeyBindings();
// The keys of one command; empty when it has none.
QList<QKeySequence> KeysOfCommand(int command);
// A key as people read it: a lone letter in lower case ("q"), the rest as
// the table writes it ("Ctrl+Q", "Space").
std::string KeyName(const char* key);
// The keys of a binding joined by ", " ("q, Ctrl+Q").
std::string KeyNames(const CKeyBinding& binding);
// --help's KEYS section: a heading, then one line a binding.
std::string KeysHelpText();

}  // namespace quon
