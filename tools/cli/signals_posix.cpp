// SIGHUP, SIGTERM and SIGINT through the shared signal pipe into the event
// loop; SIGPIPE ignored, so that a write to a closed pipe fails with EPIPE.
#include "signals.h"

#include <QSocketNotifier>

#include <csignal>

namespace cli {

ProgramSignals::ProgramSignals(std::function<void()> onHangUp, std::function<void()> onEnd,
                               QObject* parent)
    : ProgramSignals(std::move(onHangUp),
                     onEnd ? std::function<void(int)>([onEnd = std::move(onEnd)](int) { onEnd(); })
                           : std::function<void(int)>(),
                     parent) {}

ProgramSignals::ProgramSignals(std::function<void()> onHangUp,
                               std::function<void(int status)> onEnd, QObject* parent)
    : QObject(parent), onHangUp_(std::move(onHangUp)), onEnd_(std::move(onEnd)),
      pipe_(std::make_unique<tools::SignalPipe>(tools::SignalPipe::Settings{
          .catchHangUp = true, .keepIgnored = true, .interruptCalls = true})) {
    if (!pipe_->IsOpen())
        return;
    auto* notifier = new QSocketNotifier(pipe_->ReadEnd(), QSocketNotifier::Read, this);
    notifier_ = notifier;
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        const tools::SignalPipe::Arrived arrived = pipe_->Take();
        if (arrived.hangUp && onHangUp_)
            onHangUp_();
        if ((arrived.end || (arrived.hangUp && !onHangUp_)) && onEnd_)
            onEnd_(EndStatus());
    });
}

ProgramSignals::~ProgramSignals() {
    // The notifier goes before the descriptor it watches.
    delete notifier_;
    notifier_ = nullptr;
    pipe_.reset();
}

bool ProgramSignals::Ending() const {
    using tools::SignalPipe;
    return SignalPipe::Caught(SIGTERM) || SignalPipe::Caught(SIGINT) ||
           (!onHangUp_ && SignalPipe::Caught(SIGHUP));
}

int ProgramSignals::EndStatus() const {
    using tools::SignalPipe;
    if (SignalPipe::Caught(SIGINT))
        return kInterruptStatus;
    if (!onHangUp_ && SignalPipe::Caught(SIGHUP) && !SignalPipe::Caught(SIGTERM))
        return kHangUpStatus;
    return 0;
}

} // namespace cli
