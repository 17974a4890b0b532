#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Where tolvane-cli's lines go: standard output, or a file it appends to and
// can reopen (after logrotate has moved it away).
//
//   cli::Output out;
//   out.Open(QString());  // standard output
//   out.StopWith(programSignals); // an end signal cuts a blocked write short
//   out.Add(line);
//   switch (out.Flush()) { ... }
namespace cli {

class ProgramSignals;

class Output {
public:
    enum class Result {
        Written, // all of it
        Closed,  // standard output is a pipe whose reader has gone (EPIPE): end quietly
        Failed,  // any other failure; error() says it, e.g. "standard output: No space left on
                 // device"
        Cut,     // an end signal came while the write waited; the rest is dropped
    };

    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // path empty: standard output. False with error() set when the file
    // cannot be opened.
    bool Open(const QString& path);
    // While a write waits (a reader that does not read), an end signal of
    // programSignals makes it give up at once instead of waiting on.
    void StopWith(const ProgramSignals& programSignals) { signals_ = &programSignals; }
    // Lines are held until Flush, which writes them with as few calls as the
    // output takes.
    void Add(QByteArrayView line) { pending_ += line; }
    // Writes what Add held. Once an end signal has come, it writes only what
    // the output takes without waiting.
    Result Flush();
    // Opens the file anew by its name; standard output stays as it is.
    bool Reopen();
    QString error() const { return error_; }

private:
    // The name in messages: the file's, or "standard output".
    QString Name() const;

    QString path_;
    int fd_ = -1;
    bool ownFd_ = false;
    bool pipeLike_ = false; // a FIFO or socket: written in pieces it takes whole
    const ProgramSignals* signals_ = nullptr;
    QByteArray pending_;
    QString error_;
};

} // namespace cli
