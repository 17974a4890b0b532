// The real window under a flood of datagrams on its three ports from a sender
// thread, all to 127.0.0.1 inside the test's own network namespace. Checks the
// count, the memo, the log and the timers; reports what the kernel dropped and
// the largest gap between rate-meter ticks.
#include "floodtraffic.h"

#include "app/errordialog.h"
#include "app/form1.h"
#include "support/udp.h"
#include "ui/linememo.h"
#include "ui/spinedit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Datagrams sent in one run (TOLVANE_FLOOD_DATAGRAMS overrides it).
constexpr int kDatagrams = 300000;
// Shown datagrams the sender lets be on their way before it waits for the
// window; a stall of kStallMs counts them as lost and sending goes on.
constexpr int kInFlight = 64;
constexpr int kStallMs = 20;
// Safety bound of the whole run.
constexpr int kSafetyMs = 240000;

// An unset, non-numeric or negative override falls back to the default, since
// qEnvironmentVariableIntValue gives 0 for what it cannot parse.
int DatagramCount() {
    const int n = qEnvironmentVariableIntValue("TOLVANE_FLOOD_DATAGRAMS");
    return n > 0 ? n : kDatagrams;
}

// The namespace's UDP counters (this test's own: the namespace is private).
std::map<std::string, long long> UdpCounters() {
    // The kernel writes two lines per protocol with the same prefix, first the names and then the
    // values. The space after the colon in "Udp: " keeps UdpLite's lines out.
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp: ", 0) == 0) {
            if (names.empty())
                names = line;
            else
                values = line;
        }
    }
    // Both lines are walked in step, so the nth name gets the nth value. The first word of each is
    // the prefix "Udp:" itself, which std::stoll would throw on, hence the 0.
    std::istringstream n(names), v(values);
    std::map<std::string, long long> out;
    std::string name, value;
    while (n >> name && v >> value)
        out[name] = name == "Udp:" ? 0 : std::stoll(value);
    return out;
}

// Resident memory of this process in KiB, or -1 if there is no such line. std::stoll skips the
// blanks after the six-character prefix and stops at the unit.
long long RssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

// "yyyy/mm/dd hh:nn:ss\t".
bool IsStamp(QByteArrayView s) {
    if (s.size() != 20)
        return false;
    for (qsizetype i = 0; i < 20; ++i) {
        const char c = s[i];
        const bool ok = i == 4 || i == 7     ? c == '/'
                        : i == 10            ? c == ' '
                        : i == 13 || i == 16 ? c == ':'
                        : i == 19            ? c == '\t'
                                             : (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

// The handlers of the window's three endpoints are wrapped to compare each datagram with what the
// memo then shows, while a second thread sends. Once all is quiet, the handler calls, the rate
// meter's ticks, the kernel's counters and finally the log file are set against each other. Lost
// datagrams are allowed; wrong, repeated or unrecorded ones are not.
TEST(Flood, EveryDeliveredDatagramIsCountedShownAndRecordedWhole) {
    if (qEnvironmentVariableIsEmpty("TOLVANE_ISOLATED"))
        GTEST_SKIP() << "needs a private network namespace";
    const int total = DatagramCount();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString before = QDir::currentPath();
    // The log is opened by a relative name, so this directory has to be current before the window
    // writes and until the file has been read back.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    std::vector<QString> dialogs;
    app::SetErrorSink([&](const QString& text, const QString&) { dialogs.push_back(text); });

    auto kernelBefore = UdpCounters();
    const long long rssBefore = RssKib();
    std::map<std::string, long long> kernelAfter;
    long long rssAfter = 0;

    // Filled by the handler wrapper (window thread).
    std::atomic<long long> delivered{0};
    long long deliveredOversize = 0, deliveredAnonymous = 0, shownRight = 0, shownWrong = 0,
              duplicates = 0, unknown = 0;
    qsizetype largestMemo = 0;
    // One slot per sequence number, marking arrivals; the log check uses it again to find records
    // of datagrams that never arrived.
    std::vector<char> deliveredSeq(static_cast<size_t>(total), 0);
    std::vector<long long> ticks;
    std::vector<qint64> tickAt;
    int badLabels = 0;

    // Filled by the sender thread.
    std::atomic<bool> sent{false};
    // Written without locks by the sender thread and read here only after join(), which makes its
    // writes visible.
    long long sentOk = 0, sendFailed = 0, sentOversize = 0, sentAnonymous = 0, stalls = 0;
    std::map<int, long long> anonymousSentTo;

    {
        // Lives in an inner block so that the window is gone before the log is read, and before
        // the locals its wrapped handlers refer to.
        TForm1 form;
        ASSERT_TRUE(dialogs.empty()) << dialogs.front().toStdString();
        form.CheckBoxWriteLog->setChecked(true);
        ASSERT_EQ(form.CSpinMaxLog->Value(), 300);

        QElapsedTimer clock;
        clock.start();
        QObject::connect(form.Timer1, &QTimer::timeout, &form, [&] {
            // Runs after the window's own handler: Label5 holds the count.
            const QString label = form.Label5->text();
            // The suffix is 8 UTF-16 units long and must end the label, with at least one
            // character before it: in "125packet/秒" it is found at 3, and 3 + 8 is the size, 11.
            const qsizetype at = label.indexOf(QStringLiteral("packet/秒"));
            bool ok = at > 0 && at + 8 == label.size();
            const long long n = ok ? label.left(at).toLongLong(&ok) : 0;
            badLabels += ok ? 0 : 1;
            ticks.push_back(n);
            tickAt.push_back(clock.elapsed());
        });

        for (net::Endpoint* e : {form.IdUDPServer1, form.IdUDPServer2, form.IdUDPServer3}) {
            ASSERT_NE(e, nullptr);
            ASSERT_TRUE(e->Active());
            // A copy of the window's own handler, taken before the member is overwritten; the
            // wrapper calls it, so the window still does its normal work.
            const auto handler = e->OnUDPRead;
            e->OnUDPRead = [&, handler](net::Endpoint& s, QByteArrayView data,
                                        const net::Binding& b) {
                // Counted before the window's handler runs. Relaxed order is enough, as the sender
                // uses only the number and no other data with it.
                delivered.fetch_add(1, std::memory_order_relaxed);
                const int port = s.Bindings().front().Port;
                if (data.size() > flood::kLargestShown)
                    ++deliveredOversize;
                handler(s, data, b);
                largestMemo = std::max(largestMemo, form.MemoRecv->LineCount());
                // A datagram adds a header line and a text line, so right after the handler the
                // last two lines are this datagram's.
                const qsizetype lines = form.MemoRecv->LineCount();
                const QByteArray header =
                    lines >= 2 ? form.MemoRecv->LineBytes(lines - 2) : QByteArray();
                const QByteArray text =
                    lines >= 2 ? form.MemoRecv->LineBytes(lines - 1) : QByteArray();
                // The stamp's own tab is followed by a second one before "From:". The std::min
                // calls keep first() and sliced() within a header shorter than 20 bytes, which
                // then fails the check.
                const bool headerRight =
                    IsStamp(QByteArrayView(header).first(std::min<qsizetype>(20, header.size()))) &&
                    header.sliced(std::min<qsizetype>(20, header.size())) ==
                        "\tFrom:127.0.0.1\tPort:" + QByteArray::number(port);
                // An empty payload or one starting with a NUL shows an empty text line. It is
                // judged by its header and that empty line alone, without a sequence number.
                if (data.isEmpty() || data[0] == '\0') {
                    ++deliveredAnonymous;
                    (headerRight && text.isEmpty() ? shownRight : shownWrong)++;
                    return;
                }
                const int seq = flood::SeqOf(data);
                if (seq < 0 || seq >= total) {
                    ++unknown;
                    return;
                }
                // The post-increment yields the old value: 0 on the first arrival adds nothing, 1
                // on the second adds a duplicate.
                duplicates += deliveredSeq[static_cast<size_t>(seq)]++ ? 1 : 0;
                // The expected datagram is built again from its number, so the two threads need no
                // shared table of what was sent.
                const flood::Datagram d = flood::Make(seq);
                const bool right = headerRight && d.port == port && text == d.shown &&
                                   data == QByteArrayView(d.payload);
                (right ? shownRight : shownWrong)++;
            };
        }

        std::thread sender([&] {
            testing_support::UdpSocket tx("127.0.0.1", 0);
            long long inFlightBase = 0, counted = 0;
            for (int seq = 0; seq < total; ++seq) {
                const flood::Datagram d = flood::Make(seq);
                // Oversize datagrams stay out of the pacing: the handler is not expected to see
                // them, so counting them would fill the allowance with arrivals that never come.
                if (!d.oversize) {
                    // Pacing: wait while too many are on their way; a stall
                    // means the kernel dropped some, which is allowed.
                    QElapsedTimer waited;
                    waited.start();
                    long long seen = delivered.load(std::memory_order_relaxed);
                    // With 100 counted, 30 seen and a base of 0, 70 are on their way and the
                    // sender waits. If nothing arrives for more than kStallMs, the base becomes
                    // 70, the difference drops to 0 and sending goes on. Should some of those
                    // arrive late after all, the difference only gets smaller.
                    while (counted - seen - inFlightBase > kInFlight) {
                        std::this_thread::yield();
                        const long long now = delivered.load(std::memory_order_relaxed);
                        // Any arrival restarts the stall time, so a slow window is waited for and
                        // only a complete standstill is written off.
                        if (now != seen) {
                            seen = now;
                            waited.restart();
                        } else if (waited.elapsed() > kStallMs) {
                            inFlightBase = counted - seen;
                            ++stalls;
                        }
                    }
                    ++counted;
                }
                // A datagram whose send fails has already been counted for the pacing, so there it
                // looks like a lost one until a stall writes it off.
                if (tx.SendTo("127.0.0.1", d.port, d.payload)) {
                    ++sentOk;
                    sentOversize += d.oversize ? 1 : 0;
                    if (d.anonymous) {
                        ++sentAnonymous;
                        ++anonymousSentTo[d.port];
                    }
                } else {
                    ++sendFailed;
                }
            }
            sent.store(true);
        });

        // Serve the window until everything sent has been read and two more
        // ticks have come, so the last counts are on the label.
        QEventLoop loop;
        QTimer check;
        long long lastDelivered = -1;
        QElapsedTimer quiet;
        quiet.start();
        size_t ticksAtQuiet = 0;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            const long long now = delivered.load();
            // Until the sender is done, or whenever the count has moved, the quiet period starts
            // over. Ending takes more than 300 ms without a change, a tick since the last change,
            // and two ticks in all.
            if (now != lastDelivered || !sent.load()) {
                lastDelivered = now;
                quiet.restart();
                ticksAtQuiet = ticks.size();
            } else if (quiet.elapsed() > 300 && ticks.size() > ticksAtQuiet && ticks.size() >= 2) {
                loop.quit();
            }
            if (clock.elapsed() > kSafetyMs)
                loop.quit();
        });
        check.start(20);
        loop.exec();
        // The sender's counters may be read only from here on. No ASSERT may stand between
        // starting the thread and this join: it would return from the test, and destroying a
        // joinable std::thread ends the program.
        sender.join();
        ASSERT_LT(clock.elapsed(), kSafetyMs) << "the run did not end within its safety bound";

        kernelAfter = UdpCounters();
        rssAfter = RssKib();
        // Each tick moves the count to the label and starts it again from zero, so the total is
        // all ticks plus the remainder: ticks of 500 and 300 with 20 left make 820.
        long long counted = form.PacketCount;
        for (long long n : ticks)
            counted += n;

        // Counting: every handler call counted once, summed over the ticks.
        ASSERT_GE(ticks.size(), 2u);
        EXPECT_EQ(badLabels, 0);
        EXPECT_EQ(counted, delivered.load());
        // Delivery: nothing over 8192 bytes, nothing twice, nothing made up.
        EXPECT_EQ(deliveredOversize, 0);
        EXPECT_EQ(duplicates, 0);
        EXPECT_EQ(unknown, 0);
        EXPECT_EQ(shownWrong, 0);
        EXPECT_EQ(shownRight, delivered.load());
        EXPECT_LE(delivered.load(), sentOk - sentOversize);
        // The limit of 300 asserted above, plus two lines, as many as one datagram adds.
        EXPECT_LE(largestMemo, 302);
        EXPECT_TRUE(dialogs.empty());
        // The kernel's side: every datagram sent was either read by the window
        // (shown, or dropped by it for its size) or dropped for a full queue.
        const long long read = kernelAfter["InDatagrams"] - kernelBefore["InDatagrams"];
        const long long queueFull = kernelAfter["RcvbufErrors"] - kernelBefore["RcvbufErrors"];
        // For example, 1000 sent must split into 990 read and 10 dropped for a full queue.
        EXPECT_EQ(read + queueFull, sentOk);
        // Datagrams read but not handed to the handler can only be oversize ones. It is no
        // equality, because the kernel may have dropped some oversize ones too.
        EXPECT_LE(read - delivered.load(), sentOversize);
    }
    // The sink refers to the local list of dialogs, so it is taken away before that list goes out
    // of scope.
    app::SetErrorSink({});

    // The log: exactly one whole record per delivered datagram.
    QFile file(QStringLiteral("receive.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    file.close();
    QDir::setCurrent(before);
    long long records = 0, torn = 0, recordedTwice = 0, notDelivered = 0;
    std::map<int, long long> anonymousRecordedAt;
    std::vector<char> recorded(static_cast<size_t>(total), 0);
    qsizetype p = 0;
    // Records are walked by their expected length, not by searching for line ends. The first bad
    // one stops the walk, since the start of the next is then unknown.
    while (p < log.size()) {
        const QByteArrayView rest = QByteArrayView(log).sliced(p);
        const QByteArray from = "127.0.0.1\t";
        // The least size is 20 + 10 + 6 = 36 bytes: stamp, address with its tab, five port digits
        // and a tab. It keeps the reads below, up to the tab at offset 35, in range.
        if (rest.size() < 20 + from.size() + 6 || !IsStamp(rest.first(20)) ||
            !rest.sliced(20).startsWith(from)) {
            ++torn;
            break;
        }
        qsizetype q = 20 + from.size();
        const int port = rest.sliced(q, 5).toInt();
        q += 5;
        if (rest[q] != '\t') {
            ++torn;
            break;
        }
        ++q;
        const int seq = flood::SeqOf(rest.sliced(q));
        QByteArray shown;
        // A record without a number must have no text: shown stays empty, so the line end has to
        // follow at once.
        if (seq < 0) {
            ++anonymousRecordedAt[port];
        } else {
            const flood::Datagram d = flood::Make(seq);
            // The range check on seq must come before the two arrays are indexed with it.
            if (seq >= total || d.port != port || d.oversize) {
                ++torn;
                break;
            }
            shown = d.shown;
            recordedTwice += recorded[static_cast<size_t>(seq)]++ ? 1 : 0;
            notDelivered += deliveredSeq[static_cast<size_t>(seq)] ? 0 : 1;
        }
        // The text is compared first, which proves that the second sliced() starts within the log.
        if (!rest.sliced(q).startsWith(shown) ||
            !rest.sliced(q + shown.size()).startsWith("\r\n")) {
            ++torn;
            break;
        }
        // A text of 100 bytes moves on by 36 + 100 + 2 = 138 bytes.
        p += q + shown.size() + 2;
        ++records;
    }
    EXPECT_EQ(torn, 0) << "record at byte " << p << " is not one whole datagram";
    EXPECT_EQ(recordedTwice, 0);
    EXPECT_EQ(notDelivered, 0);
    EXPECT_EQ(records, delivered.load());
    // A port that was sent no such datagram reads as 0 from the map, so any record under it fails.
    for (const auto& [port, n] : anonymousRecordedAt)
        EXPECT_LE(n, anonymousSentTo[port]) << "port " << port;

    // The wait for the first tick counts as a gap too: ticks at 1000, 2010 and 3500 ms give 1490.
    // The result is reported, not checked against a bound.
    qint64 largestGap = tickAt.empty() ? 0 : tickAt.front();
    for (size_t i = 1; i < tickAt.size(); ++i)
        largestGap = std::max(largestGap, tickAt[i] - tickAt[i - 1]);
    std::printf("flood: sent %lld (oversize %lld, empty text %lld, send failures %lld), "
                "delivered %lld, shown %lld, recorded %lld (%lld bytes), kernel read %lld, "
                "kernel dropped for a full queue %lld, sender stalls %lld\n",
                sentOk, sentOversize, sentAnonymous, sendFailed, delivered.load(), shownRight,
                records, static_cast<long long>(log.size()),
                kernelAfter["InDatagrams"] - kernelBefore["InDatagrams"],
                kernelAfter["RcvbufErrors"] - kernelBefore["RcvbufErrors"], stalls);
    std::printf("flood: %zu ticks, largest gap between ticks %lld ms, largest memo %lld lines, "
                "RSS %lld -> %lld KiB\n",
                ticks.size(), static_cast<long long>(largestGap),
                static_cast<long long>(largestMemo), rssBefore, rssAfter);
    RecordProperty("delivered", std::to_string(delivered.load()));
    RecordProperty("largest_tick_gap_ms", std::to_string(largestGap));
}

} // namespace
