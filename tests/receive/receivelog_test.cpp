#include "receive/receivelog.h"

#include "fiforeader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test runs with the current directory in a folder of its own.
class ReceiveLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_); }
    static QByteArray Contents() {
        QFile f(QStringLiteral("receive.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir_;
    QString previous_;
};

TEST(FormatRecord, FieldsTabsAndLineEnd) {
    EXPECT_EQ(receive::FormatRecord("2026/12/21 08:05:09\t", "10.0.0.5", 16520, "a\tb"),
              QByteArray("2026/12/21 08:05:09\t10.0.0.5\t16520\ta\tb\r\n"));
    EXPECT_EQ(receive::FormatRecord("2026/12/21 08:05:09\t", "10.0.0.5", 16521, ""),
              QByteArray("2026/12/21 08:05:09\t10.0.0.5\t16521\t\r\n"));
}

TEST_F(ReceiveLog, CreatesThenAppendsTheDatagramsOwnBytes) {
    receive::WriteReceiveLog("2026/12/21 08:05:09\t", "10.0.0.5", 16520, "\x89\xb7\x93\x78");
    receive::WriteReceiveLog("2026/12/21 08:05:09\t", "10.0.0.6", 16529, "");
    EXPECT_EQ(Contents(), QByteArray("2026/12/21 08:05:09\t10.0.0.5\t16520\t\x89\xb7\x93\x78\r\n"
                                     "2026/12/21 08:05:09\t10.0.0.6\t16529\t\r\n"));
}

TEST_F(ReceiveLog, UnwritableFileLosesTheRecordAndTheNextOneIsWritten) {
    if (::geteuid() == 0) {
        // root writes read-only files anyway; the directory case below still holds.
    } else {
        receive::WriteReceiveLog("t\t", "a", 16520, "first");
        ASSERT_EQ(::chmod("receive.txt", 0444), 0);
        receive::WriteReceiveLog("t\t", "a", 16520, "lost");
        ASSERT_EQ(::chmod("receive.txt", 0644), 0);
        receive::WriteReceiveLog("t\t", "a", 16520, "second");
        EXPECT_EQ(Contents(), QByteArray("t\ta\t16520\tfirst\r\nt\ta\t16520\tsecond\r\n"));
        ASSERT_TRUE(QFile::remove(QStringLiteral("receive.txt")));
    }
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("receive.txt")));
    receive::WriteReceiveLog("t\t", "a", 16520, "lost");
    ASSERT_TRUE(QDir().rmdir(QStringLiteral("receive.txt")));
    receive::WriteReceiveLog("t\t", "a", 16520, "again");
    EXPECT_EQ(Contents(), QByteArray("t\ta\t16520\tagain\r\n"));
}

// Records of the form the window writes, each of size bytes with a number
// in it.
QByteArray Record(int n, int size = 60) {
    QByteArray r = receive::FormatRecord("2026/12/21 08:05:09\t", "10.0.0.5", 16520,
                                         QByteArray::number(n) + ' ');
    r.insert(r.size() - 2, QByteArray(size - r.size(), 'x'));
    return r;
}

void AddRecords(receive::ReceiveLogBuffer& log, int from, int count, int size = 60) {
    for (int i = from; i < from + count; ++i) {
        const QByteArray r = Record(i, size);
        // The time stamp and address as given, the port, the text.
        log.Add("2026/12/21 08:05:09\t", "10.0.0.5", 16520, r.mid(35, r.size() - 37));
    }
}

// Whether bytes are whole records of Record's form only.
bool WholeRecords(QByteArrayView bytes) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf("\r\n", at);
        if (end < 0 || !bytes.sliced(at).startsWith("2026/12/21 08:05:09\t10.0.0.5\t16520\t"))
            return false;
        at = end + 2;
    }
    return true;
}

TEST_F(ReceiveLog, ASliceOfRecordsGoesOutTogetherInOrder) {
    receive::ReceiveLogBuffer log;
    log.Flush(); // nothing added: the file is not even made
    EXPECT_FALSE(QFile::exists(QStringLiteral("receive.txt")));
    AddRecords(log, 0, 3);
    EXPECT_FALSE(log.Empty());
    log.Flush();
    EXPECT_TRUE(log.Empty());
    AddRecords(log, 3, 1);
    log.Flush();
    EXPECT_EQ(Contents(), Record(0) + Record(1) + Record(2) + Record(3));
}

TEST_F(ReceiveLog, FollowsASymbolicLinkToAFileAndLosesWhatADeviceRefuses) {
    ASSERT_EQ(::symlink("elsewhere.txt", "receive.txt"), 0);
    receive::WriteReceiveLog("t\t", "a", 16520, "linked");
    QFile target(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("t\ta\t16520\tlinked\r\n"));
    ASSERT_EQ(::unlink("receive.txt"), 0);
    for (const char* device : {"/dev/full", "/dev/null"}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(::symlink(device, "receive.txt"), 0);
        receive::WriteReceiveLog("t\t", "a", 16520, "to a device");
        ASSERT_EQ(::unlink("receive.txt"), 0);
    }
}

// A FIFO never blocks the writer: without a reader the records are lost; with
// a reader that stops reading, what the pipe and the backlog cannot hold is
// lost and what goes in is whole records; once the reader has gone, writing
// fails without SIGPIPE ending the program.
TEST_F(ReceiveLog, AFifoNeverBlocksAndGetsOnlyWholeRecords) {
    ::alarm(60); // a write that blocks ends the test instead of hanging it
    ASSERT_EQ(::mkfifo("receive.txt", 0644), 0);
    receive::ReceiveLogBuffer log;
    AddRecords(log, 0, 5);
    log.Flush(); // no reader
    EXPECT_TRUE(log.Empty());

    const int reader = ::open("receive.txt", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Far more than the pipe holds, in slices, with a few records longer than
    // the size a pipe writes whole (PIPE_BUF).
    int n = 0;
    QByteArray piped;
    for (int slice = 0; slice < 200; ++slice) {
        AddRecords(log, n, 20, 190);
        n += 20;
        if (slice % 10 == 5)
            AddRecords(log, n++, 1, 6000);
        log.Flush();
        if (slice == 2) {
            // The reader takes what is there once, so a pipe that is not full
            // has room for a long record for a while.
            char buf[65536];
            ssize_t got;
            while ((got = ::read(reader, buf, sizeof buf)) > 0)
                piped.append(buf, got);
        }
    }
    // What the pipe still owes goes out at the next slices, the record it
    // began first: once it is all read, only whole records came.
    for (int round = 0; round < 100; ++round) {
        char buf[65536];
        ssize_t got;
        while ((got = ::read(reader, buf, sizeof buf)) > 0)
            piped.append(buf, got);
        if (log.Owed() == 0)
            break;
        log.Flush();
    }
    EXPECT_EQ(log.Owed(), 0);
    EXPECT_GT(piped.size(), 0);
    EXPECT_LT(piped.size(), n * 190);
    EXPECT_TRUE(WholeRecords(piped));

    ASSERT_EQ(::close(reader), 0); // the reader goes away
    AddRecords(log, n, 5);
    log.Flush(); // EPIPE, and the test process is still here

    ASSERT_EQ(::unlink("receive.txt"), 0);
    AddRecords(log, 0, 1);
    log.Flush(); // a regular file again
    EXPECT_EQ(Contents(), Record(0));
    ::alarm(0);
}

// Records of the given sizes with their numbers, for a reader to check.
std::vector<QByteArray> Numbered(const std::vector<int>& sizes, int from) {
    std::vector<QByteArray> out;
    for (int size : sizes)
        out.push_back(Record(from++, size));
    return out;
}

// Splits what a pipe's reader got into records (CR LF ends each), checking
// that each is one of those sent, whole: false at the first that is not.
bool SplitWhole(const QByteArray& piped, const std::vector<QByteArray>& sent,
                std::vector<int>& numbers) {
    qsizetype at = 0;
    while (at < piped.size()) {
        const qsizetype end = piped.indexOf("\r\n", at);
        if (end < 0)
            return false;
        const QByteArray record = piped.mid(at, end + 2 - at);
        const qsizetype space = record.indexOf(' ', 35);
        bool ok = false;
        const int n = space < 0 ? -1 : record.mid(35, space - 35).toInt(&ok);
        if (!ok || n < 0 || n >= static_cast<int>(sent.size()) ||
            sent[static_cast<size_t>(n)] != record)
            return false;
        numbers.push_back(n);
        at = end + 2;
    }
    return true;
}

// A reader that takes one page at a time while slices keep coming: 16
// records of 3,000 bytes, then one of 5,001, then more of mixed sizes. Every
// record arrives whole and in order, and with a backlog within its bound
// none is lost; a record the pipe took only part of is finished before the
// next one begins.
TEST_F(ReceiveLog, APipeTakingOnePageAtATimeGetsEveryRecordWhole) {
    ::alarm(60);
    ASSERT_EQ(::mkfifo("receive.txt", 0644), 0);
    const int reader = ::open("receive.txt", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::vector<int> sizes(16, 3000);
    sizes.push_back(5001);
    for (int i = 0; i < 60; ++i)
        sizes.push_back(i % 7 == 0 ? 8300 : 150 + 97 * (i % 11));
    const std::vector<QByteArray> sent = Numbered(sizes, 0);
    receive::ReceiveLogBuffer log;
    const auto add = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            log.Add("2026/12/21 08:05:09\t", "10.0.0.5", 16520,
                    sent[i].mid(35, sent[i].size() - 37));
    };
    // A slice each: every 3,000 bytes take a page of their own, so the pipe's
    // 16 pages are all in use and the 5,001 fit only in part, or not at all.
    for (std::size_t i = 0; i < 17; ++i) {
        add(i, i + 1);
        log.Flush();
    }
    EXPECT_GT(log.Owed(), 0);
    QByteArray piped;
    std::size_t next = 17;
    for (int round = 0; round < 2000 && (log.Owed() > 0 || next < sent.size()); ++round) {
        char page[4096];
        const ssize_t got = ::read(reader, page, sizeof page);
        if (got > 0)
            piped.append(page, got);
        if (round % 3 == 0 && next < sent.size()) {
            add(next, std::min(sent.size(), next + 2));
            next = std::min(sent.size(), next + 2);
        }
        log.Flush();
    }
    char rest[65536];
    ssize_t got;
    while ((got = ::read(reader, rest, sizeof rest)) > 0)
        piped.append(rest, got);
    std::vector<int> numbers;
    EXPECT_TRUE(SplitWhole(piped, sent, numbers)) << "after " << numbers.size() << " records";
    std::vector<int> all(sent.size());
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(numbers, all);
    ::close(reader);
    ::alarm(0);
}

// Past its bound the backlog loses whole records only: a reader that comes
// back late gets the begun record's end and then whole records.
TEST_F(ReceiveLog, APipeBacklogPastItsBoundLosesWholeRecordsOnly) {
    ::alarm(60);
    ASSERT_EQ(::mkfifo("receive.txt", 0644), 0);
    const int reader = ::open("receive.txt", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::vector<int> sizes(200, 4000); // 800,000 bytes: far more than the pipe and the bound
    const std::vector<QByteArray> sent = Numbered(sizes, 0);
    receive::ReceiveLogBuffer log;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        log.Add("2026/12/21 08:05:09\t", "10.0.0.5", 16520, sent[i].mid(35, sent[i].size() - 37));
        if (i % 10 == 9)
            log.Flush();
    }
    EXPECT_LE(log.Owed(), receive::PipeBacklog::kBound + 4000);
    QByteArray piped;
    for (int round = 0; round < 1000; ++round) {
        char buf[65536];
        ssize_t got;
        while ((got = ::read(reader, buf, sizeof buf)) > 0)
            piped.append(buf, got);
        if (log.Owed() == 0)
            break;
        log.Flush();
    }
    std::vector<int> numbers;
    EXPECT_TRUE(SplitWhole(piped, sent, numbers)) << "after " << numbers.size() << " records";
    EXPECT_LT(numbers.size(), sent.size());
    EXPECT_GT(numbers.size(), static_cast<std::size_t>(64 * 1024 / 4000));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "doubled";
    ::close(reader);
    ::alarm(0);
}

// Fills a FIFO whose reader does not read, a record of size bytes a slice,
// until the pipe has taken only part of one; n counts the records added.
bool OweATornRecord(receive::ReceiveLogBuffer& log, int& n, int size) {
    for (int slice = 0; slice < 40 && !log.OwesTornRecord(); ++slice) {
        AddRecords(log, n++, 1, size);
        log.Flush();
    }
    return log.OwesTornRecord();
}

// The reader leaves while a record is torn: the pipe and the record's
// beginning go with it, so its rest is dropped and the next reader of the
// same FIFO starts with a whole record, whatever the writer did meanwhile.
TEST_F(ReceiveLog, ANewReaderOfTheFifoStartsWithAWholeRecord) {
    struct Case {
        const char* name;
        int addedWithoutReader; // records flushed while nobody reads
    };
    const Case cases[] = {{"only the backlog tried", 0}, {"records added meanwhile", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::alarm(60);
        ASSERT_EQ(::mkfifo("receive.txt", 0644), 0);
        receive::ReceiveLogBuffer log;
        int n = 0;
        {
            fifo_test::FifoReader first("receive.txt", 0, {}, true);
            ASSERT_TRUE(first.IsOpen());
            ASSERT_TRUE(OweATornRecord(log, n, 6000));
        }
        AddRecords(log, n, c.addedWithoutReader, 6000);
        n += c.addedWithoutReader;
        log.Flush();
        EXPECT_EQ(log.Owed(), 0);
        fifo_test::FifoReader second("receive.txt", 65536, {}, true);
        ASSERT_TRUE(second.IsOpen());
        AddRecords(log, n, 3, 6000);
        log.Flush();
        EXPECT_EQ(second.Leave(), Record(n, 6000) + Record(n + 1, 6000) + Record(n + 2, 6000));
        ASSERT_EQ(::unlink("receive.txt"), 0);
        ::alarm(0);
    }
}

// Finish stops the log at a record's end: a torn record is finished for a
// reader that reads on, and nothing at all is written where the pipe is no
// longer there to take it (no reader, the FIFO removed or replaced).
TEST_F(ReceiveLog, FinishStopsThePipeAtARecordsEnd) {
    enum class Then { ReaderReadsSlowly, ReaderLeaves, FifoRemoved, FileInItsPlace };
    struct Case {
        const char* name;
        Then then;
    };
    const Case cases[] = {{"a reader that reads slowly", Then::ReaderReadsSlowly},
                          {"the reader gone", Then::ReaderLeaves},
                          {"the FIFO removed", Then::FifoRemoved},
                          {"a file in its place", Then::FileInItsPlace}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::alarm(60);
        ASSERT_EQ(::mkfifo("receive.txt", 0644), 0);
        receive::ReceiveLogBuffer log;
        int n = 0;
        auto reader = std::make_unique<fifo_test::FifoReader>("receive.txt", 1024,
                                                              std::chrono::milliseconds(1), true);
        ASSERT_TRUE(reader->IsOpen());
        ASSERT_TRUE(OweATornRecord(log, n, 6000));
        AddRecords(log, n, 3, 6000); // whole records owed behind it
        n += 3;
        log.Flush();
        QByteArray got;
        switch (c.then) {
        case Then::ReaderReadsSlowly: reader->Resume(); break;
        case Then::ReaderLeaves: got = reader->Leave(); break;
        case Then::FifoRemoved: ASSERT_EQ(::unlink("receive.txt"), 0); break;
        case Then::FileInItsPlace: {
            ASSERT_EQ(::unlink("receive.txt"), 0);
            QFile other(QStringLiteral("receive.txt"));
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write("another program's");
            break;
        }
        }
        log.Finish(10000); // returns once the rest is out, long before on any machine
        EXPECT_EQ(log.Owed(), 0);
        got += reader->Leave();
        if (c.then == Then::ReaderReadsSlowly) {
            // Everything up to the torn record's end, maybe more, each whole.
            std::vector<QByteArray> sent;
            for (int i = 0; i < n; ++i)
                sent.push_back(Record(i, 6000));
            std::vector<int> numbers;
            EXPECT_TRUE(SplitWhole(got, sent, numbers)) << "after " << numbers.size();
            std::vector<int> prefix(numbers.size());
            std::iota(prefix.begin(), prefix.end(), 0);
            EXPECT_EQ(numbers, prefix);
            EXPECT_GE(numbers.size(), static_cast<std::size_t>(n - 3));
        }
        if (c.then == Then::FifoRemoved)
            EXPECT_FALSE(QFile::exists(QStringLiteral("receive.txt")));
        if (c.then == Then::FileInItsPlace)
            EXPECT_EQ(Contents(), QByteArray("another program's"));
        ::unlink("receive.txt");
        ::alarm(0);
    }
}

// Under a file-size limit a write past it fails (SIGXFSZ ends nothing), a
// record cut short at the limit is taken back to where it began, and the
// whole records before it stay. In a child process, whose limit is its own.
TEST_F(ReceiveLog, AFileSizeLimitLosesRecordsButEndsNothing) {
    QFile prior(QStringLiteral("receive.txt"));
    ASSERT_TRUE(prior.open(QIODevice::WriteOnly));
    prior.write(QByteArray(100, 'p'));
    prior.close();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{300, 300};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        receive::ReceiveLogBuffer log;
        AddRecords(log, 0, 3, 80); // 100 + 240 > 300: the third is cut short
        log.Flush();
        AddRecords(log, 3, 1, 40); // just up to the limit
        log.Flush();
        AddRecords(log, 4, 1, 80); // nothing fits: the write fails
        log.Flush();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Contents(), QByteArray(100, 'p') + Record(0, 80) + Record(1, 80) + Record(3, 40));
}

} // namespace
