// What the desktop's X server sees of the window's controls (run through
// tests/app/xvfb.sh).
#include "support/udp.h"
#include "ui/linememo.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Whether this process can start another program: not under qemu's
// user-mode emulation, whose clone() lacks what QProcess asks for.
bool CanStartPrograms() {
    QProcess probe;
    probe.start(QStringLiteral("xclip"), {QStringLiteral("-version")});
    probe.waitForFinished(10000);
    return probe.error() != QProcess::FailedToStart;
}

// The X server's primary selection as another program reads it.
QString PrimaryAsOthersSeeIt() {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
    EXPECT_NE(xclip.error(), QProcess::FailedToStart);
    // The selection is served by this process's event loop: keep it running.
    testing_support::PumpUntil([&] { return xclip.state() == QProcess::NotRunning; });
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

TEST(X11, AMemoSelectionIsOfferedAsThePrimarySelection) {
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "xclip is not installed";
    if (!CanStartPrograms())
        GTEST_SKIP() << "this process cannot start xclip (QProcess fails here, as under qemu-user)";
    ASSERT_TRUE(QApplication::clipboard()->supportsSelection());
    ui::LineMemo memo;
    memo.resize(400, 200);
    memo.AppendLine("first line");
    memo.AppendLine("second line");
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    QApplication::clipboard()->setText(QStringLiteral("before"), QClipboard::Selection);

    // A drag across the start of both lines.
    QWidget* view = memo.viewport();
    const int h = view->fontMetrics().height();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(2, h / 2));
    QMouseEvent move(QEvent::MouseMove, QPointF(400 - 20, h + h / 2),
                     view->mapToGlobal(QPointF(380, h + h / 2)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(380, h + h / 2));
    ASSERT_TRUE(memo.HasSelection());
    EXPECT_EQ(PrimaryAsOthersSeeIt(), memo.SelectedText());
    EXPECT_TRUE(memo.SelectedText().startsWith(QStringLiteral("first line\nsecond")));

    // Ctrl+A selects everything, and offers it too.
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(PrimaryAsOthersSeeIt(), QStringLiteral("first line\nsecond line"));
}

} // namespace
