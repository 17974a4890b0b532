#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace app {

// Turns SIGTERM, SIGINT and SIGHUP (a session that ends, a kill, Ctrl+C) into
// a call on the event loop's thread, so the program can close its endpoints
// and end normally instead of dying mid-datagram; on Windows the console's
// control events and the end of the session (shutdownsignals_win.cpp). The
// call comes from any event loop that runs, an open dialog's included; from
// then on EndRequested() holds.
class ShutdownSignals : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShutdownSignals)

public:
    explicit ShutdownSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~ShutdownSignals() override;

private:
    // Marks the end as requested and makes the call, once.
    Q_INVOKABLE void Trigger();

    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Whether a signal has told the program to end.
bool EndRequested();

} // namespace app
