#pragma once

// What korvane-cli needs from its console, done the platform's way
// (console_posix.cpp, console_win32.cpp).
namespace korvane::app {

// From now on the first Ctrl-C stops the run like the Stop button (it clears
// Running); a second one ends the program at once.
void StopRunOnInterrupt();

// True when stderr is a terminal, where a progress bar can be drawn.
bool StderrIsTerminal();

}  // namespace korvane::app
