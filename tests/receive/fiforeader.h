#pragma once

// A reader of a FIFO in a thread of its own, for the receive log's tests: it
// takes up to chunk bytes at a time with a pause after each read, or waits
// while paused. The log's writer opens and closes the FIFO with every slice,
// so an empty read is no end: Leave ends the reader.
//   FifoReader reader("receive.txt", 1024, std::chrono::milliseconds(1), true);
//   ... reader.Unread() ...; reader.Resume(); ...; QByteArray got = reader.Leave();
#include <QByteArray>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fifo_test {

class FifoReader {
public:
    FifoReader(const char* path, int chunk, std::chrono::microseconds pause, bool paused)
        : fd_(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)), chunk_(chunk), pause_(pause),
          paused_(paused) {
        if (fd_ >= 0)
            thread_ = std::thread([this] { Run(); });
    }
    ~FifoReader() { Leave(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void Resume() { paused_ = false; }
    // The bytes in the pipe not read yet.
    int Unread() const {
        int n = 0;
        return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &n) == 0 ? n : 0;
    }
    QByteArray Got() const {
        std::lock_guard lock(mutex_);
        return got_;
    }
    // Stops reading, takes what the pipe still holds and closes its end:
    // everything this reader got.
    QByteArray Leave() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0) {
            while (ReadOnce(65536) > 0) {
            }
            ::close(fd_);
            fd_ = -1;
        }
        return Got();
    }

private:
    ssize_t ReadOnce(int max) {
        QByteArray buf(max, '\0');
        const ssize_t n = ::read(fd_, buf.data(), static_cast<size_t>(max));
        if (n > 0) {
            std::lock_guard lock(mutex_);
            got_.append(buf.constData(), n);
        }
        return n;
    }
    void Run() {
        while (!stop_) {
            if (paused_ || ReadOnce(chunk_) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                std::this_thread::sleep_for(pause_);
        }
    }

    int fd_;
    const int chunk_;
    const std::chrono::microseconds pause_;
    std::atomic<bool> paused_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    QByteArray got_;
    std::thread thread_;
};

} // namespace fifo_test
