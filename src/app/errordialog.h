#pragma once

#include <QString>

#include <functional>

namespace app {

// The dialog text of a failure: the message, with "." appended when it is not
// empty and its last character sorts after ".".
// Example: "Host not found" gives "Host not found."; "(x)" stays "(x)".
QString ErrorText(const QString& message);

// The application title from the program file: its name without directory,
// cut before the first ".", every character after the first in lower case.
// Example: "/usr/bin/Tolvane.exe" gives "Tolvane"; "a.b.c" gives "a".
QString TitleFromProgramPath(const QString& path);

// The title of this process's error dialogs.
QString ApplicationTitle();

// Shows a failure: an application-modal box with the stop icon and one OK
// button; nothing once the program has been told to end (see
// ShutdownSignals). Tests may divert it with SetErrorSink (an empty sink
// restores the box).
void ShowError(const QString& message);
using ErrorSink = std::function<void(const QString& text, const QString& title)>;
void SetErrorSink(ErrorSink sink);

// Runs fn and shows whatever it throws at once, so that no exception ever
// crosses the event loop. For the window's construction, show and close.
void Guarded(const std::function<void()>& fn);

// Runs fn, a handler the event loop called (a button, a timer tick), and
// shows whatever it throws once that handler has returned to the event loop.
// A dialog run inside the handler would hold its timer: Qt fires a timer
// again only after its slot has returned. Each failure gets its own dialog,
// in the order the failures happened.
void GuardedHandler(const std::function<void()>& fn);

// Shows a failure from the event loop as soon as it runs again.
void ShowErrorLater(const QString& message);

// The message of the exception being handled (call inside a catch block).
QString CurrentExceptionMessage();

} // namespace app
