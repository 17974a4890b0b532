// The window's receive pipeline: count, stop switch, filters, line breaks,
// refresh, line limit, the two memo lines and the log record.
#include "app/form1.h"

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

void TForm1::HandleDatagram(int port, QCheckBox* stop, QByteArrayView data,
                            const net::Binding& binding) {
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
    const QByteArrayView received = receive::TextOfPayload(data);
    if (!receive::PassesFilters(filters, address, received))
        return;
    const QByteArray text = receive::RemoveLineBreaks(received);

    if (CheckBoxRecvLogRefresh->isChecked())
        MemoRecv->Clear();
    const QByteArray stamp = text::TimeStamp();
    if (receive::LineLimitEmpties(MemoRecv->LineCount(), CSpinMaxLog->Value()))
        MemoRecv->Clear();
    MemoRecv->AppendLine(receive::HeaderLine(stamp, address, port));
    MemoRecv->AppendLine(text);
    if (CheckBoxWriteLog->isChecked())
        receive::WriteReceiveLog(stamp, address, port, text);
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
