// The window's receive pipeline with real datagrams through real sockets.
#include "window_fixture.h"

#include "../receive/fiforeader.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <numeric>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends real datagrams to the window's three ports and compares what its memo shows with what
// receive.txt records. A shown datagram takes two memo lines, a header with stamp, sender and port
// and then the text, and one log record with the same four values. MemoShown and LogShown reduce
// both to the same port and text form, so one expected list serves for either. Tests that need a
// backlog use SendAll with WaitShown, or Flood for sending from a thread of its own.
class Receive : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Make();
    }
    // An empty result means either an empty file or one that could not be opened, so a test that
    // cares about the difference asks QFile::exists.
    static QByteArray Log() {
        QFile f(QStringLiteral("receive.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // "port text" of each shown datagram, from the memo and from the log.
    QList<QByteArray> MemoShown() const {
        QList<QByteArray> shown;
        const QList<QByteArray> lines = RecvLinesWithoutStamps();
        // Header and text come in pairs. The ports all have five digits, so right(5) of a header
        // ending in Port:16520 is 16520; a header without its text line is left out.
        for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
            shown << lines[i].right(5) + ' ' + lines[i + 1];
        return shown;
    }
    static QList<QByteArray> LogShown() {
        QList<QByteArray> shown;
        for (const QByteArray& record : Log().split('\n')) {
            // Only the carriage return is cut, since split took the line feed; the empty piece
            // after the last record has nothing to chop. A text that itself holds a tab gives more
            // than four fields and is skipped.
            const QList<QByteArray> fields = record.chopped(record.isEmpty() ? 0 : 1).split('\t');
            if (fields.size() == 4)
                shown << fields[2] + ' ' + fields[3];
        }
        return shown;
    }
    // Sends each (port, text) in turn from one socket, back to back but for a
    // short pause after every 30, so that the readers, not the test, set the
    // pace even on a slow machine (the host's queue of a socket holds only a
    // few hundred).
    void SendAll(const std::vector<std::pair<int, QByteArray>>& datagrams) {
        int n = 0;
        for (const auto& [port, text] : datagrams) {
            ASSERT_TRUE(sender.SendTo("127.0.0.1", port, text));
            if (++n % 30 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // n counts the datagrams shown since the memo was last cleared, not new ones, at two lines
    // each. A test that waits for many sets the line limit to 0 first, or the memo could empty
    // itself before reaching the count.
    bool WaitShown(qsizetype n, int timeoutMs = 10000) {
        return testing_support::PumpUntil([&] { return form->MemoRecv->LineCount() >= 2 * n; },
                                          timeoutMs);
    }
};

// A sender thread that floods the three ports round robin until stopped,
// bounded in count.
class Flood {
public:
    // The socket belongs to the thread alone, so the fixture's sender stays free for the test.
    // Results of SendTo are ignored because the flood goes on after the window has closed its
    // ports.
    explicit Flood(int limit = 200000) {
        thread_ = std::thread([this, limit] {
            testing_support::UdpSocket out;
            const int ports[] = {TForm1::kDataPort, TForm1::kRequestPort, TForm1::kScanPort};
            for (int i = 0; i < limit && !stop_; ++i) {
                out.SendTo("127.0.0.1", ports[i % 3], "flood " + QByteArray::number(i));
                if (i % 32 == 31)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~Flood() { Stop(); }
    // May be called twice: a test stops the flood itself and the destructor calls again, when
    // joinable() is already false. Without the join, destroying a running std::thread would end
    // the program.
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Receive, HeaderAndTextLinesByteForByte) {
    Deliver(TForm1::kScanPort, "<UECS>x</UECS>");
    ASSERT_EQ(form->MemoRecv->LineCount(), 2);
    const QByteArray header = form->MemoRecv->LineBytes(0);
    // Twenty bytes are the 19 of the stamp and its tab; the other 26 are a tab, From: and nine
    // address characters, a tab, Port: and five digits, or 1+5+9+1+5+5.
    ASSERT_EQ(header.size(), 20 + 26);
    // "yyyy/mm/dd hh:nn:ss\t" then the rest.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        EXPECT_TRUE(header[i] >= '0' && header[i] <= '9') << i;
    EXPECT_EQ(header.mid(4, 1) + header.mid(7, 1) + header.mid(10, 1) + header.mid(13, 1) +
                  header.mid(16, 1),
              QByteArray("// ::"));
    EXPECT_EQ(header.mid(19), QByteArray("\t\tFrom:127.0.0.1\tPort:16529"));
    EXPECT_EQ(form->MemoRecv->LineBytes(1), QByteArray("<UECS>x</UECS>"));
}

TEST_F(Receive, StopSwitchesHideOnlyTheirPort) {
    struct Case {
        QCheckBox* stop;
        int port;
    };
    const Case cases[] = {{form->CheckBoxRecvStop1, TForm1::kDataPort},
                          {form->CheckBoxRecvStop2, TForm1::kRequestPort},
                          {form->CheckBoxRecvStop3, TForm1::kScanPort}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        form->MemoRecv->Clear();
        c.stop->setChecked(true);
        for (int port : {TForm1::kDataPort, TForm1::kRequestPort, TForm1::kScanPort})
            Deliver(port, QByteArray::number(port));
        QList<QByteArray> expected;
        for (int port : {TForm1::kDataPort, TForm1::kRequestPort, TForm1::kScanPort})
            if (port != c.port)
                expected << "\tFrom:127.0.0.1\tPort:" + QByteArray::number(port)
                         << QByteArray::number(port);
        EXPECT_EQ(RecvLinesWithoutStamps(), expected);
        c.stop->setChecked(false);
    }
}

TEST_F(Receive, FiltersAloneAndTogether) {
    struct Case {
        const char* name;
        std::function<void()> set;
        bool shown;
    };
    const QByteArray payload = "<DATA type=\"InAirHumid\">55</DATA>";
    // The starting point of each case: the address edits name another host, the CCM edits name
    // text that the payload holds. Checking a box alone thus gives a non-matching address or a
    // matching CCM, and a case changes just what it tests.
    auto reset = [&] {
        for (QCheckBox* b : {form->CheckBoxFilterEnabled, form->CheckBoxCCMFilterEnabled,
                             form->CheckIPIgnoreEnabled, form->CheckBoxCCMIgnoreEnabled})
            b->setChecked(false);
        form->EditFilterIP->setText(QStringLiteral("192.168.1.7"));
        form->EditIgnoreIP->setText(QStringLiteral("192.168.1.7"));
        form->EditCCM->setText(QStringLiteral("InAirHumid"));
        form->EditIgnoreCCM->setText(QStringLiteral("InAirHumid"));
    };
    const Case cases[] = {
        {"only address, other sender", [&] { form->CheckBoxFilterEnabled->setChecked(true); },
         false},
        {"only address, this sender",
         [&] {
             form->CheckBoxFilterEnabled->setChecked(true);
             form->EditFilterIP->setText(QStringLiteral("127.0.0.1"));
         },
         true},
        {"only address with a blank",
         [&] {
             form->CheckBoxFilterEnabled->setChecked(true);
             form->EditFilterIP->setText(QStringLiteral("127.0.0.1 "));
         },
         false},
        {"only address, empty edit",
         [&] {
             form->CheckBoxFilterEnabled->setChecked(true);
             // An empty edit matches no datagram, so an only filter hides them all, while an
             // ignore filter hides none. The CCM filters below keep the same rule.
             form->EditFilterIP->clear();
         },
         false},
        {"ignore address, this sender",
         [&] {
             form->CheckIPIgnoreEnabled->setChecked(true);
             form->EditIgnoreIP->setText(QStringLiteral("127.0.0.1"));
         },
         false},
        {"ignore address, empty edit",
         [&] {
             form->CheckIPIgnoreEnabled->setChecked(true);
             form->EditIgnoreIP->clear();
         },
         true},
        {"only and ignore the same address",
         [&] {
             form->CheckBoxFilterEnabled->setChecked(true);
             form->EditFilterIP->setText(QStringLiteral("127.0.0.1"));
             form->CheckIPIgnoreEnabled->setChecked(true);
             form->EditIgnoreIP->setText(QStringLiteral("127.0.0.1"));
         },
         false},
        {"only CCM, contained", [&] { form->CheckBoxCCMFilterEnabled->setChecked(true); }, true},
        {"only CCM, other case",
         [&] {
             form->CheckBoxCCMFilterEnabled->setChecked(true);
             form->EditCCM->setText(QStringLiteral("inairhumid"));
         },
         false},
        {"only CCM, empty edit",
         [&] {
             form->CheckBoxCCMFilterEnabled->setChecked(true);
             form->EditCCM->clear();
         },
         false},
        {"ignore CCM, contained", [&] { form->CheckBoxCCMIgnoreEnabled->setChecked(true); }, false},
        {"ignore CCM, empty edit",
         [&] {
             form->CheckBoxCCMIgnoreEnabled->setChecked(true);
             form->EditIgnoreCCM->clear();
         },
         true},
        {"only CCM and ignore another",
         [&] {
             form->CheckBoxCCMFilterEnabled->setChecked(true);
             form->CheckBoxCCMIgnoreEnabled->setChecked(true);
             form->EditIgnoreCCM->setText(QStringLiteral("InAirTemp"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        form->MemoRecv->Clear();
        c.set();
        Deliver(TForm1::kDataPort, payload);
        EXPECT_EQ(form->MemoRecv->LineCount(), c.shown ? 2 : 0);
    }
}

TEST_F(Receive, TextUpToNulAndWithoutLineBreaks) {
    struct Case {
        const char* name;
        QByteArray payload;
        QByteArray line;
    };
    // The NUL case gives its length, 6 + 1 + 5 = 12 bytes, because a QByteArray made from the
    // literal alone would end at the NUL. Even a payload that leaves no text must give two memo
    // lines, or the pairing of header and text would be lost.
    const Case cases[] = {
        {"NUL in the middle", QByteArray("before\0after", 12), "before"},
        {"8192 bytes without NUL", QByteArray(8192, 'z'), QByteArray(8192, 'z')},
        {"empty payload", QByteArray(), ""},
        {"CR LF joins lines", "line1\r\nline2", "line1line2"},
        {"only CR and LF", "\r\n\r\n", ""},
        {"markup stays text", "<b>x</b>", "<b>x</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->MemoRecv->Clear();
        Deliver(TForm1::kDataPort, c.payload);
        ASSERT_EQ(form->MemoRecv->LineCount(), 2);
        EXPECT_EQ(form->MemoRecv->LineBytes(1), c.line);
    }
    form->MemoRecv->Clear();
    // Seven bytes come out as four characters, two bytes for each Japanese one, so the payload is
    // decoded from a double-byte encoding; as UTF-8 these bytes would be invalid.
    Deliver(TForm1::kDataPort, "\x89\xb7\x93\x78 \x82\xa0");
    EXPECT_EQ(form->MemoRecv->LineText(1), QStringLiteral("温度 あ"));
    EXPECT_EQ(form->MemoRecv->LineText(0).mid(19),
              QStringLiteral("\t\tFrom:127.0.0.1\tPort:16520"));
}

TEST_F(Receive, LineLimitSequences) {
    struct Case {
        const char* typed;
        int datagrams;
        std::vector<int> counts; // line count after each datagram
    };
    // The counts follow a check before each datagram is added: if the line count has passed a
    // limit above 0, the memo is emptied first. With 300, the 151st datagram finds 300 lines and
    // makes 302; the 152nd finds 302, clears and leaves 2. A limit of 0 or below, or an empty
    // field, never clears.
    std::vector<int> at300;
    for (int i = 1; i <= 151; ++i)
        at300.push_back(2 * i);
    at300.push_back(2);
    at300.push_back(4);
    const Case cases[] = {
        {"300", 153, at300},    {"1", 3, {2, 2, 2}},        {"2", 4, {2, 4, 2, 4}},
        {"3", 4, {2, 4, 2, 4}}, {"0", 5, {2, 4, 6, 8, 10}}, {"-7", 4, {2, 4, 6, 8}},
        {"", 3, {2, 4, 6}},     {"5000", 4, {2, 4, 6, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        form->MemoRecv->Clear();
        form->CSpinMaxLog->setText(QString::fromLatin1(c.typed));
        std::vector<int> counts;
        for (int i = 0; i < c.datagrams; ++i) {
            Deliver(TForm1::kRequestPort, QByteArray::number(i));
            counts.push_back(static_cast<int>(form->MemoRecv->LineCount()));
        }
        EXPECT_EQ(counts, c.counts);
    }
    // An emptied field was read as 0 and shows "0" from then on.
    EXPECT_EQ(form->CSpinMaxLog->text(), QStringLiteral("5000"));
}

TEST_F(Receive, RefreshShowsOnlyTheLastDatagram) {
    form->CheckBoxRecvLogRefresh->setChecked(true);
    for (int i = 0; i < 4; ++i)
        Deliver(TForm1::kDataPort, QByteArray::number(i));
    EXPECT_EQ(RecvLinesWithoutStamps(), (QList<QByteArray>{"\tFrom:127.0.0.1\tPort:16520", "3"}));
}

TEST_F(Receive, LogClearEmptiesTheMemoOnly) {
    form->CheckBoxWriteLog->setChecked(true);
    Deliver(TForm1::kDataPort, "kept in the file");
    const QByteArray before = Log();
    QTest::mouseClick(form->ButtonLogClear, Qt::LeftButton);
    EXPECT_EQ(form->MemoRecv->LineCount(), 0);
    EXPECT_EQ(form->PacketCount, 1);
    EXPECT_EQ(Log(), before);
}

TEST_F(Receive, RecordsMatchTheShownDatagrams) {
    Deliver(TForm1::kDataPort, "not recorded: box unchecked");
    EXPECT_FALSE(QFile::exists(QStringLiteral("receive.txt")));
    form->CheckBoxWriteLog->setChecked(true);
    Deliver(TForm1::kDataPort, "a\r\nb");
    Deliver(TForm1::kRequestPort, "");
    Deliver(TForm1::kScanPort, "\x89\xb7\x93\x78\ttab");
    form->CheckBoxRecvStop1->setChecked(true);
    Deliver(TForm1::kDataPort, "stopped: no record");
    form->CheckBoxRecvStop1->setChecked(false);

    const QList<QByteArray> records = Log().split('\n');
    ASSERT_EQ(records.size(), 4); // three records and what follows the last line end
    // The carriage return at each end belongs to the CR LF that closes a record; the one inside
    // the first payload was removed with its line feed. A tab in the text is written unchanged, so
    // the third record has five fields.
    const QByteArray expected[] = {"\t127.0.0.1\t16520\tab\r", "\t127.0.0.1\t16521\t\r",
                                   "\t127.0.0.1\t16529\t\x89\xb7\x93\x78\ttab\r"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].mid(19), expected[i]);
        // The record's time is the header line's.
        EXPECT_EQ(records[i].left(19), form->MemoRecv->LineBytes(2 + 2 * i).left(19));
    }
    EXPECT_TRUE(records[3].isEmpty());
    form->CheckBoxWriteLog->setChecked(false);
    const QByteArray kept = Log();
    Deliver(TForm1::kDataPort, "after unchecking");
    EXPECT_EQ(Log(), kept);
}

TEST_F(Receive, UnwritableLogShowsTheDatagramAndRecordsAgainLater) {
    form->CheckBoxWriteLog->setChecked(true);
    Deliver(TForm1::kDataPort, "first");
    ASSERT_TRUE(QFile::rename(QStringLiteral("receive.txt"), QStringLiteral("kept.txt")));
    // A directory under the log's name makes opening it for writing fail, for root as well, which
    // taking away write permission would not do.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("receive.txt")));
    Deliver(TForm1::kDataPort, "lost");
    EXPECT_EQ(form->MemoRecv->LineBytes(form->MemoRecv->LineCount() - 1), QByteArray("lost"));
    EXPECT_TRUE(errors.empty());
    ASSERT_TRUE(QDir().rmdir(QStringLiteral("receive.txt")));
    ASSERT_TRUE(QFile::rename(QStringLiteral("kept.txt"), QStringLiteral("receive.txt")));
    Deliver(TForm1::kDataPort, "second");
    const QList<QByteArray> records = Log().split('\n');
    // Two records and the empty piece after the last line end. The lost one is not kept for later,
    // nor did it go into the renamed file, as it would through a handle held open since the first
    // record.
    ASSERT_EQ(records.size(), 3);
    EXPECT_TRUE(records[0].endsWith("\tfirst\r"));
    EXPECT_TRUE(records[1].endsWith("\tsecond\r"));
}

TEST_F(Receive, MemoAndLogFollowTheOrderOfArrivalAcrossThePorts) {
    testing_support::WaitForArrivalStamps();
    form->CSpinMaxLog->SetValue(0);
    form->CheckBoxWriteLog->setChecked(true);
    std::vector<std::pair<int, QByteArray>> datagrams;
    for (int i = 0; i < 60; ++i) {
        datagrams.push_back({TForm1::kScanPort, "scan then data " + QByteArray::number(i)});
        datagrams.push_back({TForm1::kDataPort, "data after scan " + QByteArray::number(i)});
    }
    // The pairs come in both orders, because a window that visited its sockets in a fixed sequence
    // could get one order right by chance. With the round robin this makes 120 + 120 + 300 = 540
    // datagrams.
    for (int i = 0; i < 60; ++i) {
        datagrams.push_back({TForm1::kDataPort, "data then scan " + QByteArray::number(i)});
        datagrams.push_back({TForm1::kScanPort, "scan after data " + QByteArray::number(i)});
    }
    const int ports[] = {TForm1::kDataPort, TForm1::kRequestPort, TForm1::kScanPort};
    for (int i = 0; i < 300; ++i)
        datagrams.push_back({ports[i % 3], "round robin " + QByteArray::number(i)});
    QList<QByteArray> expected;
    for (const auto& [port, text] : datagrams)
        expected << QByteArray::number(port) + ' ' + text;

    // Sent while the window's thread is busy, and sent while it takes them.
    SendAll(datagrams);
    ASSERT_TRUE(WaitShown(static_cast<qsizetype>(datagrams.size())));
    // The thread uses sender while this one only pumps events, so the two never send at once. The
    // same 540 datagrams go out again, and the wait is for 1080 in all.
    std::thread meanwhile([&] { SendAll(datagrams); });
    ASSERT_TRUE(WaitShown(2 * static_cast<qsizetype>(datagrams.size())));
    meanwhile.join();
    expected += expected;
    EXPECT_EQ(MemoShown(), expected);
    EXPECT_EQ(LogShown(), expected);
}

TEST_F(Receive, AFailingHandlerCostsOnlyItsDatagram) {
    form->CheckBoxWriteLog->setChecked(true);
    // The window's own handler is copied and wrapped, so other datagrams still reach it. The
    // wrapper throws before calling it, so nothing of that datagram is shown and three of the four
    // remain to wait for.
    const auto handler = form->IdUDPServer1->OnUDPRead;
    form->IdUDPServer1->OnUDPRead = [handler](net::Endpoint& e, QByteArrayView d,
                                              const net::Binding& b) {
        if (d == "fails")
            throw std::runtime_error("handler failure");
        handler(e, d, b);
    };
    SendAll({{TForm1::kDataPort, "before"},
             {TForm1::kDataPort, "fails"},
             {TForm1::kScanPort, "other port"},
             {TForm1::kDataPort, "after"}});
    ASSERT_TRUE(WaitShown(3));
    const QList<QByteArray> expected = {"16520 before", "16529 other port", "16520 after"};
    EXPECT_EQ(MemoShown(), expected);
    EXPECT_EQ(LogShown(), expected);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Receive, AFifoWithoutReaderLosesRecordsAndBlocksNothing) {
    form->CheckBoxWriteLog->setChecked(true);
    // Opening a FIFO for writing waits until someone reads it, unless it is opened without
    // blocking. A window that waited here would hang at the first record.
    ASSERT_EQ(::mkfifo("receive.txt", 0644), 0);
    for (int i = 0; i < 20; ++i)
        Deliver(TForm1::kDataPort, "lost " + QByteArray::number(i));
    // The rate meter goes on ticking.
    form->Label5->setText(QStringLiteral("-"));
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] { return form->Label5->text() != QStringLiteral("-"); }, 3000));
    // A regular file again: the next records are there.
    ASSERT_EQ(::unlink("receive.txt"), 0);
    Deliver(TForm1::kDataPort, "kept");
    EXPECT_EQ(LogShown(), (QList<QByteArray>{"16520 kept"}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(Receive, AFifoWhoseReaderStopsAndGoesAwayBlocksNothing) {
    form->CSpinMaxLog->SetValue(0);
    form->CheckBoxWriteLog->setChecked(true);
    ASSERT_EQ(::mkfifo("receive.txt", 0644), 0);
    // Without O_NONBLOCK this open would itself wait for a writer. The descriptor is never read
    // from, so what is written stays in the pipe.
    const int reader = ::open("receive.txt", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Far more than the pipe holds while nobody reads, then the reader goes.
    std::vector<std::pair<int, QByteArray>> datagrams;
    for (int i = 0; i < 50; ++i)
        datagrams.push_back({TForm1::kDataPort, QByteArray(400, 'r') + QByteArray::number(i)});
    // Twelve rounds of 50 texts of over 400 bytes make more than 240,000 bytes, against the 65,536
    // a Linux pipe usually holds. Each round is shown before the next is sent, so the sockets'
    // queues do not fill.
    for (int round = 0; round < 12; ++round) {
        SendAll(datagrams);
        ASSERT_TRUE(WaitShown(static_cast<qsizetype>(datagrams.size()) * (round + 1)));
    }
    ASSERT_EQ(::close(reader), 0);
    // Writing to a pipe whose last reader has gone raises SIGPIPE, which by default ends the
    // process. This datagram must be shown all the same.
    Deliver(TForm1::kDataPort, "after the reader went");
    EXPECT_EQ(form->MemoRecv->LineBytes(form->MemoRecv->LineCount() - 1),
              QByteArray("after the reader went"));
    EXPECT_TRUE(errors.empty());
}

// The receive log into a FIFO whose reader the test drives: records of one
// size (a 7,000-byte payload numbered in its first bytes), more than a pipe
// page, so a full pipe takes only part of one.
class ReceiveIntoFifo : public Receive {
protected:
    static constexpr int kPayload = 7000;
    // "yyyy/mm/dd hh:nn:ss\t" "127.0.0.1" "\t16520\t" payload CR LF
    static constexpr int kRecord = 20 + 9 + 7 + kPayload + 2;

    void SetUp() override {
        Receive::SetUp();
        form->CSpinMaxLog->SetValue(0);
        form->CheckBoxWriteLog->setChecked(true);
        ASSERT_EQ(::mkfifo("receive.txt", 0644), 0);
    }
    static QByteArray Payload(int n) {
        QByteArray p = QByteArray::number(n).rightJustified(5, '0') + ' ';
        return p + QByteArray(kPayload - p.size(), 'p');
    }
    // Datagrams from n on until the pipe holds part of a record (its reader
    // not reading), then more that wait whole.
    void FillUntilTorn(fifo_test::FifoReader& reader, int& n, int thenMore) {
        while (n < 40 && (n == 0 || reader.Unread() % kRecord == 0))
            Deliver(TForm1::kDataPort, Payload(n++));
        ASSERT_NE(reader.Unread() % kRecord, 0) << "the pipe took every record whole";
        for (int i = 0; i < thenMore; ++i)
            Deliver(TForm1::kDataPort, Payload(n++));
    }
    // The numbers of the records in what a reader got; false when any of it
    // is not a whole record of the window's.
    static bool WholeRecords(const QByteArray& got, std::vector<int>& numbers) {
        for (qsizetype at = 0; at < got.size(); at += kRecord) {
            const QByteArray record = got.mid(at, kRecord);
            if (record.size() != kRecord || !record.endsWith("\r\n") ||
                record.mid(19, 17) != "\t127.0.0.1\t16520\t")
                return false;
            bool ok = false;
            const int n = record.mid(36, 5).toInt(&ok);
            if (!ok || record.mid(36, kPayload) != Payload(n))
                return false;
            numbers.push_back(n);
        }
        return true;
    }
    static std::vector<int> From0(std::size_t count) {
        std::vector<int> all(count);
        std::iota(all.begin(), all.end(), 0);
        return all;
    }
};

// What the pipe could not take goes out once its reader reads again, with no
// further datagram to carry it.
TEST_F(ReceiveIntoFifo, TheBacklogGoesOutWhenThePipeCanTakeIt) {
    fifo_test::FifoReader reader("receive.txt", 65536, std::chrono::milliseconds(1), true);
    ASSERT_TRUE(reader.IsOpen());
    int n = 0;
    FillUntilTorn(reader, n, 10);
    reader.Resume();
    EXPECT_TRUE(
        testing_support::PumpUntil([&] { return reader.Got().size() >= n * kRecord; }, 10000));
    std::vector<int> numbers;
    EXPECT_TRUE(WholeRecords(reader.Leave(), numbers)) << "after " << numbers.size();
    EXPECT_EQ(numbers, From0(static_cast<std::size_t>(n)));
    EXPECT_TRUE(errors.empty());
}

// The window closes while its reader takes a kilobyte at a time: the reader
// is left at a record's end, never inside one.
TEST_F(ReceiveIntoFifo, ClosingDuringASlowReadLeavesTheReaderAtARecordsEnd) {
    fifo_test::FifoReader reader("receive.txt", 1024, std::chrono::milliseconds(1), true);
    ASSERT_TRUE(reader.IsOpen());
    int n = 0;
    FillUntilTorn(reader, n, 5);
    const int inPipe = reader.Unread();
    reader.Resume();
    form->close();
    testing_support::PumpFor(200); // a retry, were one left, would write now
    std::vector<int> numbers;
    EXPECT_TRUE(WholeRecords(reader.Leave(), numbers)) << "after " << numbers.size();
    EXPECT_GE(numbers.size(), static_cast<std::size_t>(inPipe / kRecord + 1));
    EXPECT_EQ(numbers, From0(numbers.size()));
}

// A reader that leaves while a record is torn takes it along: the next one
// to open the FIFO gets whole records from its first byte.
TEST_F(ReceiveIntoFifo, AReaderThatComesAfterOneLeftGetsWholeRecords) {
    int n = 0;
    {
        fifo_test::FifoReader first("receive.txt", 65536, {}, true);
        ASSERT_TRUE(first.IsOpen());
        FillUntilTorn(first, n, 3);
    }
    Deliver(TForm1::kDataPort, Payload(n++)); // nobody reads: lost, with what was owed
    fifo_test::FifoReader second("receive.txt", 65536, std::chrono::milliseconds(1), false);
    ASSERT_TRUE(second.IsOpen());
    const int from = n;
    for (int i = 0; i < 3; ++i)
        Deliver(TForm1::kDataPort, Payload(n++));
    EXPECT_TRUE(
        testing_support::PumpUntil([&] { return second.Got().size() >= 3 * kRecord; }, 10000));
    std::vector<int> numbers;
    EXPECT_TRUE(WholeRecords(second.Leave(), numbers)) << "after " << numbers.size();
    EXPECT_EQ(numbers, (std::vector<int>{from, from + 1, from + 2}));
}

// Unchecking the box with records owed: the record the pipe has begun is
// finished, the records still waiting are dropped, and nothing more reaches
// the reader while the box stays unchecked.
TEST_F(ReceiveIntoFifo, UncheckingTheBoxDropsTheBacklogAtARecordsEnd) {
    fifo_test::FifoReader reader("receive.txt", 65536, std::chrono::milliseconds(1), true);
    ASSERT_TRUE(reader.IsOpen());
    int n = 0;
    FillUntilTorn(reader, n, 10);
    const int inPipe = reader.Unread();
    reader.Resume();
    form->CheckBoxWriteLog->setChecked(false);
    for (int i = 0; i < 3; ++i)
        Deliver(TForm1::kDataPort, Payload(n++));
    testing_support::PumpFor(200); // a retry, were one left, would write now
    std::vector<int> numbers;
    EXPECT_TRUE(WholeRecords(reader.Leave(), numbers)) << "after " << numbers.size();
    EXPECT_EQ(numbers, From0(static_cast<std::size_t>(inPipe / kRecord + 1)));
    EXPECT_TRUE(errors.empty());
}

TEST_F(Receive, AFileSizeLimitLosesRecordsAndTheWindowRunsOn) {
    form->CheckBoxWriteLog->setChecked(true);
    Deliver(TForm1::kDataPort, "first");
    const QByteArray first = Log();
    // This process's limit, at the end of the first record: each write past
    // it fails and raises SIGXFSZ, and the window goes on.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    // Only the soft limit is lowered, since a process without privileges could not raise the hard
    // one again. The first record has 19 + 24 = 43 bytes, so the next one would start just at the
    // limit.
    limit.rlim_cur = static_cast<rlim_t>(first.size());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (int i = 0; i < 5; ++i)
        Deliver(TForm1::kDataPort, "over the limit " + QByteArray::number(i));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(Log(), first);
    Deliver(TForm1::kDataPort, "limit lifted");
    EXPECT_EQ(LogShown(), (QList<QByteArray>{"16520 first", "16520 limit lifted"}));
}

TEST_F(Receive, ClosingDuringAFloodShowsNothingAfterwards) {
    form->show();
    form->CSpinMaxLog->SetValue(0);
    form->CheckBoxWriteLog->setChecked(true);
    Flood flood;
    ASSERT_TRUE(WaitShown(300));
    form->close();
    // Taken right after close() with no events pumped in between, while the flood may still be
    // sending. Datagrams still waiting must be dropped, so both values hold through 200 ms of
    // pumping and 50 ms more after the flood stops.
    const qsizetype shown = form->MemoRecv->LineCount();
    const QByteArray logged = Log();
    testing_support::PumpFor(200);
    flood.Stop();
    testing_support::PumpFor(50);
    EXPECT_EQ(form->MemoRecv->LineCount(), shown);
    EXPECT_EQ(Log(), logged);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Receive, NothingIsHandledAfterTheWindowCloses) {
    form->show();
    form->close();
    EXPECT_FALSE(form->IdUDPServer1->Active());
    EXPECT_FALSE(form->IdUDPServer2->Active());
    EXPECT_FALSE(form->IdUDPServer3->Active());
    sender.SendTo("127.0.0.1", TForm1::kDataPort, "too late");
    testing_support::PumpFor(100);
    // Zero here means more than an empty memo: the datagram was not counted either.
    EXPECT_EQ(form->PacketCount, 0);
    EXPECT_TRUE(errors.empty());
}

} // namespace
