// SIGHUP, SIGTERM and SIGINT through the shared signal pipe into the event
// loop; SIGPIPE ignored, so that a write to a closed pipe fails with EPIPE.
#include "signals.h"

#include <QSocketNotifier>

namespace cli {

ProgramSignals::ProgramSignals(std::function<void()> onHangUp, std::function<void()> onEnd,
                               QObject* parent)
    : QObject(parent), onHangUp_(std::move(onHangUp)), onEnd_(std::move(onEnd)),
      pipe_(std::make_unique<tools::SignalPipe>(true)) {
    if (!pipe_->IsOpen())
        return;
    auto* notifier = new QSocketNotifier(pipe_->ReadEnd(), QSocketNotifier::Read, this);
    notifier_ = notifier;
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        const tools::SignalPipe::Arrived arrived = pipe_->Take();
        if (arrived.hangUp && onHangUp_)
            onHangUp_();
        if (arrived.end && onEnd_)
            onEnd_();
    });
}

ProgramSignals::~ProgramSignals() {
    // The notifier goes before the descriptor it watches.
    delete notifier_;
    notifier_ = nullptr;
    pipe_.reset();
}

} // namespace cli
