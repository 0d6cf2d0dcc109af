/*
 * Keeps the playback key bindings in one table and derives the rest from it, so a changed row
 * reaches the shortcuts and the help text together. KeysOfCommand turns a command's key strings
 * into Qt sequences, while KeysHelpText builds its lines through KeyNames and KeyName. The table
 * holds plain strings, so the help text can be built before a QApplication exists.
 */
#include "app/window/key_map.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/window/commands.h"

namespace quon {

const std::vector<CKeyBinding>& KeyBindings() {
    // The keys of the common Linux players (q, space, arrows, "." and ",").
    static const std::vector<CKeyBinding> bindings = {
        {kCommandTogglePause,
         {"Space"},
         "一時停止 / 再開 (終了後は最初から再生)",
         "pause and resume; at the end, play again from the start"},
        {kCommandStepFrame, {"."}, "1 フレーム進む (先に一時停止)", "one picture on (pausing first)"},
        {kCommandStepBack, {","}, "1 フレーム戻る (先に一時停止)", "one picture back (pausing first)"},
        {kCommandSeekBackShort, {"Left"}, "5 秒戻る", "5 seconds back"},
        {kCommandSeekForwardShort, {"Right"}, "5 秒進む", "5 seconds on"},
        {kCommandSeekBackLong, {"Down"}, "1 分戻る", "1 minute back"},
        {kCommandSeekForwardLong, {"Up"}, "1 分進む", "1 minute on"},
        {kCommandSeekStart,
         {"Home"},
         "最初へ (終了後は最初から再生)",
         "to the start; at the end, play again"},
        {kCommandSeekEnd, {"End"}, "最後のフレームへ", "to the last picture"},
        {kCommandToggleFullscreen,
         {"F", "F11"},
         "全画面表示の切り替え (ダブルクリックでも)",
         "full screen on and off (a double-click too)"},
        {kCommandLeaveFullscreen, {"Esc"}, "全画面表示をやめる", "leave full screen"},
        {kCommandOpen, {"Ctrl+O"}, "ファイルを開く", "open a file"},
        {kCommandShowKeys, {"F1", "?"}, "この一覧を表示", "show these keys over the picture"},
        {kCommandQuit, {"Ctrl+Q", "Q"}, "終了", "quit"},
    };
    return bindings;
}

QList<QKeySequence> KeysOfCommand(int command) {
    // Table order is kept, and Qt treats the first sequence as the primary one: quit's menu item
    // shows Ctrl+Q, not Q.
    QList<QKeySequence> keys;
    for (const CKeyBinding& binding : KeyBindings())
        if (binding.command == command)
            for (const char* key : binding.keys)
                keys.append(QKeySequence::fromString(QString::fromLatin1(key), QKeySequence::PortableText));
    return keys;
}

std::string KeyName(const char* key) {
    // The length test keeps "F11" and "Space" whole, and "?" is no letter. The casts matter
    // because the ctype functions are undefined for negative char values.
    if (std::strlen(key) == 1 && std::isalpha(static_cast<unsigned char>(key[0])))
        return std::string(1, char(std::tolower(static_cast<unsigned char>(key[0]))));
    return key;
}

std::string KeyNames(const CKeyBinding& binding) {
    std::string names;
    for (const char* key : binding.keys)
        names += (names.empty() ? "" : ", ") + KeyName(key);
    return names;
}

std::string KeysHelpText() {
    size_t width = 0;
    for (const CKeyBinding& binding : KeyBindings())
        width = std::max(width, KeyNames(binding).size());
    std::string text = "KEYS:\n";
    for (const CKeyBinding& binding : KeyBindings()) {
        const std::string names = KeyNames(binding);
        // Since width is the longest of these same names, the unsigned subtraction cannot wrap:
        // "Ctrl+Q, q" sets it to 9 and gets 2 spaces, "Space" gets 6.
        text += "  " + names + std::string(width + 2 - names.size(), ' ') + binding.english + "\n";
    }
    return text;
}

}  // namespace quon
