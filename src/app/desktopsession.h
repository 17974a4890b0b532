#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>

namespace app {

// Loads Qt's own Japanese texts (the edits' context menus, dialog buttons),
// the window's language whatever the locale. Nothing when they are not
// installed (Debian package qt6-translations-l10n): those texts stay English.
std::unique_ptr<QTranslator> InstallQtTranslations();

// What the environment offers for a window, as Qt's platform start-up sees it.
struct DisplayEnvironment {
    QByteArray display;         // DISPLAY
    QByteArray waylandDisplay;  // WAYLAND_DISPLAY
    QByteArray platform;        // QT_QPA_PLATFORM
    QStringList missingPlugins; // platform plugins Qt looked for and did not find
};

// The one line that says why no window can be opened.
// Example: nothing set gives
//   "no display: neither DISPLAY (X11) nor WAYLAND_DISPLAY is set".
QString MissingDisplayText(const DisplayEnvironment& environment);

// Held around the construction of the QApplication. Where Qt can start no
// platform, it would abort (status 134) with advice to reinstall; instead the
// program prints "<program>: " and MissingDisplayText on one line and exits
// with status 1. Qt's messages meanwhile are held back and passed on once the
// platform has started.
class DisplayCheck {
public:
    explicit DisplayCheck(const char* program);
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;
};

} // namespace app
