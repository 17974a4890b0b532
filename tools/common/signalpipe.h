#pragma once

#include <string>

// The shutdown signals as a descriptor to wait on: their handlers write one
// byte each to a pipe (async-signal-safe), whose read end a poll loop or an
// event loop watches. SIGPIPE is ignored, so that a write to a closed pipe
// fails with EPIPE instead of ending the program. One at a time in a process.
namespace tools {

class SignalPipe {
public:
    // SIGTERM and SIGINT, and SIGHUP too where catchHangUp (else SIGHUP keeps
    // its default). Without a pipe (Error() tells why) no handler is set.
    explicit SignalPipe(bool catchHangUp);
    ~SignalPipe(); // the signals' default handlers again
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    bool IsOpen() const { return readEnd_ >= 0; }
    int ReadEnd() const { return readEnd_; } // readable once a signal came
    const std::string& Error() const { return error_; }

    // What came since the last call (the pipe is emptied).
    struct Arrived {
        bool hangUp = false; // SIGHUP
        bool end = false;    // SIGTERM or SIGINT
    };
    Arrived Take();

private:
    int readEnd_ = -1;
    bool catchHangUp_ = false;
    std::string error_;
};

} // namespace tools
