#pragma once

#include "net/receivequeue_p.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace net {

// The chunks a reader copies its datagrams into. It fills the one it made
// last and, when a datagram no longer fits, takes another: one the queue gave
// back, or a new one. Only the reader frees them (freeing on one thread what
// another allocates makes both wait on the allocator's lock, and a thread put
// to sleep on a lock can take milliseconds to run again).
class Chunks {
public:
    explicit Chunks(std::size_t largest) : bytes_(std::max(ReceiveQueue::kChunkBytes, largest)) {}
    ~Chunks() {
        for (Chunk* c : spare_)
            delete c;
        for (Chunk* c : given_)
            delete c;
    }
    Chunks(const Chunks&) = delete;
    Chunks& operator=(const Chunks&) = delete;
    // Copies data into the chunk filled last, or a later one, and says where.
    Chunk* Place(QByteArrayView data, std::uint32_t& offset) {
        const auto size = static_cast<std::size_t>(data.size());
        if (!current_ || current_->used + size > current_->capacity ||
            count_ == ReceiveQueue::kChunkEntries) {
            current_ = Take();
            count_ = 0;
        }
        offset = static_cast<std::uint32_t>(current_->used);
        if (size > 0)
            std::memcpy(current_->payload.get() + current_->used, data.data(), size);
        current_->used += size;
        ++count_;
        return current_;
    }
    // The chunks the queue gave back: kept for reuse, a few; the rest freed.
    std::vector<Chunk*>& Given() { return given_; }
    void Keep(std::size_t spares) {
        for (Chunk* c : given_) {
            if (spare_.size() < spares)
                spare_.push_back(c);
            else
                delete c;
        }
        given_.clear();
    }
    // Frees every chunk kept for reuse.
    void Trim() {
        Keep(0);
        for (Chunk* c : spare_)
            delete c;
        spare_.clear();
    }

private:
    Chunk* Take() {
        if (spare_.empty())
            return new Chunk(bytes_);
        Chunk* c = spare_.back();
        spare_.pop_back();
        // Given back, it is this thread's alone until it is appended again.
        c->used = 0;
        c->received.clear();
        c->taken = 0;
        c->returned = 0;
        c->sealed = false;
        c->next = nullptr;
        return c;
    }
    std::size_t bytes_;
    Chunk* current_ = nullptr; // linked into the queue by its first datagram
    std::size_t count_ = 0;    // datagrams placed in current_
    std::vector<Chunk*> spare_;
    std::vector<Chunk*> given_;
};

} // namespace net
