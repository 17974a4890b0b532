// The window's sending: the edited message once or every second, and the
// node scan, CCM scan and provider search requests.
#include "app/form1.h"

#include "text/cp932.h"
#include "text/error.h"
#include "uecs/messages.h"
#include "ui/spinedit.h"

namespace {

// The endpoint a send needs; one that was never created (the start-up
// stopped at an earlier port) is reported, never touched.
net::Endpoint& Require(net::Endpoint* endpoint, int port) {
    // A null endpoint turns into an exception whose text names the port. The callers add their
    // status line first, so that line stands in the log even when this throws.
    if (!endpoint)
        throw text::Exception("Port " + QByteArray::number(port) + " is not open");
    return *endpoint;
}

} // namespace

// The destination port for ButtonSendClick, from the first checked button in the order data,
// request, scan. With none checked it falls back to the data port.
int TForm1::SelectedSendPort() const {
    if (RadioSendDataPort->isChecked())
        return kDataPort;
    if (RadioSendReqPort->isChecked())
        return kRequestPort;
    if (RadioSendScanPort->isChecked())
        return kScanPort;
    return kDataPort;
}

// The chosen port is only the destination: both branches send through IdUDPServer1, so the source
// port is that endpoint's own whichever port button is on. With neither mode button checked
// nothing is logged or sent.
void TForm1::ButtonSendClick(QObject*) {
    if (RadioButtonSendTgt->isChecked()) {
        AddLog(QStringLiteral("送信"));
        const int port = SelectedSendPort();
        const QByteArray message = text::EncodeCp932(EditSend->text());
        const QByteArray host = text::EncodeCp932(EditSendIP->text());
        Require(IdUDPServer1, kDataPort).SendText(host, port, message);
    }
    if (RadioButtonSendBcast->isChecked()) {
        AddLog(QStringLiteral("送信(Broadcast)"));
        const int port = SelectedSendPort();
        Require(IdUDPServer1, kDataPort).BroadcastText(text::EncodeCp932(EditSend->text()), port);
    }
}

void TForm1::TimerAutoSendTimer(QObject* Sender) {
    ButtonSendClick(Sender);
}

// The edit is locked so the repeated message stays the same, since each tick runs ButtonSendClick
// and reads the text again. The address, mode and port are read again too, so changing them takes
// effect at the next tick.
void TForm1::ButtonAutoSendClick(QObject*) {
    ButtonAutoSendStop->setEnabled(true);
    ButtonAutoSend->setEnabled(false);
    ButtonSend->setEnabled(false);
    EditSend->setEnabled(false);
    TimerAutoSend->start();
}

void TForm1::ButtonAutoSendStopClick(QObject*) {
    ButtonAutoSendStop->setEnabled(false);
    ButtonAutoSend->setEnabled(true);
    ButtonSend->setEnabled(true);
    EditSend->setEnabled(true);
    TimerAutoSend->stop();
}

// Shared by the three request buttons. Anything but broadcast counts as a single target here,
// while ButtonSendClick needs the target button checked. Sending through IdUDPServer2 makes its
// port the source port, so a reply sent back to the source arrives at that endpoint.
void TForm1::SendRequest(const QString& status, const QByteArray& message, int port) {
    if (RadioButtonSendBcast->isChecked()) {
        AddLog(status + QStringLiteral("(Broadcast)"));
        Require(IdUDPServer2, kRequestPort).BroadcastText(message, port);
    } else {
        AddLog(status);
        const QByteArray host = text::EncodeCp932(EditSendIP->text());
        Require(IdUDPServer2, kRequestPort).SendText(host, port, message);
    }
}

void TForm1::ButtonNodeScanClick(QObject*) {
    SendRequest(QStringLiteral("ノードスキャン送信"), uecs::BuildNodeScanMessage(), kScanPort);
}

void TForm1::ButtonCCMScanClick(QObject*) {
    SendRequest(QStringLiteral("CCMスキャン送信"),
                uecs::BuildCCMScanMessage(CSpinScanPage->Value()), kScanPort);
}

void TForm1::ButtonSrchCCMClick(QObject*) {
    SendRequest(QStringLiteral("CCM提供者サーチ送信"),
                uecs::BuildSearchMessage(text::EncodeCp932(EditSrchCCM->text())), kRequestPort);
}
