// The owning thread's wake seen by its notifier, on Windows: the slice runs
// from a posted call, after the input the thread has already taken.
//
// Qt's event loop on Windows hands the window its mouse and key events (and
// Qt's own posted events: timers, paints) only when it begins a turn, and a
// turn ends only once the thread's message queue is empty. A socket
// notifier's wake is a posted message, and posted messages come before input
// in that queue; run at once, a slice under a flood lets the readers post
// the next wake before the queue has emptied (a wake a millisecond, the slice
// and two messages each), so the turn never ends and a click waits seconds
// for it. Run from a posted call, the slice waits for the turn's end, and in
// the next turn the input taken so far comes right after it: input waits at
// most one slice. No reader posts meanwhile (a wake is owed), so the queue
// empties.
//
// A posted call can be held back in a nested event loop opened from another
// posted call (a dialog's), where a socket notifier is still served: when
// the wake comes again while the call is still owed (a reader posts again
// after ReceiveQueue::kWakeRepostNs), the slice runs at once.
#include "net/receivequeue_p.h"

#include <QMetaObject>
#include <QSocketNotifier>

namespace net {

void OwnerWake::Activated() {
    wake_.Drain();
    if (deferred_) {
        run_();
        return;
    }
    deferred_ = true;
    QMetaObject::invokeMethod(
        notifier_,
        [this] {
            deferred_ = false;
            run_();
        },
        Qt::QueuedConnection);
}

} // namespace net
