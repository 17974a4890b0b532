// The receive log past 2 GiB and 4 GiB, where 32-bit file offsets end: the
// records go on being appended whole, and one cut short by a file-size limit
// is still taken back. A sparse receive.txt stands in for weeks of logging.
#include "receive/receivelog.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 k2GiB = qint64(1) << 31;
constexpr qint64 k4GiB = qint64(1) << 32;

QByteArray Record(char c, int length) {
    return receive::FormatRecord("2040/01/01 00:00:00\t", "10.0.0.5", 16520, QByteArray(length, c));
}

// A sparse file of SIZE bytes (Qt's file calls take 64-bit sizes everywhere).
bool MakeSparse(const QString& path, qint64 size) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

QByteArray Tail(const QString& path, qint64 from) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(from))
        return "<unreadable>";
    return f.readAll();
}

TEST(ReceiveLogLargeFile, RecordsAreAppendedWholePast2And4GiB) {
    const qint64 starts[] = {k2GiB - 10, k2GiB + 5, k4GiB - 10, k4GiB + 5};
    const QByteArray records = Record('a', 40) + Record('b', 60);
    const std::vector<qsizetype> ends = {Record('a', 40).size(), records.size()};
    for (qint64 start : starts) {
        SCOPED_TRACE(start);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("receive.txt"));
        ASSERT_TRUE(MakeSparse(path, start));
        receive::PipeBacklog backlog;
        receive::AppendRecords(QFile::encodeName(path).constData(), records, ends, backlog);
        EXPECT_EQ(QFileInfo(path).size(), start + records.size());
        EXPECT_EQ(Tail(path, start), records);
    }
}

// In a child process, whose file-size limit is its own.
TEST(ReceiveLogLargeFile, ARecordCutShortPast2GiBIsTakenBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("receive.txt"));
    const qint64 start = k2GiB + 5;
    ASSERT_TRUE(MakeSparse(path, start));
    const QByteArray first = Record('a', 40);
    const QByteArray records = first + Record('b', 60);
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto limit = static_cast<rlim_t>(start + first.size() + 10);
        rlimit fsize{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        receive::PipeBacklog backlog;
        receive::AppendRecords(name.constData(), records, {first.size(), records.size()}, backlog);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(QFileInfo(path).size(), start + first.size());
    EXPECT_EQ(Tail(path, start), first);
}

} // namespace
