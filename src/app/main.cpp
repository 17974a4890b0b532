// Tolvane: a monitor and tester for UECS greenhouse networks. It takes nothing
// from the command line, the environment or any file, and always exits 0.
#include "app/errordialog.h"
#include "app/form1.h"
#include "app/shutdownsignals.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Desktops match the window to its menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolvane.Tolvane"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.github.tolvane.Tolvane")));
    try {
        // A signal ends the event loop like a session that ends: the window is
        // not closed, and its destruction closes the endpoints first.
        app::ShutdownSignals shutdown([] { QCoreApplication::quit(); });
        TForm1 form;
        form.show();
        QApplication::exec();
    } catch (...) {
        Form1 = nullptr;
        app::ShowError(app::CurrentExceptionMessage());
    }
    return 0;
}
