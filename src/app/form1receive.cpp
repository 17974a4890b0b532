// The window's receive pipeline: count, stop switch, filters, line breaks,
// refresh, line limit, the two memo lines and the log record, and the log's
// own timer and stop.
#include "app/form1.h"

#include "app/errordialog.h"
#include "receive/pipeline.h"
#include "receive/receivelog.h"
#include "text/cp932.h"
#include "text/timestamp.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

namespace {

// An edit's text as the bytes the filters compare, read only when its check
// box is on.
QByteArray FilterText(const QCheckBox* enabled, const QLineEdit* edit) {
    return enabled->isChecked() ? text::EncodeCp932(edit->text()) : QByteArray();
}

} // namespace

void TForm1::HandleDatagram(const net::Endpoint& sender, int port, QCheckBox* stop,
                            QByteArrayView data, const net::Binding& binding) {
    // Every delivered datagram counts, whatever becomes of it.
    PacketCount = static_cast<qint32>(static_cast<quint32>(PacketCount) + 1u);
    if (stop->isChecked())
        return;
    const QByteArray& address = binding.SenderAddress;
    receive::Filters filters;
    filters.onlyAddress = CheckBoxFilterEnabled->isChecked();
    filters.onlyAddressText = FilterText(CheckBoxFilterEnabled, EditFilterIP);
    filters.onlyCcm = CheckBoxCCMFilterEnabled->isChecked();
    filters.onlyCcmText = FilterText(CheckBoxCCMFilterEnabled, EditCCM);
    filters.ignoreAddress = CheckIPIgnoreEnabled->isChecked();
    filters.ignoreAddressText = FilterText(CheckIPIgnoreEnabled, EditIgnoreIP);
    filters.ignoreCcm = CheckBoxCCMIgnoreEnabled->isChecked();
    filters.ignoreCcmText = FilterText(CheckBoxCCMIgnoreEnabled, EditIgnoreCCM);
    const std::optional<QByteArray> shown = receive::ShownText(filters, address, data);
    if (!shown)
        return;
    const QByteArray& text = *shown;

    if (CheckBoxRecvLogRefresh->isChecked())
        MemoRecv->Clear();
    const QByteArray stamp = text::TimeStamp();
    if (receive::LineLimitEmpties(MemoRecv->LineCount(), CSpinMaxLog->Value()))
        MemoRecv->Clear();
    MemoRecv->AppendLine(receive::HeaderLine(stamp, address, port));
    MemoRecv->AppendLine(text);
    if (CheckBoxWriteLog->isChecked()) {
        // The records of a slice of deliveries go to the file together when
        // the slice ends (FlushReceiveLog); a call from elsewhere writes now.
        pendingLog_.Add(stamp, address, port, text);
        if (!sender.Delivering())
            FlushReceiveLog();
    }
}

void TForm1::FlushReceiveLog() {
    pendingLog_.Flush();
    // What a pipe could not take goes out as soon as it can take it, not only
    // when the next datagram comes: tried again on a short timer that runs
    // only while something is owed.
    if (pendingLog_.Owed() == 0)
        logRetry_->stop();
    else if (!logRetry_->isActive())
        logRetry_->start();
}

void TForm1::FinishReceiveLog() {
    logRetry_->stop();
    pendingLog_.Finish();
}

void TForm1::SetUpReceiveLog() {
    logRetry_ = new QTimer(this);
    logRetry_->setInterval(kLogRetryMs);
    connect(logRetry_, &QTimer::timeout, this,
            [this] { app::GuardedHandler([this] { FlushReceiveLog(); }); });
    // Unchecked, the box stops the log at a record's end: a record a pipe has
    // only begun is finished (its beginning was written while the box was
    // checked), the whole records still owed are dropped, and nothing is
    // written while it stays unchecked.
    connect(CheckBoxWriteLog, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked)
            return;
        logRetry_->stop();
        app::GuardedHandler([this] { pendingLog_.Discard(); });
    });
}

void TForm1::IdUDPServer1UDPRead(net::Endpoint& Sender, QByteArrayView AData,
                                 const net::Binding& ABinding) {
    HandleDatagram(Sender, kDataPort, CheckBoxRecvStop1, AData, ABinding);
}

void TForm1::IdUDPServer2UDPRead(net::Endpoint& Sender, QByteArrayView AData,
                                 const net::Binding& ABinding) {
    HandleDatagram(Sender, kRequestPort, CheckBoxRecvStop2, AData, ABinding);
}

void TForm1::IdUDPServer3UDPRead(net::Endpoint& Sender, QByteArrayView AData,
                                 const net::Binding& ABinding) {
    HandleDatagram(Sender, kScanPort, CheckBoxRecvStop3, AData, ABinding);
}

void TForm1::ButtonLogClearClick(QObject*) {
    MemoRecv->Clear();
}
