// The window's command ids and the texts of its menu bar.
#pragma once

namespace quon {

// Command ids of the menu bar and the accelerators.
enum Command : int {
    kCommandAbout = 104,  // Alt+"?" and Alt+"/": nothing handles it
    kCommandExit = 105,
    kCommandToggleRender = 32773,
    // Keys only, no menu item (the menu bar keeps its two items).
    kCommandOpen = 40001,              // Ctrl+O: a file dialog, then as a drop
    kCommandQuit = 40002,              // Ctrl+Q: as kCommandExit
    kCommandToggleFullscreen = 40003,  // F, F11 (and a double-click)
    kCommandLeaveFullscreen = 40004,   // Esc
    kCommandTogglePause = 40005,       // space
    kCommandStepFrame = 40006,         // right arrow, "."
};

inline constexpr char kWindowTitle[] = "kelvra";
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
