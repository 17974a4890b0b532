// The receive log into a FIFO, driven by the input: records of any size added
// and flushed in slices, a reader that takes a page or a few bytes at a time,
// a pipe of changing size, a reader that leaves and another that comes, the
// FIFO replaced by a regular file under a file-size limit, or by a device,
// and back, and at the end the writer stopping as the window's close or its
// unchecked box stops it. Whatever each reader gets must be whole records,
// each once, in the order added, and the stream a reader reads to its end
// after the writer stopped is whole records only; a file must hold whole
// records only (a torn one taken back).
#include "fuzzcheck.h"
#include "receive/receivelog.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <thread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kStamp[] = "2026/12/21 08:05:09\t";
constexpr qsizetype kHead = 35; // the stamp, "10.0.0.5\t", "16520\t"

// Checks that bytes are whole records of those added, in increasing order
// after last; returns the number of the last, or -2 when a record is torn at
// the end (only allowed while the writer still owes its rest).
int CheckWhole(const QByteArray& bytes, const std::vector<QByteArray>& sent, int last,
               bool endMayBeTorn) {
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf("\r\n", at);
        if (end < 0) {
            FUZZ_CHECK(endMayBeTorn);
            return -2;
        }
        const QByteArray record = bytes.mid(at, end + 2 - at);
        const qsizetype space = record.indexOf(' ', kHead);
        FUZZ_CHECK(space > kHead);
        bool ok = false;
        const int n = record.mid(kHead, space - kHead).toInt(&ok);
        FUZZ_CHECK(ok && n > last && n < static_cast<int>(sent.size()));
        FUZZ_CHECK(sent[static_cast<size_t>(n)] == record);
        last = n;
        at = end + 2;
    }
    return last;
}

struct Harness {
    char dir[64] = "/tmp/tolvane-fuzz-pipelog.XXXXXX";
    Harness() {
        FUZZ_CHECK(::mkdtemp(dir) != nullptr);
        FUZZ_CHECK(::chdir(dir) == 0);
        // SIGPIPE and SIGXFSZ as a program starts with them, so that what
        // keeps them from ending it is the log's own doing (libFuzzer's
        // handler of SIGXFSZ would take a write past the limit for a failure
        // of its own). Before the log's first write.
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    fuzz::Input in(data, size);
    ::unlink(receive::kReceiveLogName);
    FUZZ_CHECK(::mkfifo(receive::kReceiveLogName, 0644) == 0);
    int reader = ::open(receive::kReceiveLogName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FUZZ_CHECK(reader >= 0);
    bool fifo = true;
    receive::ReceiveLogBuffer log;
    std::vector<QByteArray> sent;
    QByteArray got; // what the present reader has read
    int last = -1;  // the last whole record any reader got
    // A reader that came after another left, with no slice between: the
    // writer cannot tell it from the one before, so it may get the end of the
    // record that one began. The end of a FIFO's reader is the only such case.
    bool mayStartTorn = false;
    const auto session = [&] {
        if (!mayStartTorn)
            return got;
        const qsizetype end = got.indexOf("\r\n");
        return end < 0 ? QByteArray() : got.mid(end + 2);
    };
    const auto readSome = [&](qsizetype max) {
        QByteArray buf(max, '\0');
        const ssize_t n = ::read(reader, buf.data(), static_cast<size_t>(max));
        if (n > 0)
            got.append(buf.constData(), n);
        return n;
    };
    // A reader that leaves: what it got is checked, a record it got only in
    // part allowed (it went before the rest came).
    const auto leave = [&] {
        const QByteArray whole = session();
        const qsizetype end = whole.lastIndexOf("\r\n");
        last = std::max(
            last, CheckWhole(end < 0 ? QByteArray() : whole.left(end + 2), sent, last, false));
        got.clear();
        mayStartTorn = false;
        ::close(reader);
        reader = -1;
    };
    for (int op = 0; op < 64; ++op) {
        const uint8_t what = in.Byte();
        switch (what % 8) {
        case 0:
        case 1: { // records of any size up to more than a pipe page, or several
            const int count = 1 + in.Byte() % 6;
            const int length = in.Word() % (what % 8 == 0 ? 9000 : 300);
            for (int i = 0; i < count; ++i) {
                const int n = static_cast<int>(sent.size());
                const QByteArray text = QByteArray::number(n) + ' ' + QByteArray(length, 'x');
                sent.push_back(receive::FormatRecord(kStamp, "10.0.0.5", 16520, text));
                log.Add(kStamp, "10.0.0.5", 16520, text);
            }
            break;
        }
        case 2: // the end of a slice
            log.Flush();
            break;
        case 3: // the reader takes a page at a time, or a few bytes
            if (reader >= 0) {
                const int times = 1 + in.Byte() % 8;
                const qsizetype max = in.Byte() % 2 ? 4096 : 1 + in.Byte() % 200;
                for (int i = 0; i < times; ++i)
                    readSome(max);
            }
            break;
        case 4: // the reader goes, or another comes
            if (!fifo)
                break;
            if (reader >= 0) {
                leave();
            } else {
                reader = ::open(receive::kReceiveLogName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                FUZZ_CHECK(reader >= 0);
                mayStartTorn = log.Owed() > 0;
            }
            break;
        case 5: // a pipe of another size (the host may refuse less than is in it)
            if (reader >= 0)
                (void)::fcntl(reader, F_SETPIPE_SZ, 4096 * (1 + in.Byte() % 16));
            break;
        case 6: { // a regular file in its place, under a file-size limit, and back
            if (reader >= 0)
                leave();
            ::unlink(receive::kReceiveLogName);
            fifo = false;
            rlimit before{};
            ::getrlimit(RLIMIT_FSIZE, &before);
            rlimit small = before;
            small.rlim_cur = 1 + in.Word() % 20000;
            ::setrlimit(RLIMIT_FSIZE, &small);
            log.Flush();
            // A second slice, which may find the file at its limit already.
            const int n = static_cast<int>(sent.size());
            const QByteArray text = QByteArray::number(n) + ' ' + QByteArray(in.Byte(), 'y');
            sent.push_back(receive::FormatRecord(kStamp, "10.0.0.5", 16520, text));
            log.Add(kStamp, "10.0.0.5", 16520, text);
            log.Flush();
            ::setrlimit(RLIMIT_FSIZE, &before);
            QByteArray file;
            const int f = ::open(receive::kReceiveLogName, O_RDONLY | O_CLOEXEC);
            if (f >= 0) {
                char buf[65536];
                ssize_t n;
                while ((n = ::read(f, buf, sizeof buf)) > 0)
                    file.append(buf, n);
                ::close(f);
            }
            const int upTo = CheckWhole(file, sent, last, false);
            last = std::max(last, upTo);
            ::unlink(receive::kReceiveLogName);
            FUZZ_CHECK(::mkfifo(receive::kReceiveLogName, 0644) == 0);
            fifo = true;
            break;
        }
        case 7: { // a device in its place, and back
            if (reader >= 0)
                leave();
            ::unlink(receive::kReceiveLogName);
            FUZZ_CHECK(::symlink(in.Byte() % 2 ? "/dev/null" : "/dev/full",
                                 receive::kReceiveLogName) == 0);
            log.Flush();
            receive::WriteReceiveLog(kStamp, "10.0.0.5", 16520, "to a device");
            ::unlink(receive::kReceiveLogName);
            FUZZ_CHECK(::mkfifo(receive::kReceiveLogName, 0644) == 0);
            break;
        }
        }
        FUZZ_CHECK(log.Owed() <= receive::PipeBacklog::kBound + 9100);
    }
    // The writer stops while a reader reads on in a thread of its own: after
    // more slices that give what was owed (the reader stays), or at once, as
    // the window's close does (Finish) or its unchecked box (Discard, which
    // drops what has not begun). Then no writer is left, and the reader that
    // reads the stream to its end has whole records only, none torn at the
    // end. The wait for a torn record's rest is long here, so that only a
    // fault, never a slow machine, leaves one torn.
    if (reader < 0) {
        reader = ::open(receive::kReceiveLogName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        mayStartTorn = log.Owed() > 0;
    }
    FUZZ_CHECK(reader >= 0);
    const uint8_t stop = in.Byte() % 3;
    std::atomic<bool> stopped{false};
    std::thread drain([&] {
        while (!stopped) {
            if (readSome(65536) <= 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    if (stop == 0) {
        for (int round = 0; round < 10000 && log.Owed() > 0; ++round) {
            log.Flush();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        FUZZ_CHECK(log.Owed() == 0);
    }
    constexpr int kWaitMs = 10000;
    if (stop == 2)
        log.Discard(kWaitMs);
    else
        log.Finish(kWaitMs);
    FUZZ_CHECK(log.Owed() == 0);
    stopped = true;
    drain.join();
    while (readSome(65536) > 0) {
    }
    CheckWhole(session(), sent, last, false);
    ::close(reader);
    return 0;
}
