#pragma once

#include "common/signalpipe.h"

#include <QObject>

#include <functional>
#include <memory>

// The signals tolvane-cli answers, turned into calls on the event loop: a
// hang-up (SIGHUP) and an end (SIGTERM, SIGINT). A signal ignored when the
// program started (nohup, trap '' INT) stays ignored. The handlers interrupt
// a blocked call (Output's write gives up once an end came). A write to a
// closed pipe raises no signal; the write fails instead. One instance.
namespace cli {

// The exit status of an end by signal, as shells give it for a program that
// a signal ended: SIGINT 130, SIGHUP 129; SIGTERM ends a service as asked,
// with 0.
inline constexpr int kInterruptStatus = 130;
inline constexpr int kHangUpStatus = 129;

class ProgramSignals : public QObject {
public:
    // onHangUp: what SIGHUP does (listen --output reopens its file); given
    // none, a hang-up ends the program as an end signal does. onEnd(status):
    // the program is to end with status (kInterruptStatus for SIGINT,
    // kHangUpStatus for a hang-up, 0 for SIGTERM).
    //
    //   cli::ProgramSignals signals(nullptr, [](int status) { QCoreApplication::exit(status); });
    ProgramSignals(std::function<void()> onHangUp, std::function<void(int status)> onEnd,
                   QObject* parent = nullptr);
    // The same, for an end whose status the program decides itself.
    ProgramSignals(std::function<void()> onHangUp, std::function<void()> onEnd,
                   QObject* parent = nullptr);
    ~ProgramSignals() override;
    Q_DISABLE_COPY_MOVE(ProgramSignals)

    // Whether a signal that ends the program has come, though the event loop
    // may not have run onEnd yet (a write blocked inside a handler); the
    // status it asks for. Readable at any time.
    bool Ending() const;
    int EndStatus() const;
    // Readable once any signal came (poll it beside a blocked descriptor);
    // -1 without a pipe.
    int Descriptor() const { return pipe_->IsOpen() ? pipe_->ReadEnd() : -1; }

private:
    std::function<void()> onHangUp_;
    std::function<void(int)> onEnd_;
    std::unique_ptr<tools::SignalPipe> pipe_;
    QObject* notifier_ = nullptr;
};

} // namespace cli
