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
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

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
    // With --to, the replies are told from the others by the sender's
    // address, resolved once.
    QByteArray to;
    if (!o.target.broadcast) {
        const std::optional<QByteArray> address = ResolveTarget(o.target.host);
        if (!address)
            return 1;
        to = *address;
    }
    ExitOnce finish;
    const int& status = finish.status;
    // A hang-up ends the wait as SIGTERM and SIGINT do.
    std::unique_ptr<ProgramSignals> programSignals;
    Output out;
    out.Open(QString());
    int replies = 0;
    std::uint64_t received = 0, shown = 0;
    bool outputDone = false;
    // Scan replies come to the scan port, search replies to the request port
    // (or to the request's source port, which is the same).
    receive::Station station;
    station.Ports = {uecs::kRequestPort, uecs::kScanPort};
    station.OnDatagram = [&](int p, net::Endpoint&, QByteArrayView data,
                             const net::Binding& binding) {
        ++received;
        station.Show(p, data, binding);
    };
    station.OnShown = [&](const receive::Shown& s) {
        if (outputDone)
            return;
        const QJsonValue decoded = uecs::DecodeUecs(s.received);
        if (!Answers(o, decoded))
            return;
        const bool fromTarget = to.isEmpty() || s.sender == to;
        if (!fromTarget && !o.all)
            return;
        if (fromTarget)
            ++replies;
        ++shown;
        if (o.format == Format::Record)
            out.Add(receive::FormatRecord(s.stamp, s.sender, s.port, s.text));
        else
            out.Add(
                DecodedJsonLine(QDateTime::currentDateTime(), s.sender, s.port, decoded, s.text));
    };
    const auto flush = [&] {
        if (outputDone)
            return;
        switch (out.Flush()) {
        case Output::Result::Written: return;
        case Output::Result::Closed: finish(0); break;
        case Output::Result::Cut: finish(programSignals->EndStatus()); break;
        case Output::Result::Failed:
            Say(out.error().toLocal8Bit());
            finish(1);
            break;
        }
        outputDone = true;
    };
    station.OnSliceEnd = flush;
    // The handlers before the ports: once they are bound, a signal is taken.
    programSignals = std::make_unique<ProgramSignals>(nullptr, [&](int s) {
        flush();
        // SIGTERM ends the wait early: the replies so far decide.
        finish(s ? s : replies > 0 ? 0 : 3);
    });
    out.StopWith(*programSignals);
    if (!OpenStation(station))
        return 1;
    try {
        net::Endpoint& from = *station.EndpointOn(uecs::kRequestPort);
        if (o.target.broadcast)
            from.BroadcastText(message, port);
        else
            from.SendText(to, port, message);
    } catch (const std::exception& e) {
        ReportFailure(
            "send to " + (o.target.broadcast ? QByteArray("255.255.255.255") : o.target.host), e);
        return 1;
    }
    QTimer wait;
    wait.setSingleShot(true);
    wait.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wait, &QTimer::timeout, &wait, [&] {
        flush();
        finish(replies > 0 ? 0 : 3);
    });
    wait.start(static_cast<int>(std::min(o.waitSeconds * 1000, 2.0e9)));
    QCoreApplication::exec();
    station.Close();
    flush();
    ReportCounts(station, received, shown, o.stats);
    return status >= 0 ? status : replies > 0 ? 0 : 3;
}

} // namespace cli
