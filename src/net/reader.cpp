// What both platforms share of the reader thread: the joins and leaves of
// the endpoints' sockets, handed to the thread and acknowledged by it.
#include "net/reader.h"

#include "net/receivequeue.h"

#include <pthread.h>

namespace net {

Reader::Reader(ReceiveQueue& queue) : queue_(queue), wake_(MakeWake()) {}

Reader::~Reader() {
    if (thread_.joinable()) {
        // Every endpoint has left before the queue goes; this is for safety.
        {
            const std::lock_guard guard(lock_);
            changes_.push_back({nullptr, -1, 0}); // every socket leaves
        }
        Signal();
        thread_.join();
    }
    CloseWake(wake_);
}

void Reader::Signal() {
    changed_ = true;
    PostWake(wake_);
    queue_.WakeReaders();
}

void Reader::Add(Source* source, qintptr socket, std::size_t size) {
    {
        const std::lock_guard guard(lock_);
        changes_.push_back({source, socket, size});
        ++asked_;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            // No thread to read it: the socket does not join.
            const std::lock_guard guard(lock_);
            changes_.pop_back();
            --asked_;
            throw;
        }
        ::pthread_setname_np(thread_.native_handle(), "udp-reader");
    }
    ++members_;
    Signal();
}

void Reader::Remove(Source* source) {
    std::unique_lock guard(lock_);
    changes_.push_back({source, -1, 0});
    const std::uint64_t mine = ++asked_;
    guard.unlock();
    Signal();
    guard.lock();
    applied_.wait(guard, [&] { return done_ >= mine; });
    guard.unlock();
    if (--members_ == 0)
        thread_.join(); // it ends once it has no socket left
}

std::vector<Reader::Change> Reader::TakeChanges() {
    std::vector<Change> taken;
    const std::lock_guard guard(lock_);
    taken.swap(changes_);
    return taken;
}

void Reader::Applied() {
    {
        const std::lock_guard guard(lock_);
        // Only what was taken is in effect; a change asked since keeps
        // changed_ set and is taken next.
        if (changes_.empty())
            done_ = asked_;
        else
            done_ = asked_ - changes_.size();
    }
    applied_.notify_all();
}

} // namespace net
