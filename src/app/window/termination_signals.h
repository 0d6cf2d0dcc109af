// SIGINT, SIGTERM and SIGHUP end the program as its exit command does, so
// that the playback is closed in order (and a terminal's Ctrl+C is clean).
#pragma once

namespace quon {

// Call once, on the window thread, after the QApplication exists. A second
// signal of the same kind ends the program at once.
void QuitOnTerminationSignals();

}  // namespace quon
