#include "receive/receivelog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace receive {

QByteArray FormatRecord(QByteArrayView timeStamp, QByteArrayView address, int port,
                        QByteArrayView text) {
    QByteArray record;
    record.reserve(timeStamp.size() + address.size() + text.size() + 10);
    record.append(timeStamp).append(address).append('\t').append(QByteArray::number(port));
    record.append('\t').append(text).append("\r\n");
    return record;
}

void WriteReceiveLog(QByteArrayView timeStamp, QByteArrayView address, int port,
                     QByteArrayView text) {
    const QByteArray record = FormatRecord(timeStamp, address, port, text);
    // O_APPEND puts every write at the end of the file as it is then, also when
    // another program writes to it meanwhile; one write() keeps the record whole.
    const int fd = ::open(kReceiveLogName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const char* p = record.constData();
    qsizetype left = record.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= n;
    }
    // A record that did not fit (a full disk) is taken back whole, so no torn
    // line is left for the next record to be glued to.
    struct stat st {};
    if (left > 0 && ::fstat(fd, &st) == 0 && st.st_size >= record.size() - left)
        (void)::ftruncate(fd, st.st_size - (record.size() - left));
    ::close(fd);
}

} // namespace receive
