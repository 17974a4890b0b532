// tolvane-cli send: the window's send, from its data-port endpoint (uecs::kDataPort).
#include "commands.h"
#include "signals.h"

#include "net/endpoint.h"
#include "net/receivequeue.h"
#include "text/cp932.h"
#include "uecs/ports.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <optional>

namespace cli {
namespace {

// The text to send as CP932 bytes: the argument, or a file's contents (or
// standard input's) without one final line break, each read as text in the
// locale's encoding, as the window encodes its edit.
std::optional<QByteArray> MessageOf(const SendOptions& o) {
    if (o.text)
        return text::EncodeCp932(*o.text);
    QFile f;
    const bool opened = o.standardInput ? f.open(stdin, QIODevice::ReadOnly)
                                        : (f.setFileName(o.file), f.open(QIODevice::ReadOnly));
    if (!opened) {
        ReportError((o.standardInput ? QStringLiteral("standard input") : o.file).toLocal8Bit() +
                    ": " + f.errorString().toLocal8Bit());
        return std::nullopt;
    }
    QByteArray bytes = f.readAll();
    if (bytes.endsWith('\n'))
        bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
    return text::EncodeCp932(QString::fromLocal8Bit(bytes));
}

} // namespace

int RunSend(const SendOptions& o) {
    const std::optional<QByteArray> message = MessageOf(o);
    if (!message)
        return 1;
    // A file or standard input with nothing in it is refused as an empty
    // TEXT is (ParseCommandLine), with the status of a bad command line.
    if (message->isEmpty() && !o.empty) {
        Say(kEmptyMessage);
        return 2;
    }
    // A name is resolved once, not at every send.
    QByteArray to = "255.255.255.255";
    if (!o.target.broadcast) {
        const std::optional<QByteArray> address = ResolveTarget(o.target.host);
        if (!address)
            return 1;
        to = *address;
    }
    // A hang-up ends the sending too. The handlers before the port: once it
    // is bound, a signal is taken.
    int status = 0;
    ProgramSignals programSignals(nullptr, [&](int s) {
        status = s;
        QCoreApplication::exit(s);
    });
    net::ReceiveQueue queue; // its replies are not read, but an endpoint has one
    net::Endpoint endpoint(queue);
    endpoint.DefaultPort = uecs::kDataPort;
    endpoint.SetBroadcastEnabled(true);
    try {
        endpoint.SetActive(true);
    } catch (const std::exception& e) {
        ReportFailure("port " + QByteArray::number(uecs::kDataPort), e);
        return 1;
    }
    const long long total = o.count.value_or(o.everySeconds ? 0 : 1); // 0: no end
    long long sent = 0;
    bool failed = false;
    // One send; a failure is reported and the next one still comes, as the
    // window's automatic sending goes on after a failed tick.
    const auto sendOnce = [&] {
        ++sent;
        try {
            if (o.target.broadcast)
                endpoint.BroadcastText(*message, o.port);
            else
                endpoint.SendText(to, o.port, *message);
        } catch (const std::exception& e) {
            ReportFailure("send to " + (o.target.broadcast ? to : o.target.host), e);
            failed = true;
        }
    };
    sendOnce();
    if (total > 0 && sent >= total) {
        endpoint.SetActive(false);
        return failed ? 1 : 0;
    }
    QTimer every;
    every.setTimerType(Qt::PreciseTimer);
    QObject::connect(&every, &QTimer::timeout, &every, [&] {
        sendOnce();
        if (total > 0 && sent >= total)
            QCoreApplication::exit(0);
    });
    // --count without --every: the window's automatic interval of a second.
    every.start(static_cast<int>(std::min(o.everySeconds.value_or(1.0) * 1000, 2.0e9)));
    QCoreApplication::exec();
    endpoint.SetActive(false);
    return status ? status : failed ? 1 : 0;
}

} // namespace cli
