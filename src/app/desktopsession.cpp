/*
 * Takes over Qt's message output while the application object starts, so that a failed start ends
 * in one readable line. Messages gather in file-wide state. A fatal one is explained from the
 * environment and the held texts, and the process ends; otherwise the guard's destructor replays
 * them. Two guards must not overlap, as they share that state.
 */
#include "app/desktopsession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageLogger>
#include <QRegularExpression>

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

std::vector<HeldMessage> g_held;
QByteArray g_program;

void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        // The category is copied because the message is kept beyond this call, and the context
        // only lends its pointer.
        g_held.push_back({type, QByteArray(context.category ? context.category : "default"), text});
        return;
    }
    DisplayEnvironment env{
        qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), qgetenv("QT_QPA_PLATFORM"), {}};
    // Relies on Qt's English wording: a text naming plugin "wayland" yields wayland. Without a
    // match the list stays empty and the answer rests on the variables alone.
    static const QRegularExpression notFound(
        QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
    for (const HeldMessage& m : g_held) {
        const auto match = notFound.match(m.text);
        if (match.hasMatch())
            env.missingPlugins << match.captured(1);
    }
    const QByteArray line = g_program + ": " + MissingDisplayText(env).toLocal8Bit() + '\n';
    // Writes straight to the descriptor and leaves without running destructors or exit handlers,
    // so the held messages are dropped.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.constData(), line.size());
    ::_exit(1);
}

} // namespace

std::unique_ptr<QTranslator> InstallQtTranslations() {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_ja"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    // Qt does not take ownership: the caller must keep the returned pointer for as long as the
    // texts are needed.
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

QString MissingDisplayText(const DisplayEnvironment& e) {
    const QString display = QString::fromLocal8Bit(e.display);
    const QString wayland = QString::fromLocal8Bit(e.waylandDisplay);
    const QString platform = QString::fromLocal8Bit(e.platform);
    // Tested first, since an explicitly named platform explains the failure whatever displays are
    // set.
    if (!platform.isEmpty() && e.missingPlugins.contains(platform))
        return QStringLiteral(
                   "Qt's platform plugin \"%1\" named by QT_QPA_PLATFORM is not installed")
            .arg(platform);
    if (display.isEmpty() && wayland.isEmpty())
        return QStringLiteral("no display: neither DISPLAY (X11) nor WAYLAND_DISPLAY is set");
    if (display.isEmpty() && e.missingPlugins.contains(QStringLiteral("wayland")))
        return QStringLiteral("no display it can use: only a Wayland display (WAYLAND_DISPLAY=%1) "
                              "and Qt's Wayland plugin is not installed (Debian package "
                              "qt6-wayland), and DISPLAY (X11) is not set")
            .arg(wayland);
    if (!display.isEmpty())
        return QStringLiteral("cannot open the X11 display \"%1\" (DISPLAY)").arg(display);
    // Reached only with DISPLAY empty, WAYLAND_DISPLAY set and no "wayland" plugin reported
    // missing.
    return QStringLiteral("cannot open the Wayland display \"%1\" (WAYLAND_DISPLAY)").arg(wayland);
}

DisplayCheck::DisplayCheck(const char* program) {
    g_program = QFileInfo(QString::fromLocal8Bit(program)).fileName().toLocal8Bit();
    qInstallMessageHandler(Hold);
}

DisplayCheck::~DisplayCheck() {
    // Must precede the replay: Hold would otherwise append to g_held while the loop walks it.
    qInstallMessageHandler(nullptr);
    for (const HeldMessage& m : g_held) {
        QMessageLogger log(nullptr, 0, nullptr, m.category.constData());
        switch (m.type) {
        case QtDebugMsg: log.debug("%s", qUtf8Printable(m.text)); break;
        case QtInfoMsg: log.info("%s", qUtf8Printable(m.text)); break;
        case QtWarningMsg: log.warning("%s", qUtf8Printable(m.text)); break;
        default: log.critical("%s", qUtf8Printable(m.text)); break;
        }
    }
    g_held.clear();
}

} // namespace app
