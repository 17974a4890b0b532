// Tolvane: a monitor and tester for UECS greenhouse networks. It takes nothing
// from the command line, the environment or any file, and exits 0, unless no
// display can be opened at all (one line says what is missing; status 1).
// Only --help and --version are read: they print and end the program before
// any display is opened.
#include "app/commandline.h"
#include "app/desktopsession.h"
#include "app/errordialog.h"
#include "app/form1.h"
#include "app/shutdownsignals.h"

#include <QApplication>
#include <QIcon>

#include <memory>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (const auto info = app::InfoText(std::vector<std::string>(argv, argv + argc)))
        return app::PrintInfo(*info);
    // Qt hears only the program's name: its own options (-style, -reverse,
    // -qwindowtitle, -platform...) would change the window, which takes
    // nothing from the command line. What the environment sets for Qt
    // (QT_QPA_PLATFORM, QT_SCALE_FACTOR...) still applies.
    char fallbackName[] = "tolvane";
    char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    std::optional<app::DisplayCheck> displayCheck(std::in_place, qtArgv[0]);
    QApplication application(qtArgc, qtArgv);
    displayCheck.reset();
    const std::unique_ptr<QTranslator> qtTexts = app::InstallQtTranslations();
    // Desktops match the window to its menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolvane.Tolvane"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.github.tolvane.Tolvane")));
    try {
        // A signal ends the event loop like a session that ends: the window is
        // not closed, and its destruction closes the endpoints first. It also
        // ends the loop of a dialog that is open, the start-up one included;
        // what remains of start-up then skips the show and the event loop.
        app::ShutdownSignals shutdown([] { QCoreApplication::exit(0); });
        TForm1 form;
        if (!app::EndRequested())
            form.show();
        if (!app::EndRequested())
            QApplication::exec();
    } catch (...) {
        Form1 = nullptr;
        app::ShowError(app::CurrentExceptionMessage());
    }
    return 0;
}
