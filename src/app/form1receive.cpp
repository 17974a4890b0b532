// The window's receive pipeline: count, stop switch, filters, line breaks,
// refresh, line limit, the two memo lines and the log record, and the log's
// own timer and stop.
#include "app/form1.h"

#include "app/errordialog.h"
#include "receive/pipeline.h"
#include "receive/receivelog.h"
#include "text/cp932.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

namespace {

// An edit's text as the bytes the filters compare, read only when its check
// box is on.
QByteArray FilterText(const QCheckBox* enabled, const QLineEdit* edit) {
    return enabled->isChecked() ? text::EncodeCp932(edit->text()) : QByteArray();
}

} // namespace

void TForm1::SetUpStation() {
    station_ = new receive::Station(this);
    station_->setObjectName(QStringLiteral("Station"));
    // The references are set the moment an endpoint exists, before it is
    // configured and opened, and stay set if the opening fails.
    station_->OnEndpoint = [this](int port, net::Endpoint& e) {
        if (port == kDataPort) {
            IdUDPServer1 = &e;
            e.setObjectName(QStringLiteral("IdUDPServer1"));
        } else if (port == kRequestPort) {
            IdUDPServer2 = &e;
            e.setObjectName(QStringLiteral("IdUDPServer2"));
        } else {
            IdUDPServer3 = &e;
            e.setObjectName(QStringLiteral("IdUDPServer3"));
        }
    };
    station_->OnDatagram = [this](int port, net::Endpoint& sender, QByteArrayView data,
                                  const net::Binding& binding) {
        if (port == kDataPort)
            IdUDPServer1UDPRead(sender, data, binding);
        else if (port == kRequestPort)
            IdUDPServer2UDPRead(sender, data, binding);
        else
            IdUDPServer3UDPRead(sender, data, binding);
    };
    station_->OnShown = [this](const receive::Shown& shown) { ShowDatagram(shown); };
    station_->OnSliceEnd = [this] { FlushReceiveLog(); };
    // The filters follow their controls as they change, not read again for
    // every datagram.
    for (QCheckBox* box : {CheckBoxFilterEnabled, CheckBoxCCMFilterEnabled, CheckIPIgnoreEnabled,
                           CheckBoxCCMIgnoreEnabled})
        connect(box, &QCheckBox::toggled, station_, [this] { UpdateFilters(); });
    for (QLineEdit* edit : {EditFilterIP, EditCCM, EditIgnoreIP, EditIgnoreCCM})
        connect(edit, &QLineEdit::textChanged, station_, [this] { UpdateFilters(); });
    UpdateFilters();
}

void TForm1::UpdateFilters() {
    receive::Filters& f = station_->filters;
    f.onlyAddress = CheckBoxFilterEnabled->isChecked();
    f.onlyAddressText = FilterText(CheckBoxFilterEnabled, EditFilterIP);
    f.onlyCcm = CheckBoxCCMFilterEnabled->isChecked();
    f.onlyCcmText = FilterText(CheckBoxCCMFilterEnabled, EditCCM);
    f.ignoreAddress = CheckIPIgnoreEnabled->isChecked();
    f.ignoreAddressText = FilterText(CheckIPIgnoreEnabled, EditIgnoreIP);
    f.ignoreCcm = CheckBoxCCMIgnoreEnabled->isChecked();
    f.ignoreCcmText = FilterText(CheckBoxCCMIgnoreEnabled, EditIgnoreCCM);
}

void TForm1::HandleDatagram(int port, QCheckBox* stop, QByteArrayView data,
                            const net::Binding& binding) {
    // Every delivered datagram counts, whatever becomes of it.
    PacketCount = static_cast<qint32>(static_cast<quint32>(PacketCount) + 1u);
    if (stop->isChecked())
        return;
    station_->Show(port, data, binding);
}

void TForm1::ShowDatagram(const receive::Shown& shown) {
    if (CheckBoxRecvLogRefresh->isChecked())
        MemoRecv->Clear();
    if (receive::LineLimitEmpties(MemoRecv->LineCount(), CSpinMaxLog->Value()))
        MemoRecv->Clear();
    MemoRecv->AppendLine(shown.Header());
    MemoRecv->AppendLine(shown.text);
    // The records of a slice of deliveries go to the file together when the
    // slice ends (the station's OnSliceEnd: FlushReceiveLog).
    if (CheckBoxWriteLog->isChecked())
        pendingLog_.Add(shown.stamp, shown.sender, shown.port, shown.text);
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

void TForm1::IdUDPServer1UDPRead(net::Endpoint&, QByteArrayView AData,
                                 const net::Binding& ABinding) {
    HandleDatagram(kDataPort, CheckBoxRecvStop1, AData, ABinding);
}

void TForm1::IdUDPServer2UDPRead(net::Endpoint&, QByteArrayView AData,
                                 const net::Binding& ABinding) {
    HandleDatagram(kRequestPort, CheckBoxRecvStop2, AData, ABinding);
}

void TForm1::IdUDPServer3UDPRead(net::Endpoint&, QByteArrayView AData,
                                 const net::Binding& ABinding) {
    HandleDatagram(kScanPort, CheckBoxRecvStop3, AData, ABinding);
}

void TForm1::ButtonLogClearClick(QObject*) {
    MemoRecv->Clear();
}
