// tolvane-cli listen against the window itself: for the same datagrams and
// the same filter settings it writes exactly the records the window writes to
// receive.txt (the time field aside, which is the second each was handled).
// The window's handler is called as its endpoint calls it; the real
// tolvane-cli receives the same datagrams on port 16520 from a socket.
#include "app/window_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>

#include <cstdio>
#include <string>

namespace {

struct FilterCase {
    const char* name;
    QCheckBox* TForm1::*box; // nullptr: no filter
    QLineEdit* TForm1::*edit;
    const char* option;
    QString text;
    int records; // how many of the datagrams the window shows
};

// The records of a log without their 19-byte time fields, after checking
// that each has one.
QList<QByteArray> WithoutTimes(const QByteArray& log) {
    QList<QByteArray> out;
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_GT(line.size(), 20) << line.toStdString();
        EXPECT_EQ(line.at(19), '\t') << line.toStdString();
        out << line.mid(19);
    }
    return out;
}

// Whether a UDP socket of this network namespace is bound to port.
bool PortBound(int port) {
    QFile udp(QStringLiteral("/proc/net/udp"));
    if (!udp.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local =
        ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + ' ';
    return udp.readAll().contains(local);
}

class CliMatchesWindow : public WindowTest {};

TEST_F(CliMatchesWindow, RecordsAndFiltersAreTheWindows) {
    TForm1& f = Make();
    // The cli takes the data port; the window's handler needs no socket.
    f.IdUDPServer1->SetActive(false);
    f.CheckBoxWriteLog->setChecked(true);
    const QList<QByteArray> payloads = {
        R"(<?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="InAirTemp" room="1" region="1")"
        "\r\n"
        R"( order="1" priority="29">23.0</DATA><IP>127.0.0.1</IP></UECS>)",
        "\x89\xb7\x93\x78=1",     // 温度=1 in CP932
        "InAir\r\nTemp",          // the pattern only across a line break
        QByteArray("x\0tail", 6), // shown up to the NUL
        "\x81@ second byte",      // "@" is the second byte of a character
        "",
    };
    const FilterCase cases[] = {
        {"none", nullptr, nullptr, nullptr, QString(), 6},
        {"only ip", &TForm1::CheckBoxFilterEnabled, &TForm1::EditFilterIP, "--only-ip",
         QStringLiteral("127.0.0.1"), 6},
        {"only other ip", &TForm1::CheckBoxFilterEnabled, &TForm1::EditFilterIP, "--only-ip",
         QStringLiteral("127.0.0.2"), 0},
        {"only ip empty", &TForm1::CheckBoxFilterEnabled, &TForm1::EditFilterIP, "--only-ip",
         QString(), 0},
        {"ignore ip", &TForm1::CheckIPIgnoreEnabled, &TForm1::EditIgnoreIP, "--ignore-ip",
         QStringLiteral("127.0.0.1"), 0},
        {"only ccm", &TForm1::CheckBoxCCMFilterEnabled, &TForm1::EditCCM, "--only-ccm",
         QStringLiteral("InAirTemp"), 1},
        {"only ccm kanji", &TForm1::CheckBoxCCMFilterEnabled, &TForm1::EditCCM, "--only-ccm",
         QStringLiteral("温度"), 1},
        {"only ccm second byte", &TForm1::CheckBoxCCMFilterEnabled, &TForm1::EditCCM, "--only-ccm",
         QStringLiteral("@"), 0},
        {"only ccm empty", &TForm1::CheckBoxCCMFilterEnabled, &TForm1::EditCCM, "--only-ccm",
         QString(), 0},
        {"ignore ccm", &TForm1::CheckBoxCCMIgnoreEnabled, &TForm1::EditIgnoreCCM, "--ignore-ccm",
         QStringLiteral("InAirTemp"), 5},
        {"ignore ccm empty", &TForm1::CheckBoxCCMIgnoreEnabled, &TForm1::EditIgnoreCCM,
         "--ignore-ccm", QString(), 6},
    };
    net::Binding binding;
    binding.SenderAddress = QByteArrayLiteral("127.0.0.1");
    binding.SenderPort = 40000;
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The window.
        QFile::remove(QStringLiteral("receive.txt"));
        if (c.box) {
            (f.*(c.box))->setChecked(true);
            (f.*(c.edit))->setText(c.text);
        }
        for (const QByteArray& p : payloads)
            f.IdUDPServer1UDPRead(*f.IdUDPServer1, p, binding);
        if (c.box)
            (f.*(c.box))->setChecked(false);
        QFile log(QStringLiteral("receive.txt"));
        const QByteArray windowLog = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();

        // tolvane-cli with the same setting, fed the same datagrams. Started
        // through popen: QProcess cannot start programs under qemu-user.
        std::string command =
            std::string("'") + TOLVANE_CLI_BINARY + "' listen --ports 16520 --seconds 1.5";
        if (c.option)
            command += std::string(" '") + c.option + "=" + c.text.toStdString() + "'";
        FILE* cli = ::popen(command.c_str(), "r");
        ASSERT_NE(cli, nullptr);
        // Bound once the kernel lists a socket on the port (a probe that
        // tried to bind it would take it from the program now and then).
        const bool bound = testing_support::PumpUntil([] { return PortBound(16520); });
        if (bound) {
            for (const QByteArray& p : payloads)
                EXPECT_TRUE(sender.SendTo("127.0.0.1", 16520, p));
        }
        QByteArray cliLog;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, cli)) > 0)
            cliLog.append(buf, static_cast<qsizetype>(n));
        const int status = ::pclose(cli);
        ASSERT_TRUE(bound) << "tolvane-cli did not bind 16520";
        EXPECT_EQ(status, 0);

        EXPECT_EQ(WithoutTimes(cliLog), WithoutTimes(windowLog))
            << "cli:\n"
            << cliLog.toStdString() << "window:\n"
            << windowLog.toStdString();
        EXPECT_EQ(windowLog.count('\n'), c.records);
    }
}

} // namespace
