// The window started while another program holds one of the UECS ports.
#include "window_fixture.h"

namespace {

// Checks how the window starts while another socket holds one of its three ports. Each table row
// gives the held port and the state expected of the three endpoints, and one loop starts a window
// for it, sends datagrams, presses the node scan button and closes it. The rows expect endpoints
// to be opened in order and the first failure to end the chain: with 16521 held, the first is
// open, the second exists closed and the third is null. A second test frees the port while the
// window lives and sends again.
struct HeldPortCase {
    int held;
    bool exists[3]; // IdUDPServer1..3 created
    bool open[3];   // and open
};

TEST_F(WindowTest, AHeldPortIsReportedAndTheRestOfStartUpGoesOn) {
    const HeldPortCase cases[] = {
        {TForm1::kDataPort, {true, false, false}, {false, false, false}},
        {TForm1::kRequestPort, {true, true, false}, {true, false, false}},
        {TForm1::kScanPort, {true, true, true}, {true, true, false}},
    };
    const int ports[] = {TForm1::kDataPort, TForm1::kRequestPort, TForm1::kScanPort};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        errors.clear();
        {
            // Another program's socket, with address reuse on its side.
            testing_support::UdpSocket holder("0.0.0.0", c.held, nullptr, /*reuse=*/true);
            ASSERT_TRUE(holder.bound());
            MakeShown();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(
                errors[0],
                QStringLiteral("Could not bind socket. Address and port are already in use."));
            net::Endpoint* endpoints[] = {form->IdUDPServer1, form->IdUDPServer2,
                                          form->IdUDPServer3};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(endpoints[i] != nullptr, c.exists[i]) << i;
                if (endpoints[i])
                    EXPECT_EQ(endpoints[i]->Active(), c.open[i]) << i;
            }
            // Datagrams arrive only on the open ports.
            for (int i = 0; i < 3; ++i)
                if (ports[i] != c.held)
                    sender.SendTo("127.0.0.1", ports[i], QByteArray::number(ports[i]));
            int open = 0;
            for (bool o : c.open)
                open += o;
            EXPECT_TRUE(testing_support::PumpUntil([&] { return form->PacketCount == open; }));
            // With the data port held, open is 0 and the wait above ends at once, so this further
            // pumping is what would reveal a datagram counted by mistake.
            testing_support::PumpFor(100);
            EXPECT_EQ(form->PacketCount, open);
            EXPECT_EQ(form->MemoRecv->LineCount(), 2 * open);

            // A send that needs a missing endpoint is reported, not attempted.
            errors.clear();
            form->RadioButtonSendTgt->setChecked(true);
            form->EditSendIP->setText(QStringLiteral("127.0.0.1"));
            Press(form->ButtonNodeScan);
            // A closed one tries to open again, and its port is still held.
            if (!c.exists[1] || !c.open[1]) {
                ASSERT_EQ(errors.size(), 1u);
                // The scan goes out through the second endpoint. With 16520 held it was never
                // created, giving the not open message; with 16521 held it exists and its retry
                // gives the bind message.
                EXPECT_EQ(errors[0],
                          c.exists[1]
                              ? QStringLiteral(
                                    "Could not bind socket. Address and port are already in use.")
                              : QStringLiteral("Port 16521 is not open."));
                EXPECT_TRUE(form->MemoLog->LineText(form->MemoLog->LineCount() - 1)
                                .endsWith(QStringLiteral("\tノードスキャン送信")));
            } else {
                EXPECT_TRUE(errors.empty());
            }
            errors.clear();
            form->close();
            EXPECT_TRUE(errors.empty());
        }
        form.reset();
    }
}

TEST_F(WindowTest, ASendOnAnEndpointThatFailedToOpenOpensItWhenThePortIsFree) {
    // Held through a pointer so that the port can be released in mid-test while the window stays
    // as it is.
    auto holder =
        std::make_unique<testing_support::UdpSocket>("0.0.0.0", TForm1::kDataPort, nullptr, true);
    MakeShown();
    ASSERT_FALSE(form->IdUDPServer1->Active());
    testing_support::UdpSocket peer;
    form->RadioButtonSendTgt->setChecked(true);
    form->EditSendIP->setText(QStringLiteral("127.0.0.1"));
    form->RadioSendDataPort->setChecked(true);
    errors.clear();
    // Still held: the bind error, nothing sent.
    Press(form->ButtonSend);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              QStringLiteral("Could not bind socket. Address and port are already in use."));
    // The socket's destructor gives up the port. The window is not restarted: the next press alone
    // must open the endpoint.
    holder.reset();
    errors.clear();
    Press(form->ButtonSend);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(form->IdUDPServer1->Active());
}

} // namespace
