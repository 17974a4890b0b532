// tolvane-cli check: the requests of a check sent from the request-port
// endpoint, every datagram on the three ports handed to it, and its report.
#include "checkreport.h"
#include "commands.h"
#include "output.h"
#include "signals.h"

#include "receive/station.h"
#include "uecs/check.h"
#include "uecs/ports.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

namespace cli {

int RunCheck(const CheckOptions& o) {
    QByteArray only;
    if (!o.target.broadcast) {
        const std::optional<QByteArray> address = ResolveTarget(o.target.host);
        if (!address)
            return 1;
        only = *address;
    }
    // Opened before the run, so that a report that cannot be written is
    // known before the wait.
    QFile junit(o.junit);
    if (!o.junit.isEmpty() && !junit.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ReportError((o.junit + QStringLiteral(": ") + junit.errorString()).toLocal8Bit());
        return 1;
    }

    const auto durationMs = static_cast<std::int64_t>(std::min(o.durationSeconds * 1000, 2.0e9));
    uecs::Check check({durationMs, only});
    QElapsedTimer clock;
    receive::Station station;
    long long failedSends = 0;
    const auto send = [&](const std::vector<uecs::Request>& requests) {
        net::Endpoint* from = station.EndpointOn(uecs::kRequestPort);
        for (const uecs::Request& r : requests) {
            try {
                if (r.to.isEmpty())
                    from->BroadcastText(r.bytes, r.port);
                else
                    from->SendText(r.to, r.port, r.bytes);
            } catch (const std::exception& e) {
                // Said once; the findings of the nodes it concerns say the rest.
                if (failedSends++ == 0)
                    ReportFailure(
                        "send to " + (r.to.isEmpty() ? QByteArray("255.255.255.255") : r.to), e);
            }
        }
    };
    // Every datagram, whole (a NUL in it included), before any filter.
    station.OnDatagram = [&](int, net::Endpoint&, QByteArrayView data,
                             const net::Binding& binding) {
        send(check.Take(clock.elapsed(), binding.SenderAddress, data));
    };
    // SIGTERM, SIGINT and SIGHUP end the wait early; the report covers what
    // came. SIGINT and SIGHUP give their own status, SIGTERM the report's.
    // Set before the ports are bound: once they are, a signal is taken.
    int signalStatus = 0;
    ProgramSignals programSignals(nullptr, [&](int s) {
        signalStatus = s;
        QCoreApplication::exit(0);
    });
    if (!OpenStation(station))
        return 1;

    clock.start();
    send(check.Start(0));
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] { send(check.Tick(clock.elapsed())); });
    tick.start(100);
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, &end, [] { QCoreApplication::exit(0); });
    end.start(static_cast<int>(durationMs));
    QCoreApplication::exec();
    station.Close();
    ReportCounts(station, 0, 0, false);

    const std::vector<uecs::NodeReport> reports = check.Finish(clock.elapsed());
    if (const long long more = check.SendersNotJudged())
        std::fprintf(stderr, "tolvane-cli: %lld more senders were heard and not judged\n", more);
    int status = 0;
    if (!o.junit.isEmpty()) {
        const QByteArray xml = JunitReport(reports, o.strict);
        if (junit.write(xml) != xml.size() || !junit.flush()) {
            ReportError((o.junit + QStringLiteral(": ") + junit.errorString()).toLocal8Bit());
            status = 1;
        }
        junit.close();
    }
    if (!check.HeardAny()) {
        std::fputs(only.isEmpty() ? "tolvane-cli: no node answered\n"
                                  : "tolvane-cli: nothing came from the node\n",
                   stderr);
        return signalStatus ? signalStatus : status ? status : 3;
    }
    const QByteArray report = o.format == CheckFormat::Json ? JsonReport(reports, o.strict)
                                                            : TextReport(reports, o.strict);
    Output out;
    out.Open(QString());
    out.StopWith(programSignals);
    out.Add(report);
    switch (out.Flush()) {
    case Output::Result::Written:
    case Output::Result::Closed: break; // a reader that has gone (check | head) is no failure
    case Output::Result::Cut: return programSignals.EndStatus();
    case Output::Result::Failed: Say(out.error().toLocal8Bit()); return 1;
    }
    if (signalStatus)
        return signalStatus;
    const bool passed = std::all_of(reports.begin(), reports.end(),
                                    [&](const uecs::NodeReport& r) { return r.Passed(o.strict); });
    return passed ? status : 1;
}

} // namespace cli
