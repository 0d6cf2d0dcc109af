// The window's command ids and the texts of its menu bar.
#pragma once

namespace quon {

// Command ids of the menu bar and the accelerators.
enum Command : int {
    kCommandAbout = 104,  // Alt+"?" and Alt+"/": nothing handles it
    kCommandExit = 105,
    kCommandToggleRender = 32773,
    // The player's commands: their keys are in key_map.cpp.
    kCommandOpen = 40001,              // a file dialog, then as a drop
    kCommandQuit = 40002,              // as kCommandExit
    kCommandToggleFullscreen = 40003,  // also a double-click
    kCommandLeaveFullscreen = 40004,
    kCommandTogglePause = 40005,  // at the end of the stream: play it again
    kCommandStepFrame = 40006,    // one picture on, pausing first
    kCommandShowKeys = 40007,     // the keys over the picture until a key is pressed
    kCommandStepBack = 40008,     // one picture back, pausing first
    kCommandSeekBackShort = 40009,
    kCommandSeekForwardShort = 40010,
    kCommandSeekBackLong = 40011,
    kCommandSeekForwardLong = 40012,
    kCommandSeekStart = 40013,     // at the end of the stream: play it again
    kCommandSeekEnd = 40014,       // the last picture
    kCommandAboutVersion = 40015,  // the ヘルプ menu's version box
};

inline constexpr char kWindowTitle[] = "kelvra";
inline constexpr char kFileMenuText[] = "ファイル(&F)";
inline constexpr char kViewMenuText[] = "表示(&V)";
inline constexpr char kHelpMenuText[] = "ヘルプ(&H)";
inline constexpr char kExitText[] = "アプリケーションの終了(&X)";
// The toggle names the mode that choosing it switches to.
inline constexpr char kTimeMeasurementText[] = "時間計測(&R)";  // shown while frames are drawn
inline constexpr char kDrawText[] = "描画する(&R)";             // shown in time-measurement mode

inline constexpr int kStartClientWidth = 640;
inline constexpr int kStartClientHeight = 480;

inline const char* ToggleText(bool renderFrames) {
    return renderFrames ? kTimeMeasurementText : kDrawText;
}

}  // namespace quon
