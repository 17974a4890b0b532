// tolvane-cli scan nodes / scan ccm / search: the window's requests from its
// request-port endpoint (uecs::kRequestPort), and the replies that come within
// the wait.
#include "commands.h"
#include "lines.h"
#include "output.h"
#include "signals.h"

#include "receive/receivelog.h"
#include "receive/station.h"
#include "text/cp932.h"
#include "text/timestamp.h"
#include "uecs/decode.h"
#include "uecs/messages.h"
#include "uecs/ports.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace cli {
namespace {

// Whether a decoded message answers the request: a NODE a node scan, a CCM
// scan's reply a CCM scan, a SERVER of the type searched for a search. Of a
// body of several messages, any one that answers will do.
bool Answers(const ScanOptions& o, const QJsonValue& uecs) {
    if (uecs.isArray()) {
        const QJsonArray messages = uecs.toArray();
        return std::any_of(messages.begin(), messages.end(),
                           [&](const QJsonValue& m) { return m.isObject() && Answers(o, m); });
    }
    if (!uecs.isObject())
        return false;
    const QJsonObject m = uecs.toObject();
    const QString kind = m.value(QStringLiteral("kind")).toString();
    switch (o.request) {
    case Request::NodeScan: return kind == u"NODE";
    case Request::CcmScan: return kind == u"CCMNUM";
    case Request::Search:
        return kind == u"SERVER" &&
               m.value(QStringLiteral("type")).toString() == text::DecodeCp932(o.ccmType);
    }
    return false;
}

} // namespace

int RunScan(const ScanOptions& o) {
    QByteArray message;
    int port = uecs::kScanPort;
    switch (o.request) {
    case Request::NodeScan: message = uecs::BuildNodeScanMessage(); break;
    case Request::CcmScan: message = uecs::BuildCCMScanMessage(o.page); break;
    case Request::Search:
        message = uecs::BuildSearchMessage(o.ccmType);
        port = uecs::kRequestPort;
        break;
    }
    Output out;
    out.Open(QString());
    int replies = 0;
    bool closed = false;
    // Scan replies come to the scan port, search replies to the request port
    // (or to the request's source port, which is the same).
    receive::Station station;
    station.Ports = {uecs::kRequestPort, uecs::kScanPort};
    station.OnShown = [&](const receive::Shown& s) {
        if (closed || !Answers(o, uecs::DecodeUecs(s.received)))
            return;
        ++replies;
        if (o.format == Format::Record)
            out.Add(receive::FormatRecord(s.stamp, s.sender, s.port, s.text));
        else
            out.Add(JsonLine(QDateTime::currentDateTime(), s.sender, s.port, s.received, s.text));
    };
    station.OnSliceEnd = [&] {
        if (out.Flush() != Output::Result::Written && !closed) {
            closed = true;
            QCoreApplication::exit(0);
        }
    };
    if (!OpenStation(station))
        return 1;
    try {
        net::Endpoint& from = *station.EndpointOn(uecs::kRequestPort);
        if (o.target.broadcast)
            from.BroadcastText(message, port);
        else
            from.SendText(o.target.host, port, message);
    } catch (const std::exception& e) {
        ReportError(e.what());
        return 1;
    }
    ProgramSignals programSignals([] {}, [] { QCoreApplication::exit(0); });
    QTimer wait;
    wait.setSingleShot(true);
    wait.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wait, &QTimer::timeout, &wait, [] { QCoreApplication::exit(0); });
    wait.start(static_cast<int>(std::min(o.waitSeconds * 1000, 2.0e9)));
    QCoreApplication::exec();
    station.Close();
    out.Flush();
    return replies > 0 ? 0 : 3;
}

} // namespace cli
