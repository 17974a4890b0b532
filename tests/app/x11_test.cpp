// What the desktop's X server sees of the window's controls (run through
// tests/app/xvfb.sh).
#include "support/udp.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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

// Runs xdotool with ARGS (the X server's test extension: a real press or
// move, as the mouse makes them), keeping the event loop running meanwhile.
void Xdotool(const QStringList& args) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), args);
    ASSERT_NE(xdotool.error(), QProcess::FailedToStart);
    testing_support::PumpUntil([&] { return xdotool.state() == QProcess::NotRunning; });
    EXPECT_EQ(xdotool.exitCode(), 0) << args.join(u' ').toStdString();
}

// The up arrow of a spin edit pressed with the real mouse button: it steps
// with the press, repeats while held (first after 400 ms, then every
// 100 ms) and adds nothing at the release. The times are checked as a
// sequence, never as a speed: a repeat never comes before its delay (less a
// tenth: Qt's coarse timers may fire 5 % early, and the clock here starts at
// the step, a little after the button's timer), and the count lies between
// what a slow machine and the nominal pace give.
TEST(X11, ASpinArrowStepsAtThePressRepeatsWhileHeldAndNotAtTheRelease) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    if (!CanStartPrograms())
        GTEST_SKIP()
            << "this process cannot start xdotool (QProcess fails here, as under qemu-user)";
    QWidget top;
    auto* spin = new ui::SpinEdit(&top);
    spin->SetRange(0, 1000);
    spin->SetValue(300);
    spin->setGeometry(10, 10, 57, 21);
    top.resize(100, 50);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    // What happens, in order: 's' a step (the text changed), 'r' the
    // button's release by the mouse; with the time of each.
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<char, qint64>> events;
    QObject::connect(spin->Editor(), &QLineEdit::textChanged, &top,
                     [&] { events.emplace_back('s', clock.elapsed()); });
    QToolButton* up = spin->UpButton();
    // Qt reports each repeat as a release and a new press of a button that
    // stays down; the mouse's release leaves it up.
    QObject::connect(up, &QToolButton::released, &top, [&] {
        if (!up->isDown())
            events.emplace_back('r', clock.elapsed());
    });
    const QPoint at = up->mapToGlobal(up->rect().center());
    Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    testing_support::PumpFor(100);
    const auto sequence = [&] {
        std::string s;
        for (const auto& e : events)
            s += e.first;
        return s;
    };

    // A click of 50 ms (one xdotool, so the button is held that long): one
    // step, before the release.
    Xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
             QStringLiteral("0.05"), QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !up->isDown() && !events.empty(); }));
    testing_support::PumpFor(600);
    EXPECT_EQ(sequence(), "sr");
    EXPECT_EQ(spin->text(), QStringLiteral("301"));

    // Held for a second: the press's step, repeats, the release, nothing
    // after it.
    events.clear();
    Xdotool({QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
             QStringLiteral("1"), QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !up->isDown() && !events.empty(); }));
    testing_support::PumpFor(300);
    const std::string seen = sequence();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.find('r'), seen.size() - 1) << seen << ": a step after the release";
    std::vector<qint64> steps;
    for (const auto& e : events) {
        if (e.first == 's')
            steps.push_back(e.second);
    }
    const qint64 held = events.back().second - events.front().second;
    const auto repeats = static_cast<qint64>(steps.size()) - 1;
    EXPECT_EQ(spin->text(), QString::number(302 + repeats));
    ASSERT_GE(repeats, 2) << "held " << held << " ms";
    EXPECT_LE(repeats, 1 + (held - 360) / 90) << "held " << held << " ms";
    EXPECT_GE(steps[1] - steps[0], 360);
    for (size_t i = 2; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(steps[i] - steps[i - 1], 90);
    }
}

} // namespace
