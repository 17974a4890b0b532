#pragma once

#include <string>

// The shutdown signals as a descriptor to wait on: their handlers write one
// byte each to a pipe (async-signal-safe), whose read end a poll loop or an
// event loop watches. SIGPIPE is ignored, so that a write to a closed pipe
// fails with EPIPE instead of ending the program. One at a time in a process.
namespace tools {

class SignalPipe {
public:
    struct Settings {
        bool catchHangUp = false; // SIGHUP too (else it keeps its disposition)
        // A signal ignored when the pipe is made (nohup, trap '' INT) stays
        // ignored, as a shell's user expects.
        bool keepIgnored = false;
        // Handlers without SA_RESTART: a call that blocks (a write to a full
        // pipe) returns EINTR when a signal comes.
        bool interruptCalls = false;
    };

    // SIGTERM and SIGINT, and SIGHUP too where catchHangUp (else SIGHUP keeps
    // its default). Without a pipe (Error() tells why) no handler is set.
    explicit SignalPipe(bool catchHangUp);
    explicit SignalPipe(const Settings& settings);
    ~SignalPipe(); // the signals' dispositions from before again
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    bool IsOpen() const { return readEnd_ >= 0; }
    int ReadEnd() const { return readEnd_; } // readable once a signal came
    const std::string& Error() const { return error_; }

    // Whether the pipe's handler has caught signo (SIGHUP, SIGTERM, SIGINT)
    // since it was made; readable at any time, a signal handler too.
    static bool Caught(int signo) noexcept;

    // What came since the last call (the pipe is emptied).
    struct Arrived {
        bool hangUp = false;    // SIGHUP
        bool end = false;       // SIGTERM or SIGINT
        bool interrupt = false; // SIGINT among them
    };
    Arrived Take();

private:
    int readEnd_ = -1;
    Settings settings_;
    std::string error_;
};

} // namespace tools
