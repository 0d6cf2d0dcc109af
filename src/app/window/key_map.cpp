#include "app/window/key_map.h"

#include "app/window/commands.h"

namespace quon {

const std::vector<CKeyBinding>& KeyBindings() {
    // The keys of the common Linux players.
    static const std::vector<CKeyBinding> bindings = {
        {kCommandOpen, {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {kCommandQuit, {QKeySequence(Qt::CTRL | Qt::Key_Q)}},
        {kCommandToggleFullscreen, {QKeySequence(Qt::Key_F), QKeySequence(Qt::Key_F11)}},
        {kCommandLeaveFullscreen, {QKeySequence(Qt::Key_Escape)}},
        {kCommandTogglePause, {QKeySequence(Qt::Key_Space)}},
        {kCommandStepFrame, {QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_Period)}},
    };
    return bindings;
}

QList<QKeySequence> KeysOfCommand(int command) {
    for (const CKeyBinding& binding : KeyBindings())
        if (binding.command == command)
            return binding.keys;
    return {};
}

}  // namespace quon
