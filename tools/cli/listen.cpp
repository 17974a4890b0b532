// tolvane-cli listen: the window's receive path, one line per shown datagram.
#include "commands.h"
#include "lines.h"
#include "output.h"
#include "signals.h"

#include "receive/receivelog.h"
#include "receive/station.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace cli {
namespace {} // namespace

// The callbacks below do the work while exec() runs: a shown datagram adds a line to the output,
// and the end of a slice, the timer, --count and a signal flush it. A negative status means that
// no end has been chosen yet, and the callbacks test for that.
int RunListen(const ListenOptions& o) {
    Output out;
    if (!out.Open(o.output)) {
        Say(out.error().toLocal8Bit());
        return 1;
    }
    ExitOnce finish;
    const int& status = finish.status;
    // SIGHUP reopens --output; listening to standard output, it ends.
    std::unique_ptr<ProgramSignals> programSignals;
    const auto flush = [&] {
        switch (out.Flush()) {
        case Output::Result::Written: break;
        case Output::Result::Closed: finish(0); break; // the reader has gone: nothing to say
        case Output::Result::Cut: finish(programSignals->EndStatus()); break;
        case Output::Result::Failed:
            // A flush that fails again after an end was chosen says nothing more, so the reason
            // appears once.
            if (status < 0)
                Say(out.error().toLocal8Bit());
            finish(1);
            break;
        }
    };
    const auto reopen = [&] {
        // What is gathered so far belongs to the old file, so it is written before the reopen.
        flush();
        if (!out.Reopen()) {
            Say(out.error().toLocal8Bit());
            finish(1);
        }
    };
    programSignals = std::make_unique<ProgramSignals>(
        o.output.isEmpty() ? std::function<void()>() : std::function<void()>(reopen), [&](int s) {
            flush();
            finish(s);
        });
    out.StopWith(*programSignals);
    long long lines = 0;
    std::uint64_t received = 0, shown = 0;
    receive::Station station;
    station.Ports = o.ports;
    station.filters = FiltersOf(o);
    station.OnDatagram = [&](int port, net::Endpoint&, QByteArrayView data,
                             const net::Binding& binding) {
        ++received;
        station.Show(port, data, binding);
    };
    station.OnShown = [&](const receive::Shown& s) {
        // Datagrams shown after the end was chosen are neither written nor counted, so --count 2
        // gives two lines even if a third is already waiting.
        if (status >= 0)
            return;
        ++shown;
        if (o.format == Format::Record)
            out.Add(receive::FormatRecord(s.stamp, s.sender, s.port, s.text));
        else
            out.Add(JsonLine(QDateTime::currentDateTime(), s.sender, s.port, s.received, s.text));
        if (o.count && ++lines >= *o.count) {
            flush();
            finish(0);
        }
    };
    station.OnSliceEnd = flush;
    if (!OpenStation(station))
        return 1;
    QTimer end;
    if (o.seconds) {
        end.setSingleShot(true);
        end.setTimerType(Qt::PreciseTimer);
        QObject::connect(&end, &QTimer::timeout, &end, [&] {
            flush();
            finish(0);
        });
        // The timer takes milliseconds as an int: 2.5 gives 2500. The cap of 2.0e9, about 23 days,
        // stays below the largest int, so the cast cannot overflow.
        end.start(static_cast<int>(std::min(*o.seconds * 1000, 2.0e9)));
    }
    const int rc = QCoreApplication::exec();
    station.Close();
    // Every end flushes before it sets the status (or the output is done
    // with): only an end from elsewhere can leave lines behind.
    if (status < 0)
        flush();
    ReportCounts(station, received, shown, o.stats);
    return status >= 0 ? status : rc;
}

} // namespace cli
