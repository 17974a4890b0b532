// Tells whether a message box on the screen shows a given text. Qt's message
// boxes offer their text to no one on X11 (Ctrl+C copies it on Windows only),
// so this shows a critical message box of its own with the expected text, in
// the same style, fonts and display, and compares the two windows' pixels
// (their frames, and so their titles, aside).
//   e2e-dialogmatch WINDOW_ID TEXT OUT_DIR
// Exit 0: the same pixels; 1: they differ (both images are saved in OUT_DIR
// as seen.png and expected.png); 2: a failure.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {

void Pause(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QImage Grab(WId window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return screen->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

// Grabs until two grabs in a row agree, so that a paint under way is not taken.
QImage SettledGrab(WId window) {
    QImage last = Grab(window);
    for (int i = 0; i < 40; ++i) {
        Pause(100);
        QImage next = Grab(window);
        if (!next.isNull() && next == last)
            return next;
        last = next;
    }
    return last;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e-dialogmatch WINDOW_ID TEXT OUT_DIR\n");
        return 2;
    }
    bool ok = false;
    const WId target = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
    if (!ok || target == 0) {
        std::fprintf(stderr, "e2e-dialogmatch: bad window id %s\n", argv[1]);
        return 2;
    }
    const QString text = QString::fromUtf8(argv[2]);
    const QDir out(QString::fromLocal8Bit(argv[3]));

    // The window on the screen first, while it is still the active one.
    const QImage seen = SettledGrab(target);
    if (seen.isNull()) {
        std::fprintf(stderr, "e2e-dialogmatch: cannot grab window %s\n", argv[1]);
        return 2;
    }

    QMessageBox box(QMessageBox::Critical, QStringLiteral("e2e-dialogmatch"), text,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.show();
    box.raise();
    box.activateWindow();
    QElapsedTimer timer;
    timer.start();
    while (!box.isActiveWindow() && timer.elapsed() < 5000)
        Pause(20);
    const QImage expected = SettledGrab(box.winId());

    seen.save(out.filePath(QStringLiteral("seen.png")));
    expected.save(out.filePath(QStringLiteral("expected.png")));
    if (seen.size() != expected.size()) {
        std::printf("differs: %dx%d on the screen, %dx%d expected\n", seen.width(), seen.height(),
                    expected.width(), expected.height());
        return 1;
    }
    qint64 differing = 0;
    for (int y = 0; y < seen.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(seen.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < seen.width(); ++x)
            differing += a[x] != b[x];
    }
    if (differing) {
        std::printf("differs: %lld of %lld pixels\n", static_cast<long long>(differing),
                    static_cast<long long>(seen.width()) * seen.height());
        return 1;
    }
    std::printf("same: %dx%d\n", seen.width(), seen.height());
    return 0;
}
