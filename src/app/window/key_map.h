// The keys of playback: which key runs which command.
#pragma once

#include <QKeySequence>
#include <QList>
#include <vector>

namespace quon {

struct CKeyBinding {
    int command;  // a Command id
    QList<QKeySequence> keys;
};

// Every command that has keys besides the menu bar's, in a fixed order.
const std::vector<CKeyBinding>& KeyBindings();
// The keys of one command; empty when it has none.
QList<QKeySequence> KeysOfCommand(int command);

}  // namespace quon
