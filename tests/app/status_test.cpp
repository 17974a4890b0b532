// Status log, rate meter and the window's own addresses.
#include "window_fixture.h"

#include "text/cp932.h"
#include "uecs/messages.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QWindow>

namespace {

using Addresses = std::vector<std::uint32_t>;

// Checks the status log, the rate label, the error dialogs and the discovery of the window's own
// addresses. FakeSource replaces the host name, resolver and interface lookups with fixed answers;
// it has to be set between Make and show, because showing the window runs the discovery. An empty
// optional means that the name did not resolve, an empty list that it resolved to nothing. The
// lists are copied into the closures, so callers may pass temporaries. Two tests bring back the
// real modal dialog and work from timer callbacks, since those still run while a dialog is open.
app::AddressSource FakeSource(std::optional<Addresses> resolved, Addresses interfaces = {}) {
    app::AddressSource s;
    s.hostName = [] { return std::optional<QByteArray>("greenhouse-pc"); };
    s.resolve = [resolved](const QByteArray&) { return resolved; };
    s.interfaces = [interfaces] { return interfaces; };
    return s;
}

// Puts the first octet in the highest byte: Ip(192, 168, 1, 10) is 0xC0A8010A. The casts come
// before the shifts because 192 << 24 does not fit in an int. Nothing masks the arguments, so each
// must lie within 0 to 255.
constexpr std::uint32_t Ip(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) |
           std::uint32_t(d);
}

// Unlike the Send tests, these create the window themselves, so that an address source can be set
// before the first show.
class Status : public WindowTest {};

TEST_F(Status, AddLogKeepsTheLastNineLines) {
    Make();
    for (int i = 1; i <= 10; ++i)
        form->AddLog(QStringLiteral("message %1").arg(i));
    // The window was never shown, so no address lines are in the log: of ten messages only the
    // first has dropped out.
    const QStringList lines = MemoLines(form->MemoLog);
    ASSERT_EQ(lines.size(), 9);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("\tmessage 2")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\tmessage 10")));
    // The time stamp, then the message.
    EXPECT_EQ(lines.last().size(), 20 + 10);
    EXPECT_EQ(lines.last()[19], u'\t');
}

TEST_F(Status, AddressLinesAreTrimmedByTheNextAddLog) {
    Make();
    Addresses twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.push_back(Ip(10, 0, 0, i));
    form->SetAddressSource(FakeSource(twelve));
    form->show();
    EXPECT_EQ(form->MemoLog->LineCount(), 12);
    form->AddLog(QStringLiteral("送信"));
    const QStringList lines = MemoLines(form->MemoLog);
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines.first(), QStringLiteral("自分のIPアドレス:10.0.0.5"));
    EXPECT_EQ(lines[7], QStringLiteral("自分のIPアドレス:10.0.0.12"));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\t送信")));
}

TEST_F(Status, RateMeterCountsEveryDeliveredDatagramPerTick) {
    Make();
    // A live tick would also reset PacketCount in the middle of Deliver, which waits for that very
    // field to change.
    form->Timer1->stop(); // the test drives the ticks
    form->CheckBoxRecvStop2->setChecked(true);
    form->CheckBoxFilterEnabled->setChecked(true); // 127.0.0.1 is not 192.168.1.7
    for (int i = 0; i < 3; ++i)
        Deliver(TForm1::kDataPort, "filtered");
    Deliver(TForm1::kRequestPort, "stopped");
    Deliver(TForm1::kScanPort, "filtered too");
    EXPECT_EQ(form->MemoRecv->LineCount(), 0);
    // The tick shows the count and sets it back to zero: 3 + 1 + 1 datagrams give 5 although none
    // reached the memo, and the second tick shows 0.
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(form->Label5->text(), QStringLiteral("5packet/秒"));
    EXPECT_EQ(form->PacketCount, 0);
    form->Timer1Timer(form->Timer1);
    EXPECT_EQ(form->Label5->text(), QStringLiteral("0packet/秒"));
    // The label grows with its caption.
    EXPECT_GT(form->Label5->width(), 6);
    EXPECT_EQ(form->Label5->pos(), QPoint(704, 104));
}

// The error dialogs that are open now, the first opened first.
QList<QMessageBox*> OpenErrorDialogs() {
    QList<QMessageBox*> open;
    // Only visible boxes count, so one that done() has hidden is out of the list even if its
    // object still exists.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            open << box;
    return open;
}

// Closes every open error dialog and waits until each has returned.
bool CloseErrorDialogs() {
    for (QMessageBox* box : OpenErrorDialogs())
        box->done(QMessageBox::Ok);
    return testing_support::PumpUntil([] { return OpenErrorDialogs().isEmpty(); });
}

TEST_F(Status, TimerTicksUpdateTheMeterAlsoWhileADialogIsOpen) {
    Make();
    app::SetErrorSink({}); // the real, modal dialog
    form->RadioButtonSendTgt->setChecked(true);
    // In directed mode an empty address makes the send fail, which is what opens the dialog.
    form->EditSendIP->clear();
    QStringList seen;
    bool delivered = false;
    bool closed = false;
    // While the dialog is open: a datagram arrives and two ticks pass; then close it.
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // The polling starts before the click, so the first rounds may find no dialog yet.
        if (OpenErrorDialogs().isEmpty())
            return;
        if (elapsed.elapsed() > 8000) // a safety bound: never hang the test
            closed = CloseErrorDialogs();
        // Once delivered is set, the short circuit skips SendTo, so one datagram goes out in
        // total; a failed send is tried again 20 ms later.
        if (!delivered && !sender.SendTo("127.0.0.1", TForm1::kDataPort, "during dialog"))
            return;
        delivered = true;
        if (!seen.contains(form->Label5->text()))
            seen << form->Label5->text();
        // One datagram fills two memo lines, a header and its data. Captions are gathered only
        // while a dialog is open, so two different ones prove that the meter changed behind it.
        if (form->MemoRecv->LineCount() == 2 && seen.contains(QStringLiteral("1packet/秒")) &&
            seen.size() >= 2)
            closed = CloseErrorDialogs();
    });
    poll.start(20);
    form->ButtonSend->click();
    // The dialog opens once the click has returned to the event loop.
    EXPECT_TRUE(OpenErrorDialogs().isEmpty());
    // Longer than the 8000 ms bound in the poll, so that the poll gets to close the dialog before
    // this wait gives up.
    EXPECT_TRUE(testing_support::PumpUntil([&] { return closed; }, 10000));
    poll.stop();
    // Closes whatever the poll left open, so that no modal box reaches the next test.
    EXPECT_TRUE(CloseErrorDialogs());
    EXPECT_EQ(form->MemoRecv->LineCount(), 2);
    EXPECT_TRUE(seen.contains(QStringLiteral("1packet/秒"))) << seen.join(u',').toStdString();
}

TEST_F(Status, FailingTicksOfAutomaticSendingShareOneDialogThatCountsThem) {
    MakeShown();
    app::SetErrorSink({}); // the real, modal dialog
    form->RadioButtonSendTgt->setChecked(true);
    // Nothing answers a name lookup inside this private namespace.
    form->EditSendIP->setText(QStringLiteral("no-such-node.invalid"));
    const qsizetype linesBefore = form->MemoLog->LineCount();
    QTest::mouseClick(form->ButtonAutoSend, Qt::LeftButton);
    form->TimerAutoSend->setInterval(200); // the same timer, quicker ticks
    // Watch while the dialog stays open: every tick adds its status line and
    // fails again; the one dialog counts the failures. Then close it and
    // click 自動送信停止 before the next tick. (A click that the dialog blocks
    // is the end-to-end test's: QTest hands events to the widget directly.)
    constexpr int kRepeats = 4;
    qsizetype mostOpen = 0;
    qsizetype linesWhenCounted = -1;
    bool done = false;
    QString text;
    QWidget* owner = nullptr;
    QWindow* transientFor = nullptr;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        const QList<QMessageBox*> open = OpenErrorDialogs();
        mostOpen = std::max(mostOpen, open.size());
        if (open.size() != 1 || done)
            return;
        QMessageBox* box = open.first();
        // A safety bound, not a measured time.
        if (box->informativeText() != app::RepeatText(kRepeats) && elapsed.elapsed() < 20000)
            return;
        linesWhenCounted = form->MemoLog->LineCount() - linesBefore;
        text = box->text();
        owner = box->parentWidget();
        transientFor = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        EXPECT_EQ(box->windowTitle(), app::ApplicationTitle());
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        box->done(QMessageBox::Ok);
        QTest::mouseClick(form->ButtonAutoSendStop, Qt::LeftButton);
        done = true;
    });
    watch.start(10);
    EXPECT_TRUE(testing_support::PumpUntil([&] { return done; }, 30000));
    watch.stop();
    EXPECT_TRUE(CloseErrorDialogs());
    EXPECT_EQ(mostOpen, 1);
    // One line a tick: the first failure and each one counted since.
    EXPECT_EQ(linesWhenCounted, kRepeats + 1);
    EXPECT_EQ(text, QStringLiteral("Socket Error # 11001\r\nHost not found."));
    EXPECT_EQ(owner, form.get());
    EXPECT_EQ(transientFor, form->windowHandle());
    EXPECT_FALSE(form->TimerAutoSend->isActive());
    EXPECT_TRUE(form->ButtonAutoSend->isEnabled());
    for (qsizetype i = linesBefore; i < form->MemoLog->LineCount(); ++i)
        EXPECT_TRUE(form->MemoLog->LineText(i).endsWith(QStringLiteral("\t送信")));
}

TEST_F(Status, AnotherFailureWaitsForTheOpenDialogAndIsCountedThere) {
    MakeShown();
    app::SetErrorSink({}); // the real, modal dialog
    // What each dialog showed when it was closed: its text and its count line.
    QStringList shown;
    QTimer watch;
    int step = 0;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        const QList<QMessageBox*> open = OpenErrorDialogs();
        if (open.size() != 1)
            return;
        QMessageBox* box = open.first();
        if (step == 0) {
            // Under the first dialog: two of another text, one of its own.
            app::ShowErrorLater(QStringLiteral("second"));
            app::ShowErrorLater(QStringLiteral("second"));
            app::ShowErrorLater(QStringLiteral("first"));
            ++step;
            return;
        }
        shown << box->text() + u'|' + box->informativeText();
        box->done(QMessageBox::Ok);
    });
    watch.start(10);
    app::ShowErrorLater(QStringLiteral("first"));
    EXPECT_TRUE(testing_support::PumpUntil([&] { return shown.size() == 2; }, 10000));
    // Nothing else waits.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(OpenErrorDialogs().isEmpty());
    watch.stop();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("first.|") + app::RepeatText(1),
                                  QStringLiteral("second.|") + app::RepeatText(1)}));
}

TEST_F(Status, FirstShowListsAddressesAndFillsTheMessage) {
    Make();
    form->SetAddressSource(FakeSource(Addresses{Ip(192, 168, 1, 10), Ip(10, 0, 0, 5)}));
    form->show();
    EXPECT_EQ(MemoLines(form->MemoLog),
              (QStringList{QStringLiteral("自分のIPアドレス:192.168.1.10"),
                           QStringLiteral("自分のIPアドレス:10.0.0.5")}));
    EXPECT_EQ(form->LocalAddressCount, 2);
    EXPECT_EQ(form->EditSend->text(), text::DecodeCp932(uecs::BuildDataMessage("192.168.1.10")));
    for (int i = 2; i < 64; ++i)
        EXPECT_EQ(form->LocalAddresses[static_cast<size_t>(i)], QByteArray("127.0.0.1"));
}

TEST_F(Status, AShowWithTheSameCountListsNothingButRebuildsTheMessage) {
    Make();
    form->SetAddressSource(FakeSource(Addresses{Ip(192, 168, 1, 10)}));
    form->show();
    form->hide();
    form->EditSend->setText(QStringLiteral("edited"));
    form->SetAddressSource(FakeSource(Addresses{Ip(172, 16, 0, 1)}));
    form->show();
    EXPECT_EQ(form->MemoLog->LineCount(), 1);
    EXPECT_EQ(form->EditSend->text(), text::DecodeCp932(uecs::BuildDataMessage("172.16.0.1")));
}

// One discovery with its expected outcome, always on a fresh window; entry 0 is defined even when
// the count is 0.
struct DiscoveryCase {
    const char* name;
    std::optional<Addresses> resolved;
    Addresses interfaces;
    int count;         // LocalAddressCount after the show
    int lines;         // lines listed
    const char* first; // entry 0
};

TEST_F(Status, DiscoveryCases) {
    Addresses seventy;
    for (int i = 0; i < 70; ++i)
        seventy.push_back(Ip(10, 1, i / 256, i % 256));
    const DiscoveryCase cases[] = {
        {"name does not resolve", std::nullopt, {}, 0, 0, "127.0.0.1"},
        {"empty answer", Addresses{}, {}, 0, 0, "127.0.0.1"},
        {"seventy addresses", seventy, {}, 64, 64, "10.1.0.0"},
        {"only loopback, interfaces present", Addresses{Ip(127, 0, 1, 1)},
         Addresses{Ip(192, 168, 7, 20), Ip(10, 9, 8, 7)}, 2, 2, "192.168.7.20"},
        {"only loopback, no interfaces", Addresses{Ip(127, 0, 1, 1)}, {}, 1, 1, "127.0.1.1"},
        {"loopback among others is kept", Addresses{Ip(127, 0, 1, 1), Ip(10, 0, 0, 5)},
         Addresses{Ip(192, 168, 7, 20)}, 2, 2, "127.0.1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        form->SetAddressSource(FakeSource(c.resolved, c.interfaces));
        form->show();
        EXPECT_EQ(form->LocalAddressCount, c.count);
        EXPECT_EQ(form->MemoLog->LineCount(), c.lines);
        EXPECT_EQ(form->LocalAddresses[0], QByteArray(c.first));
        EXPECT_EQ(form->EditSend->text(), text::DecodeCp932(uecs::BuildDataMessage(c.first)));
        EXPECT_EQ(form->LocalAddresses[63],
                  c.count == 64 ? QByteArray("10.1.0.63") : QByteArray("127.0.0.1"));
        form.reset();
    }
    // The host name's 145-byte message when nothing resolves.
    EXPECT_EQ(uecs::BuildDataMessage("127.0.0.1").size(), 145);
}

TEST_F(Status, AFailedDiscoveryKeepsTheCount) {
    Make();
    form->SetAddressSource(FakeSource(Addresses{Ip(10, 0, 0, 1), Ip(10, 0, 0, 2)}));
    form->show();
    form->hide();
    form->SetAddressSource(FakeSource(std::nullopt));
    form->show();
    // The failed lookup leaves the count at 2 but fills the entries with loopback again. No line
    // is added, so the log still shows the two addresses of the first show.
    EXPECT_EQ(form->LocalAddressCount, 2);
    EXPECT_EQ(form->LocalAddresses[0], QByteArray("127.0.0.1"));
    EXPECT_EQ(form->MemoLog->LineCount(), 2);
}

} // namespace
