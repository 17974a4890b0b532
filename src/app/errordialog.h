#pragma once

#include "text/errortext.h"

#include <QString>

#include <functional>

namespace app {

// The dialog text of a failure: the rule tolvane-cli words its failures by too.
using text::ErrorText;

// The application title from the program file: its name without directory,
// cut before the first ".", every character after the first in lower case.
// Example: "/usr/bin/Tolvane.exe" gives "Tolvane"; "a.b.c" gives "a".
QString TitleFromProgramPath(const QString& path);

// The title of this process's error dialogs.
QString ApplicationTitle();

// Shows a failure: an application-modal box with the stop icon and one OK
// button, owned by the main window once that is on the screen (so it stays
// above it); nothing once the program has been told to end (see
// ShutdownSignals). While a box with the same text is open, no second box
// opens: the open one counts the failure and says how often it came again
// (RepeatText). Tests may divert it with SetErrorSink (an empty sink restores
// the box; a sink sees every failure).
void ShowError(const QString& message);
using ErrorSink = std::function<void(const QString& text, const QString& title)>;
void SetErrorSink(ErrorSink sink);

// The line an open error box adds under its text when the same failure came
// again `repeats` times after the one it shows.
// Example: 3 gives "同じエラーがさらに 3 回発生しました。".
QString RepeatText(int repeats);

// Runs fn and shows whatever it throws at once, so that no exception ever
// crosses the event loop. For the window's construction, show and close.
void Guarded(const std::function<void()>& fn);

// Runs fn, a handler the event loop called (a button, a timer tick), and
// shows whatever it throws once that handler has returned to the event loop.
// A dialog run inside the handler would hold its timer: Qt fires a timer
// again only after its slot has returned.
void GuardedHandler(const std::function<void()>& fn);

// Shows a failure from the event loop as soon as it runs again. One box is
// open at a time: a failure whose text an open box shows is counted on it; a
// failure with another text waits until the open box is closed, then gets a
// box of its own (failures waiting with the same text are counted on one
// waiting entry), in the order the texts first failed. So a timer that fails
// every tick under its own box keeps one box on the screen, never a pile.
void ShowErrorLater(const QString& message);

// The message of the exception being handled (call inside a catch block).
QString CurrentExceptionMessage();

} // namespace app
