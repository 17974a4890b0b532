#pragma once

#include "common/signalpipe.h"

#include <QObject>

#include <functional>
#include <memory>

// The signals tolvane-cli answers, turned into calls on the event loop: a
// hang-up (SIGHUP: reopen the output) and an end (SIGTERM, SIGINT). A write
// to a closed pipe raises no signal; the write fails instead. One instance.
namespace cli {

class ProgramSignals : public QObject {
public:
    ProgramSignals(std::function<void()> onHangUp, std::function<void()> onEnd,
                   QObject* parent = nullptr);
    ~ProgramSignals() override;
    Q_DISABLE_COPY_MOVE(ProgramSignals)

private:
    std::function<void()> onHangUp_;
    std::function<void()> onEnd_;
    std::unique_ptr<tools::SignalPipe> pipe_;
    QObject* notifier_ = nullptr;
};

} // namespace cli
