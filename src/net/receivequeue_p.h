#pragma once

// The receive queue's own parts, shared with the reader and the endpoint
// (and the queue's tests): the chunks datagrams are copied into, a socket as
// the queue sees it, and the owning thread's wake.
#include "net/receivequeue.h"
#include "net/udpsocket.h"

#include <QByteArrayView>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace net {

// Payloads that one reader received, copied one after the other, and where
// each lies. A reader fills the chunk it made last until the next datagram no
// longer fits; the owning thread hands each datagram on and then back, and
// once every datagram of a chunk the reader has moved on from is back, the
// chunk goes back to its reader for reuse. Small datagrams so lie densely:
// a chunk holds as many as fit, not one receive call's worth.
struct Chunk {
    // Room for kChunkEntries datagrams of together at most bytes bytes.
    explicit Chunk(std::size_t bytes);
    QByteArrayView Data(const Received& r) const {
        return {payload.get() + r.offset, static_cast<qsizetype>(r.size)};
    }
    std::int64_t Charge() const;

    std::unique_ptr<char[]> payload;
    std::size_t capacity = 0;
    std::size_t used = 0;           // the reader's only
    std::vector<Received> received; // its room kept; appended under the queue's lock
    // Under the queue's lock.
    std::size_t taken = 0;    // handed on
    std::size_t returned = 0; // handed on, and their handling finished
    bool sealed = false;      // the reader has moved on to a later chunk
    Chunk* next = nullptr;    // the same reader's next chunk
};

// A datagram placed in its chunk by a reader, on its way into the queue.
struct Placed {
    Chunk* chunk;
    Received received;
};

// One open endpoint's socket as the queue sees it (the reader's side of it). Everything but
// endpoint and fd is guarded by the queue's lock.
struct Source {
    Source() = default;
    ~Source(); // frees its chunks
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    Endpoint* endpoint = nullptr;
    const UdpSocket* socket = nullptr;
    bool busy = false;          // between taking datagrams from the socket and appending them
    std::uint64_t receives = 0; // receive calls begun
    std::int64_t newest = std::numeric_limits<std::int64_t>::min(); // stamp of the newest appended
    // What is known of its socket (host times): it was seen empty at emptyAt
    // (a receive that emptied it began then, or a look found nothing); a look
    // at peekedAt found its oldest datagram stamped peekWaiting.
    std::int64_t emptyAt = std::numeric_limits<std::int64_t>::min();
    std::int64_t peekedAt = std::numeric_limits<std::int64_t>::min();
    std::int64_t peekWaiting = std::numeric_limits<std::int64_t>::min();
    // Its datagrams in the socket's order: chunks from the oldest not yet
    // given back to the newest, which the reader is filling.
    Chunk* oldest = nullptr;
    Chunk* taking = nullptr; // the chunk the next datagram to hand on lies in
    Chunk* newestChunk = nullptr;
    std::int64_t handedNewest = std::numeric_limits<std::int64_t>::min(); // stamp, owner thread
    std::size_t queued = 0;    // appended, not yet handed on
    std::vector<Chunk*> given; // given back, for the reader to use again
};

// Wakes the owning thread's event loop from any thread: run is called there
// after one or more Posts, through a wake (an eventfd, or on Windows a
// loopback UDP socket) that a socket notifier watches.
class OwnerWake {
public:
    OwnerWake(QObject* owner, std::function<void()> run);
    ~OwnerWake();
    OwnerWake(const OwnerWake&) = delete;
    OwnerWake& operator=(const OwnerWake&) = delete;
    void Post();

private:
    // The notifier saw the wake (ownerwake_<platform>.cpp): empties it and
    // runs run, at once or, on Windows, after the input already queued.
    void Activated();

    std::function<void()> run_;
    Wake wake_;
    QSocketNotifier* notifier_ = nullptr;
    bool deferred_ = false; // Windows: a run is posted and has not begun yet
};

} // namespace net
