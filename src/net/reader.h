#pragma once

#include "net/udpsocket.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace net {

class ReceiveQueue;
struct Source;

// The one thread that receives for every open endpoint of a queue. It sleeps
// in the kernel until one of their sockets (or its own wake) is readable,
// takes what that socket holds in one call and appends it to the queue, as a
// bare receive loop over the sockets would: a datagram wakes one thread,
// whichever port it came to, and datagrams that come close together to
// several ports are taken in one wake. It stops taking while the queue is
// full, and touches nothing of an endpoint but its socket.
//
// Endpoints join and leave from the owning thread. A leave returns once the
// thread no longer touches that socket (so the socket may be closed then);
// the last leave ends the thread and returns when it has ended.
//
//   queue.Readers().Add(source, socket, 8192, &dropped); // the socket is read from now on
//   queue.Readers().Remove(source);                  // ... and no longer
class Reader {
public:
    explicit Reader(ReceiveQueue& queue);
    ~Reader(); // with no socket left: the thread has ended
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Owning thread. size: the largest datagram delivered; longer ones are
    // dropped unseen, each counted in *oversized where given (relaxed: the
    // count is read for a report, and only a dropped datagram touches it).
    void Add(Source* source, const UdpSocket& socket, std::size_t size,
             std::atomic<std::uint64_t>* oversized = nullptr);
    void Remove(Source* source);

private:
    struct Change {
        Source* source;
        const UdpSocket* socket; // null: a leave
        std::size_t size;
        std::atomic<std::uint64_t>* oversized;
    };
    // The thread. It applies the changes whenever changed_ is set, and ends
    // once no socket is left.
    void Run();
    // The thread: the changes asked since the last call, to be acknowledged
    // with Applied once they are in effect.
    std::vector<Change> TakeChanges();
    void Applied();
    // Tells the thread that a change waits: the flag, its wake, and the
    // queue's wait for room (a thread held by a full queue sees it too).
    void Signal();

    ReceiveQueue& queue_;
    std::mutex lock_;
    std::condition_variable applied_;
    std::vector<Change> changes_; // under lock_
    std::uint64_t asked_ = 0;     // under lock_: changes asked
    std::uint64_t done_ = 0;      // under lock_: changes in effect
    std::atomic<bool> changed_{false};
    Wake wake_; // the thread's wake out of its wait
    std::thread thread_;
    std::size_t members_ = 0; // owning thread: sockets added and not removed
};

} // namespace net
