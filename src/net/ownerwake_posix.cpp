// The owning thread's wake seen by its notifier: the slice runs at once.
#include "net/receivequeue_p.h"

namespace net {

void OwnerWake::Activated() {
    wake_.Drain();
    run_();
}

} // namespace net
