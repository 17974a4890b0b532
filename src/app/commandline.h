#pragma once

#include <optional>
#include <string>
#include <vector>

// The window's command line. The window takes nothing from it: only --help
// and --version are read, and each prints its text and ends the program
// before any display is opened. Every other argument is ignored, Qt's own
// options (-style, -platform...) included.
namespace app {

// The text the first --help or --version on the line asks for, or nothing
// when neither is there and the window is to start.
// Example: {"tolvane", "--version"} gives "tolvane 2.0.0\n"; {"tolvane",
// "-style", "windows"} gives nothing.
std::optional<std::string> InfoText(const std::vector<std::string>& args);

// Writes text to standard output; on Windows, where a window program is
// given none when started from a console, to that console. Gives the exit
// status: 0 when written (or when the reader of a pipe has gone), 1 with one
// line on standard error when it cannot be written.
// Example: PrintInfo("tolvane 2.0.0\n") into /dev/full says "tolvane:
// standard output: No space left on device" and gives 1.
int PrintInfo(const std::string& text);

} // namespace app
