// Sending from the window to a peer in a second network namespace, over a
// veth pair (run through tests/lib/pair.sh).
#include "window_fixture.h"

#include "text/cp932.h"
#include "uecs/messages.h"

#include <QClipboard>

#include <map>

namespace {

using testing_support::UdpSocket;

class Send : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        peerNetns = qgetenv("TOLVANE_PEER_NETNS");
        ASSERT_FALSE(peerNetns.isEmpty()) << "run through tests/lib/pair.sh";
        ownAddress = qgetenv("TOLVANE_OWN_ADDR").toStdString();
        peerAddress = QString::fromLatin1(qgetenv("TOLVANE_PEER_ADDR"));
        for (int port : {TForm1::kDataPort, TForm1::kRequestPort, TForm1::kScanPort}) {
            peers[port] = std::make_unique<UdpSocket>("0.0.0.0", port, peerNetns.constData());
            ASSERT_TRUE(peers[port]->bound());
        }
        MakeShown();
        form->EditSendIP->setText(peerAddress);
    }
    // The one datagram that arrived at the peer, on whichever port.
    struct Arrival {
        int port;
        testing_support::Received datagram;
    };
    std::vector<Arrival> Arrivals(size_t expected, int quietMs = 150) {
        std::vector<Arrival> out;
        testing_support::PumpUntil([&] {
            Collect(out);
            return out.size() >= expected;
        });
        testing_support::PumpFor(quietMs);
        Collect(out);
        return out;
    }
    void Collect(std::vector<Arrival>& out) {
        for (auto& [port, socket] : peers)
            while (auto r = socket->Receive(0))
                out.push_back({port, *r});
    }
    QString LastStatus() const {
        const QString line = form->MemoLog->LineText(form->MemoLog->LineCount() - 1);
        return line.mid(20);
    }

    QByteArray peerNetns;
    std::string ownAddress;
    QString peerAddress;
    std::map<int, std::unique_ptr<UdpSocket>> peers;
};

TEST_F(Send, EveryTargetAndPortChoice) {
    struct Case {
        const char* name;
        QAbstractButton* target;
        QRadioButton* portButton;
        QPushButton* command;
        QString status;
        int destination;
        int source;
        QByteArray payload;
    };
    form->EditSend->setText(QStringLiteral("<UECS>温度</UECS>"));
    const QByteArray edited = text::EncodeCp932(QStringLiteral("<UECS>温度</UECS>"));
    const Case cases[] = {
        {"send, broadcast, 16520", form->RadioButtonSendBcast, form->RadioSendDataPort,
         form->ButtonSend, QStringLiteral("送信(Broadcast)"), 16520, 16520, edited},
        {"send, broadcast, 16521", form->RadioButtonSendBcast, form->RadioSendReqPort,
         form->ButtonSend, QStringLiteral("送信(Broadcast)"), 16521, 16520, edited},
        {"send, directed, 16529", form->RadioButtonSendTgt, form->RadioSendScanPort,
         form->ButtonSend, QStringLiteral("送信"), 16529, 16520, edited},
        {"send, directed, 16520", form->RadioButtonSendTgt, form->RadioSendDataPort,
         form->ButtonSend, QStringLiteral("送信"), 16520, 16520, edited},
        {"node scan, broadcast", form->RadioButtonSendBcast, form->RadioSendDataPort,
         form->ButtonNodeScan, QStringLiteral("ノードスキャン送信(Broadcast)"), 16529, 16521,
         uecs::BuildNodeScanMessage()},
        {"node scan, directed", form->RadioButtonSendTgt, form->RadioSendReqPort,
         form->ButtonNodeScan, QStringLiteral("ノードスキャン送信"), 16529, 16521,
         uecs::BuildNodeScanMessage()},
        {"ccm scan, broadcast", form->RadioButtonSendBcast, form->RadioSendReqPort,
         form->ButtonCCMScan, QStringLiteral("CCMスキャン送信(Broadcast)"), 16529, 16521,
         uecs::BuildCCMScanMessage(1)},
        {"ccm scan, directed", form->RadioButtonSendTgt, form->RadioSendDataPort,
         form->ButtonCCMScan, QStringLiteral("CCMスキャン送信"), 16529, 16521,
         uecs::BuildCCMScanMessage(1)},
        {"search, broadcast", form->RadioButtonSendBcast, form->RadioSendScanPort,
         form->ButtonSrchCCM, QStringLiteral("CCM提供者サーチ送信(Broadcast)"), 16521, 16521,
         uecs::BuildSearchMessage("Time")},
        {"search, directed", form->RadioButtonSendTgt, form->RadioSendDataPort, form->ButtonSrchCCM,
         QStringLiteral("CCM提供者サーチ送信"), 16521, 16521, uecs::BuildSearchMessage("Time")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.target->setChecked(true);
        c.portButton->setChecked(true);
        const qsizetype lines = form->MemoLog->LineCount();
        QTest::mouseClick(c.command, Qt::LeftButton);
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].toStdString());
        EXPECT_EQ(form->MemoLog->LineCount(), std::min<qsizetype>(lines + 1, 9));
        EXPECT_EQ(LastStatus(), c.status);
        const auto got = Arrivals(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].port, c.destination);
        EXPECT_EQ(got[0].datagram.port, c.source);
        EXPECT_EQ(got[0].datagram.address, ownAddress);
        EXPECT_EQ(got[0].datagram.data, c.payload);
    }
}

TEST_F(Send, DefaultsAtStart) {
    // The edit holds the DATA message of the first own address (10.250.0.1 here).
    EXPECT_EQ(form->EditSend->text(),
              text::DecodeCp932(uecs::BuildDataMessage(QByteArray::fromStdString(ownAddress))));
    QTest::mouseClick(form->ButtonSend, Qt::LeftButton);
    auto got = Arrivals(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 16520);
    EXPECT_EQ(got[0].datagram.port, 16520);
    EXPECT_EQ(got[0].datagram.data, uecs::BuildDataMessage(QByteArray::fromStdString(ownAddress)));
    EXPECT_EQ(LastStatus(), QStringLiteral("送信(Broadcast)"));
    QTest::mouseClick(form->ButtonNodeScan, Qt::LeftButton);
    got = Arrivals(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].port, 16529);
    EXPECT_EQ(got[0].datagram.data.size(), 60);
}

TEST_F(Send, ScanPageAndSearchType) {
    struct Case {
        const char* name;
        std::function<void()> set;
        QPushButton* command;
        qsizetype length;
    };
    // The lengths tell the cases apart. Page 1 gives 68 bytes and a two-digit page one more, so 69
    // shows that 150 became 99; three digits would make 70. The search message shrinks from 100 to
    // 96 bytes when the four letters of Time are gone.
    const Case cases[] = {
        {"page 0", [&] { form->CSpinScanPage->setText(QStringLiteral("0")); }, form->ButtonCCMScan,
         59},
        {"page 1", [&] { form->CSpinScanPage->setText(QStringLiteral("1")); }, form->ButtonCCMScan,
         68},
        {"page typed 150 turns 99", [&] { form->CSpinScanPage->setText(QStringLiteral("150")); },
         form->ButtonCCMScan, 69},
        {"type Time", [&] { form->EditSrchCCM->setText(QStringLiteral("Time")); },
         form->ButtonSrchCCM, 100},
        {"empty type", [&] { form->EditSrchCCM->clear(); }, form->ButtonSrchCCM, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        // A click takes the focus first, as a person's click does.
        form->CSpinScanPage->setFocus();
        // The page box has the focus at this point, so the click takes it away as it would after
        // typing, and the corrected page must be in place before the message is built.
        QTest::mouseClick(c.command, Qt::LeftButton);
        const auto got = Arrivals(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].datagram.data.size(), c.length);
    }
}

TEST_F(Send, APastedMessageGoesOutAsOneLine) {
    QApplication::clipboard()->setText(QStringLiteral("<UECS>\r\n<DATA>温度</DATA>\n</UECS>\r\n"));
    form->EditSend->setFocus();
    // Without the selection the paste would be inserted into the default message instead of
    // replacing it.
    form->EditSend->selectAll();
    QTest::keyClick(form->EditSend, Qt::Key_V, Qt::ControlModifier);
    QTest::mouseClick(form->ButtonSend, Qt::LeftButton);
    const auto got = Arrivals(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].datagram.data,
              text::EncodeCp932(QStringLiteral("<UECS><DATA>温度</DATA></UECS>")));
}

TEST_F(Send, EmptyEditSendsAnEmptyDatagram) {
    form->EditSend->clear();
    Press(form->ButtonSend);
    const auto got = Arrivals(1);
    // UDP carries datagrams of zero length, and Collect tests whether one was received, not how
    // long it is, so an empty one still counts.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].datagram.data.size(), 0);
}

TEST_F(Send, UnresolvableAddressKeepsTheStatusLineAndSendsNothing) {
    form->RadioButtonSendTgt->setChecked(true);
    for (QPushButton* b : {form->ButtonSend, form->ButtonNodeScan}) {
        // Cleared for each button, so the size check below counts the errors of this press alone.
        errors.clear();
        form->EditSendIP->setText(QStringLiteral("no-such-node.invalid"));
        Press(b);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].endsWith(QStringLiteral("Host not found.")))
            << errors[0].toStdString();
        EXPECT_EQ(LastStatus(), b == form->ButtonSend ? QStringLiteral("送信")
                                                      : QStringLiteral("ノードスキャン送信"));
    }
    // One check after both presses is enough, as a datagram from either would still be waiting in
    // a peer socket.
    EXPECT_TRUE(Arrivals(0).empty());
}

TEST_F(Send, AutomaticSending) {
    EXPECT_EQ(form->TimerAutoSend->interval(), 1000);
    form->RadioButtonSendTgt->setChecked(true);
    form->EditSend->setText(QStringLiteral("auto"));
    QTest::mouseClick(form->ButtonAutoSend, Qt::LeftButton);
    EXPECT_TRUE(form->ButtonAutoSendStop->isEnabled());
    EXPECT_FALSE(form->ButtonAutoSend->isEnabled());
    EXPECT_FALSE(form->ButtonSend->isEnabled());
    EXPECT_FALSE(form->EditSend->isEnabled());
    EXPECT_TRUE(form->TimerAutoSend->isActive());
    const qsizetype linesAtClick = form->MemoLog->LineCount();
    // The first datagram is due with the first tick after 1000 ms, so 100 ms of quiet show that
    // the click itself sends nothing.
    EXPECT_TRUE(Arrivals(0, 100).empty()) << "sent at the click";
    EXPECT_EQ(form->MemoLog->LineCount(), linesAtClick);
    // Ticks come from the timer; a shorter interval keeps the test quick.
    form->TimerAutoSend->setInterval(100);
    auto got = Arrivals(2, 0);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].port, 16520);
    EXPECT_EQ(got[0].datagram.data, QByteArray("auto"));
    // A port change applies from the next tick.
    form->RadioSendScanPort->setChecked(true);
    // This first call may still pick up a datagram sent to 16520 before the change; the next call
    // is the one that counts.
    Arrivals(1, 0);
    got = Arrivals(1, 0);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got.back().port, 16529);
    EXPECT_EQ(LastStatus(), QStringLiteral("送信"));
    // A failing tick reports and the next tick sends again.
    form->EditSendIP->setText(QStringLiteral("no-such-node.invalid"));
    // Two errors are needed: the second proves that the timer went on after the first failure.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return errors.size() >= 2; }));
    EXPECT_TRUE(form->TimerAutoSend->isActive());
    form->EditSendIP->setText(peerAddress);
    // Empties the peer sockets, so the datagram awaited next cannot be a leftover from before the
    // failures.
    Arrivals(0, 0);
    EXPECT_GE(Arrivals(1, 0).size(), 1u);

    QTest::mouseClick(form->ButtonAutoSendStop, Qt::LeftButton);
    EXPECT_FALSE(form->ButtonAutoSendStop->isEnabled());
    EXPECT_TRUE(form->ButtonAutoSend->isEnabled());
    EXPECT_TRUE(form->ButtonSend->isEnabled());
    EXPECT_TRUE(form->EditSend->isEnabled());
    EXPECT_FALSE(form->TimerAutoSend->isActive());
    // Takes out what was sent before the stop. The 400 ms that follow would hold about four ticks
    // of 100 ms if the timer still ran.
    Arrivals(0, 0);
    EXPECT_TRUE(Arrivals(0, 400).empty()) << "sent after the stop";
}

TEST_F(Send, UnreachableDestinationShowsTheSocketError) {
    form->RadioButtonSendTgt->setChecked(true);
    // No route leads there from this namespace.
    form->EditSendIP->setText(QStringLiteral("10.251.0.9"));
    Press(form->ButtonSend);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], QStringLiteral("Socket Error # 10051\r\nNetwork is unreachable."));
    EXPECT_EQ(LastStatus(), QStringLiteral("送信"));
}

} // namespace
