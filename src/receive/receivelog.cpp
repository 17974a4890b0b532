// The log's records; the file calls of AppendRecords and FinishTornRecord are
// receivelog_posix.cpp's and receivelog_win.cpp's.
#include "receive/receivelog.h"

namespace receive {
namespace {

void AppendRecord(QByteArray& out, QByteArrayView timeStamp, QByteArrayView address, int port,
                  QByteArrayView text) {
    out.append(timeStamp).append(address).append('\t').append(QByteArray::number(port));
    out.append('\t').append(text).append("\r\n");
}

} // namespace

QByteArray FormatRecord(QByteArrayView timeStamp, QByteArrayView address, int port,
                        QByteArrayView text) {
    QByteArray record;
    record.reserve(timeStamp.size() + address.size() + text.size() + 10);
    AppendRecord(record, timeStamp, address, port, text);
    return record;
}

void ReceiveLogBuffer::Add(QByteArrayView timeStamp, QByteArrayView address, int port,
                           QByteArrayView text) {
    AppendRecord(records_, timeStamp, address, port, text);
    ends_.push_back(records_.size());
}

void ReceiveLogBuffer::Flush() {
    AppendRecords(kReceiveLogName, records_, ends_, backlog_);
    records_.resize(0); // keeps its room for the next slice
    ends_.clear();
}

void ReceiveLogBuffer::Finish(int waitMs) {
    Flush();
    Discard(waitMs);
}

void ReceiveLogBuffer::Discard(int waitMs) {
    records_.resize(0);
    ends_.clear();
    FinishTornRecord(kReceiveLogName, backlog_, waitMs);
}

void WriteReceiveLog(QByteArrayView timeStamp, QByteArrayView address, int port,
                     QByteArrayView text) {
    thread_local ReceiveLogBuffer one;
    one.Add(timeStamp, address, port, text);
    one.Flush();
}

} // namespace receive
