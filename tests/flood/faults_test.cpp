// The window under faults, one table: the log file read-only, replaced by a
// directory, on a full file system; a destination without a route; a port
// taken at start; the interface removed while sending automatically; a
// datagram of the largest UDP size. Each case: the program keeps running,
// shows what it must, and loses nothing it has already recorded.
//
// Runs in the private network namespace of tests/lib/isolated.sh; the log
// directory is a 64 KiB tmpfs in a private mount namespace made before main
// (unshare(CLONE_NEWNS) needs a process with one thread).
#include "app/errordialog.h"
#include "app/form1.h"
#include "support/netns.h"
#include "support/udp.h"
#include "text/cp932.h"
#include "ui/linememo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <linux/capability.h>
#include <memory>
#include <ostream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <vector>

namespace {

const bool kPrivateMounts = [] {
    if (std::getenv("TOLVANE_ISOLATED") == nullptr)
        return false;
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

const QByteArray kFrom = QByteArrayLiteral("127.0.0.1\t");

// Root writes to read-only files; without CAP_DAC_OVERRIDE (on this thread,
// the window's) it is refused like anyone else.
void SetDacOverride(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    const unsigned bit = 1u << CAP_DAC_OVERRIDE;
    data[0].effective = on ? (data[0].effective | bit) : (data[0].effective & ~bit);
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
}

// The records of receive.txt without their time stamps, or {"torn"} where a
// piece is not a whole record.
std::vector<QByteArray> Records() {
    QFile f(QStringLiteral("receive.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    std::vector<QByteArray> out;
    for (const QByteArray& r : f.readAll().split('\n')) {
        if (r.isEmpty())
            continue;
        const bool whole = r.size() >= 21 && r[4] == '/' && r[19] == '\t' && r.endsWith('\r');
        out.push_back(whole ? r.sliced(20, r.size() - 21) : QByteArrayLiteral("torn"));
    }
    return out;
}

struct Context {
    std::unique_ptr<TForm1> form;
    std::unique_ptr<testing_support::UdpSocket> holder; // another program's socket
    std::vector<QString> dialogs;
    testing_support::UdpSocket tx{"127.0.0.1", 0};

    // Sends one datagram to the window and waits until it has been handled
    // (counted here, not by PacketCount, which the rate meter's tick resets).
    bool Deliver(int port, const QByteArray& payload) {
        if (counted != form.get()) {
            counted = form.get();
            for (net::Endpoint* e : {form->IdUDPServer1, form->IdUDPServer2, form->IdUDPServer3}) {
                if (e)
                    e->OnUDPRead = [this, inner = e->OnUDPRead](net::Endpoint& sender,
                                                                QByteArrayView data,
                                                                const net::Binding& binding) {
                        ++delivered;
                        if (inner)
                            inner(sender, data, binding);
                    };
            }
        }
        const std::uint64_t before = delivered;
        tx.SendTo("127.0.0.1", port, payload);
        return testing_support::PumpUntil([&] { return delivered != before; }, 5000);
    }
    const TForm1* counted = nullptr;
    std::uint64_t delivered = 0;
    QByteArray LastShown() const {
        const qsizetype n = form->MemoRecv->LineCount();
        return n ? form->MemoRecv->LineBytes(n - 1) : QByteArray();
    }
    QByteArray LastStatus() const {
        const qsizetype n = form->MemoLog->LineCount();
        return n ? form->MemoLog->LineBytes(n - 1).sliced(20) : QByteArray();
    }
};

// Fills the file system of the current directory to the last byte.
void FillDisk() {
    QFile filler(QStringLiteral("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    QFile probe(QStringLiteral("probe"));
    ASSERT_TRUE(probe.open(QIODevice::WriteOnly));
    EXPECT_FALSE(probe.write("x", 1) == 1 && probe.flush()) << "the file system is not full";
    probe.close();
    probe.remove();
}

struct Fault {
    const char* name;
    // Before the window is built (a port taken).
    std::function<void(Context&)> before = [](Context&) {};
    // The first record's text: its size decides where the fault hits.
    QByteArray first = QByteArrayLiteral("first");
    std::function<void(Context&)> inject = [](Context&) {};
    // What happens during the fault, and its checks.
    std::function<void(Context&)> during = [](Context&) {};
    std::function<void(Context&)> repair = [](Context&) {};
    QString dialog = QString(); // each dialog shown says this; empty: none shown
    bool receives = true;
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

// During a log fault a datagram is still counted and shown, its record lost.
void ShownNotRecorded(Context& c) {
    const auto before = Records();
    ASSERT_TRUE(c.Deliver(16521, "during"));
    EXPECT_EQ(c.LastShown(), "during");
    EXPECT_EQ(Records(), before);
}

const QByteArray kSendStatus = text::EncodeCp932(QStringLiteral("送信"));
const QString kUnreachable = QStringLiteral("Socket Error # 10051\r\nNetwork is unreachable.");

const Fault kFaults[] = {
    {.name = "LogReadOnly",
     .inject =
         [](Context&) {
             ASSERT_EQ(::chmod("receive.txt", 0444), 0);
             SetDacOverride(false);
         },
     .during = ShownNotRecorded,
     .repair =
         [](Context&) {
             SetDacOverride(true);
             ASSERT_EQ(::chmod("receive.txt", 0644), 0);
         }},
    {.name = "LogReplacedByDirectory",
     .inject =
         [](Context&) {
             ASSERT_EQ(::rename("receive.txt", "kept.txt"), 0);
             ASSERT_EQ(::mkdir("receive.txt", 0755), 0);
         },
     .during = ShownNotRecorded,
     .repair =
         [](Context&) {
             ASSERT_EQ(::rmdir("receive.txt"), 0);
             ASSERT_EQ(::rename("kept.txt", "receive.txt"), 0);
         }},
    // The first record fills its page exactly: the next write finds no room.
    {.name = "LogOnFullDisk",
     .first = QByteArray(4096 - 20 - 10 - 6 - 2, 'f'),
     .inject = [](Context&) { FillDisk(); },
     .during = ShownNotRecorded,
     .repair = [](Context&) { ASSERT_TRUE(QFile::remove(QStringLiteral("filler"))); }},
    // Room for part of the next record only.
    {.name = "LogOnNearlyFullDisk",
     .inject = [](Context&) { FillDisk(); },
     .during =
         [](Context& c) {
             const auto before = Records();
             ASSERT_TRUE(c.Deliver(16521, QByteArray(6000, 'd')));
             EXPECT_EQ(Records(), before);
         },
     .repair = [](Context&) { ASSERT_TRUE(QFile::remove(QStringLiteral("filler"))); }},
    // Only loopback here: no route to 10.250.9.9 (nothing can leave).
    {.name = "UnreachableDestination",
     .inject =
         [](Context& c) {
             c.form->RadioButtonSendTgt->setChecked(true);
             c.form->EditSendIP->setText(QStringLiteral("10.250.9.9"));
         },
     .during =
         [](Context& c) {
             c.form->ButtonSend->click();
             // The dialog comes once the click has returned to the event loop.
             QCoreApplication::sendPostedEvents();
             ASSERT_EQ(c.dialogs.size(), 1u);
             EXPECT_EQ(c.LastStatus(), kSendStatus);
         },
     .dialog = kUnreachable},
    {.name = "PortTakenAtStart",
     .before =
         [](Context& c) {
             c.holder = std::make_unique<testing_support::UdpSocket>("0.0.0.0", 16520);
             ASSERT_TRUE(c.holder->bound());
         },
     .inject = [](Context&) {},
     .during =
         [](Context& c) {
             ASSERT_EQ(c.dialogs.size(), 1u);
             // The window goes on: its rate meter ticks, a button works, and the
             // other program still gets its datagrams.
             c.form->Label5->clear();
             EXPECT_TRUE(testing_support::PumpUntil(
                 [&] { return c.form->Label5->text() == QStringLiteral("0packet/秒"); }, 3000));
             c.form->ButtonLogClear->click();
             c.tx.SendTo("127.0.0.1", 16520, "to the holder");
             const auto got = c.holder->Receive(3000);
             ASSERT_TRUE(got.has_value());
             EXPECT_EQ(got->data, "to the holder");
         },
     .dialog = QStringLiteral("Could not bind socket. Address and port are already in use."),
     .receives = false},
    // A veth of this namespace, then removed while the sender runs; nothing
    // answers on it, and it has no default route.
    {.name = "InterfaceRemovedDuringAutoSend",
     .inject =
         [](Context& c) {
             ASSERT_TRUE(testing_support::netns::AddVeth(
                 {.veth = "tvfault0", .addresses = {"10.250.8.1"}, .broadcast = false},
                 {.veth = "tvfault1", .addresses = {}, .broadcast = false}));
             c.form->RadioButtonSendTgt->setChecked(true);
             c.form->EditSendIP->setText(QStringLiteral("10.250.8.2"));
         },
     .during =
         [](Context& c) {
             c.form->ButtonAutoSend->click();
             const auto sends = [&] {
                 qsizetype n = 0;
                 for (qsizetype i = 0; i < c.form->MemoLog->LineCount(); ++i)
                     n += c.form->MemoLog->LineBytes(i).endsWith(kSendStatus) ? 1 : 0;
                 return n;
             };
             EXPECT_TRUE(testing_support::PumpUntil([&] { return sends() >= 2; }, 5000));
             EXPECT_TRUE(c.dialogs.empty());
             ASSERT_TRUE(testing_support::netns::RemoveLink("tvfault0"));
             EXPECT_TRUE(testing_support::PumpUntil([&] { return !c.dialogs.empty(); }, 5000));
             const qsizetype atDialog = sends();
             c.form->ButtonAutoSendStop->click();
             EXPECT_TRUE(c.form->ButtonSend->isEnabled());
             EXPECT_EQ(c.LastStatus(), kSendStatus);
             EXPECT_GE(atDialog, 3);
         },
     .repair = [](Context&) { testing_support::netns::RemoveLink("tvfault0"); },
     .dialog = kUnreachable},
    {.name = "LargestUdpDatagram",
     .inject = [](Context&) {},
     .during =
         [](Context& c) {
             const qint32 count = c.form->PacketCount;
             const auto before = Records();
             c.tx.SendTo("127.0.0.1", 16520, QByteArray(65507, 'L'));
             ASSERT_TRUE(c.Deliver(16520, "after the big one"));
             EXPECT_EQ(c.form->PacketCount, count + 1);
             EXPECT_EQ(c.LastShown(), "after the big one");
             auto expected = before;
             expected.push_back(kFrom + "16520\tafter the big one");
             EXPECT_EQ(Records(), expected);
         }},
};

class Faults : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        if (!kPrivateMounts)
            GTEST_SKIP() << "needs the private namespaces of tests/lib/isolated.sh (root)";
        ASSERT_TRUE(dir_.isValid());
        const QByteArray path = QFile::encodeName(dir_.path());
        ASSERT_EQ(::mount("tmpfs", path.constData(), "tmpfs", 0, "size=64k,mode=0755"), 0);
        mounted_ = path;
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override {
        SetDacOverride(true);
        app::SetErrorSink({});
        if (!mounted_.isEmpty()) {
            QDir::setCurrent(previous_);
            ::umount2(mounted_.constData(), MNT_DETACH);
        }
    }

private:
    QTemporaryDir dir_;
    QByteArray mounted_;
    QString previous_;
};

TEST_P(Faults, KeepsRunningAndLosesNothingRecorded) {
    const Fault& f = GetParam();
    Context c;
    app::SetErrorSink([&](const QString& text, const QString&) { c.dialogs.push_back(text); });
    f.before(c);
    c.form = std::make_unique<TForm1>();
    c.form->CheckBoxWriteLog->setChecked(true);
    if (f.receives) {
        // The count is the test's alone (the rate meter would reset it).
        c.form->Timer1->stop();
        ASSERT_TRUE(c.Deliver(16520, f.first));
        ASSERT_EQ(Records(), std::vector<QByteArray>{kFrom + "16520\t" + f.first});
    }
    f.inject(c);
    f.during(c);
    f.repair(c);
    for (const QString& d : c.dialogs)
        EXPECT_EQ(d, f.dialog);
    if (f.dialog.isEmpty())
        EXPECT_TRUE(c.dialogs.empty());
    else
        EXPECT_FALSE(c.dialogs.empty());
    if (!f.receives)
        return;
    // Repaired: the next datagram is shown and recorded after what was there.
    auto expected = Records();
    ASSERT_TRUE(c.Deliver(16529, "after"));
    EXPECT_EQ(c.LastShown(), "after");
    expected.push_back(kFrom + "16529\tafter");
    EXPECT_EQ(Records(), expected);
    EXPECT_EQ(Records().front(), kFrom + "16520\t" + f.first);
}

INSTANTIATE_TEST_SUITE_P(Window, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
